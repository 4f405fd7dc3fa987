#include "line_io.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace harlo_bench {

bool wait_until_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    const int timeout = static_cast<int>(std::clamp<int64_t>(left.count(), 0, 60'000));
    pollfd watch{fd, events, 0};
    const int ready = poll(&watch, 1, timeout);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return true;  // the read or write tells what is wrong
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
  if (written != nullptr) *written = done;
  return outcome;
}

LineInbox::LineInbox(int fd) : fd_(fd), buffer_(1 << 20) {}

Outcome LineInbox::next(std::string_view& line, Clock::time_point deadline) {
  for (;;) {
    const char* begin = buffer_.data() + start_;
    const auto* newline =
        static_cast<const char*>(std::memchr(begin + scanned_, '\n', end_ - start_ - scanned_));
    if (newline != nullptr) {
      const auto length = static_cast<size_t>(newline - begin);
      start_ += length + 1;
      scanned_ = 0;
      line = {begin, length};
      return Outcome::kDone;
    }
    scanned_ = end_ - start_;
    if (const Outcome got = fill(deadline); got != Outcome::kDone) return got;
  }
}

Outcome LineInbox::fill(Clock::time_point deadline) {
  if (start_ == end_) {
    start_ = end_ = 0;
  } else if (end_ == buffer_.size()) {
    if (start_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    } else {
      buffer_.resize(buffer_.size() * 2);
    }
  }
  for (;;) {
    if (ended_) return Outcome::kEnded;
    const ssize_t n = read(fd_, buffer_.data() + end_, buffer_.size() - end_);
    if (n > 0) {
      end_ += static_cast<size_t>(n);
      bytes_read_ += static_cast<uint64_t>(n);
      return Outcome::kDone;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_until_ready(fd_, POLLIN, deadline)) return Outcome::kTimedOut;
      continue;
    }
    ended_ = true;  // the end of the stream, or a read error
  }
}

}  // namespace harlo_bench
