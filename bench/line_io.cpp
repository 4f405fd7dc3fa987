/*
 * Drives non-blocking reads and writes, waiting through poll until a deadline. write_until and
 * LineInbox::fill retry on EINTR and wait through wait_until_ready on EAGAIN. Any other result
 * counts as the peer ending. LineInbox::next alternates between taking a line from its LineBuffer
 * and one fill, so it returns as soon as a complete line is buffered.
 */
#include "line_io.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace harlo_bench {

bool wait_until_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    // Rounds the time left up so that a wait never ends just short of the deadline. It is clamped
    // to 0..60 s, so a deadline already past polls without waiting, and a far one waits in 60 s
    // steps.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60'000));
    pollfd watch{fd, events, 0};
    const int ready = poll(&watch, 1, timeout);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the read or write tells what is wrong
    // A poll that timed out before the deadline, because of the 60 s cap, loops to wait again.
    if (ready == 0 && Clock::now() >= deadline) return false;
  }
}

Outcome write_until(int fd, std::string_view bytes, Clock::time_point deadline, size_t* written) {
  size_t done = 0;
  Outcome outcome = Outcome::kDone;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (wait_until_ready(fd, POLLOUT, deadline)) continue;
      outcome = Outcome::kTimedOut;
      break;
    }
    outcome = Outcome::kEnded;
    break;
  }
  // `done` counts only the bytes the kernel accepted, so after kTimedOut or kEnded it tells how
  // far the write got.
  if (written != nullptr) *written = done;
  return outcome;
}

LineInbox::LineInbox(int fd) : fd_(fd), buffer_(1 << 20) {}

Outcome LineInbox::next(std::string_view& line, Clock::time_point deadline) {
  for (;;) {
    if (const std::optional<std::string_view> taken = buffer_.take_line()) {
      line = *taken;
      return Outcome::kDone;
    }
    if (const Outcome got = fill(deadline); got != Outcome::kDone) return got;
  }
}

Outcome LineInbox::fill(Clock::time_point deadline) {
  // Taken once, before the loop, so retries after EINTR or a wait read into the same span.
  const std::span<char> room = buffer_.room();
  for (;;) {
    if (ended_) return Outcome::kEnded;
    const ssize_t n = read(fd_, room.data(), room.size());
    if (n > 0) {
      buffer_.add(static_cast<size_t>(n));
      bytes_read_ += static_cast<uint64_t>(n);
      return Outcome::kDone;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_until_ready(fd_, POLLIN, deadline)) return Outcome::kTimedOut;
      continue;
    }
    // ended_ stays set, so this call and every later one return kEnded without reading again.
    ended_ = true;  // the end of the stream, or a read error
  }
}

}  // namespace harlo_bench
