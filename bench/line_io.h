// Lines over a non-blocking descriptor, for a benchmark that plays both
// ends of the bridge: the client's pipes and the app's socket. Every wait
// takes a deadline, and nothing here is fatal: a peer that stops, goes away
// or floods is a figure to report, not a broken benchmark.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "child.h"
#include "line_buffer.h"

namespace harlo_bench {

// How a wait on a peer ended.
enum class Outcome {
  kDone,      // all asked for
  kTimedOut,  // the deadline passed first
  kEnded,     // the peer closed its end, or a read or write failed
};

// Waits until `fd` is ready for `events` (POLLIN or POLLOUT); a hangup or an
// error counts as ready, for the next read or write to tell. False when
// `deadline` passes first.
bool wait_until_ready(int fd, short events, Clock::time_point deadline);

// Writes all of `bytes` to the non-blocking `fd`, waiting for it to take
// them until `deadline`. kEnded when a write fails (the reader is gone:
// EPIPE, ECONNRESET; SIGPIPE must be ignored). How many bytes went out goes
// to `written`, when given, whatever the outcome.
Outcome write_until(int fd, std::string_view bytes, Clock::time_point deadline,
                    size_t* written = nullptr);

// Reads lines from a non-blocking descriptor, in large reads, and counts
// every byte. Does not own the descriptor. Lines have no length limit: the
// buffer grows as a line needs.
class LineInbox {
 public:
  explicit LineInbox(int fd);

  // The next line, without its LF, in `line`: valid until the next call.
  // kTimedOut when `deadline` passes before a whole line is in; kEnded when
  // the stream ends or a read fails first (a last line without LF is not
  // delivered). Either can be followed by another call.
  Outcome next(std::string_view& line, Clock::time_point deadline);

  // Every byte read from the descriptor so far, lines not yet taken
  // included.
  uint64_t bytes_read() const { return bytes_read_; }

  // Whether bytes that no line has taken yet are in the buffer.
  bool holds_bytes() const { return !buffer_.pending().empty(); }

 private:
  Outcome fill(Clock::time_point deadline);

  int fd_;
  LineBuffer buffer_;
  uint64_t bytes_read_ = 0;
  bool ended_ = false;
};

}  // namespace harlo_bench
