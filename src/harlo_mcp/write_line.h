// Writing lines to a descriptor: to the client's standard output and to the
// app's socket.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

#include "harlo_mcp/clock.h"

namespace harlo_mcp {

// What a write serves while its descriptor takes no bytes: another
// descriptor whose input is taken meanwhile, so that a peer that blocks
// writing to the bridge while the bridge writes to it cannot deadlock the
// two.
class WhileWriting {
 public:
  virtual ~WhileWriting() = default;
  // The descriptor to serve, or -1 for none (no more).
  virtual int fd() const = 0;
  // The descriptor is readable: take what it has. False stops the write,
  // which then counts as failed.
  virtual bool take() = 0;
};

// How long a write waits for its descriptor to take bytes, and what it
// serves meanwhile.
struct WriteWait {
  // The clock the deadline is read on; nothing: the system's.
  Clock* clock = nullptr;
  // Past this, the write fails; nothing: it waits for as long as the peer
  // lives.
  std::optional<Clock::TimePoint> deadline;
  WhileWriting* meanwhile = nullptr;
};

// Writes `lines` in order, each as its text and one LF, in as few writev
// calls as the system allows (lines already in hand share a write), and
// completely unless a write fails; a line is never left half written while
// the descriptor still takes bytes. When the descriptor is non-blocking and
// full, waits for it to drain as `wait` says, trying the write again at
// least once a second all the same (a peer that shut its reading side is
// found out only so). Returns how many lines were
// written completely: lines.size(), or fewer when a write failed, the
// deadline passed or `wait.meanwhile` stopped the write.
size_t write_lines(int fd, std::span<const std::string_view> lines, const WriteWait& wait = {});

// Writes one line as write_lines does. False when the write fails.
inline bool write_line(int fd, std::string_view line, const WriteWait& wait = {}) {
  return write_lines(fd, std::span(&line, 1), wait) == 1;
}

}  // namespace harlo_mcp
