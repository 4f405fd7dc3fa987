#include "harlo_mcp/write_line.h"

#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <vector>

#include "platform/platform.h"
#include "platform/retry.h"

namespace harlo_mcp {
namespace {

// Lines per writev: two parts each (text and LF), within the system's
// limit on parts (IOV_MAX, 1024 on Linux and macOS).
constexpr size_t kLinesPerWrite = 512;

const char kNewline = '\n';

// How long a write waits for its descriptor to take bytes before it tries
// again all the same. A socket whose peer has shut its reading side is
// never reported writable again (Linux), while a write to it fails at once
// with EPIPE: the retry finds that out, as a blocking write would.
constexpr std::chrono::seconds kRetryWrite{1};

// Waits until `fd` takes bytes again, or until it is time to try the write
// again, serving `wait.meanwhile` in the meantime. False when waiting
// fails, the deadline passes, or what is served stops the write.
bool wait_writable(int fd, const WriteWait& wait) {
  Clock& clock = wait.clock != nullptr ? *wait.clock : system_clock();
  const Clock::TimePoint retry_at = clock.now() + kRetryWrite;
  const bool deadline_first = wait.deadline && *wait.deadline <= retry_at;
  const Clock::TimePoint until = deadline_first ? *wait.deadline : retry_at;
  for (;;) {
    const int served = wait.meanwhile != nullptr ? wait.meanwhile->fd() : -1;
    harlo_platform::Watch watches[2] = {{.fd = fd, .want_write = true},
                                        {.fd = served, .want_read = served != -1}};
    const int ready = clock.wait(std::span(watches, served != -1 ? 2 : 1), until);
    if (ready < 0) return false;
    if (ready == 0) return !deadline_first;  // try again, unless the deadline passed
    if (served != -1 && watches[1].readable && !wait.meanwhile->take()) return false;
    if (watches[0].writable) return true;
  }
}

}  // namespace

size_t write_lines(int fd, std::span<const std::string_view> lines, const WriteWait& wait) {
  std::vector<iovec> parts;
  parts.reserve(2 * std::min(lines.size(), kLinesPerWrite));
  size_t written_lines = 0;
  while (written_lines < lines.size()) {
    const size_t count = std::min(lines.size() - written_lines, kLinesPerWrite);
    parts.clear();
    for (const std::string_view line : lines.subspan(written_lines, count)) {
      parts.push_back({const_cast<char*>(line.data()), line.size()});
      parts.push_back({const_cast<char*>(&kNewline), 1});
    }
    // Every second part is a line's LF: once it is out, the line is.
    iovec* part = parts.data();
    size_t left = parts.size();
    while (left > 0) {
      const ssize_t n =
          harlo_platform::retry_on_eintr([&] { return writev(fd, part, static_cast<int>(left)); });
      if (n < 0) {
        if ((errno != EAGAIN && errno != EWOULDBLOCK) || !wait_writable(fd, wait)) {
          return written_lines + (parts.size() - left) / 2;
        }
        continue;
      }
      auto taken = static_cast<size_t>(n);
      while (left > 0 && taken >= part->iov_len) {
        taken -= part->iov_len;
        ++part;
        --left;
      }
      if (left > 0) {
        part->iov_base = static_cast<char*>(part->iov_base) + taken;
        part->iov_len -= taken;
      }
    }
    written_lines += count;
  }
  return written_lines;
}

}  // namespace harlo_mcp
