#include "harlo_mcp_protocol/line_reader.h"

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>

#include "platform/retry.h"
#include "platform/spare_memory.h"

namespace harlo_mcp_protocol::ipc {

LineReader::LineReader(int fd, std::span<const std::string_view> members)
    : fd_(fd), scanner_(members) {}

bool LineReader::line_complete() {
  // No bytes of the line yet (before the first fill, the buffer is null).
  if (!line_length_ && end_ > start_) {
    line_length_ = scanner_.feed(std::string_view(buffer_.get() + start_, end_ - start_));
  }
  return line_length_.has_value();
}

bool LineReader::ready() { return ended_ || failed_ || line_complete(); }

LineReader::Next LineReader::next(std::string_view& line) {
  const char* const data = buffer_.get();
  if (line_complete()) {
    const size_t newline = start_ + *line_length_;
    size_t length = *line_length_;
    if (length > 0 && data[newline - 1] == '\r') --length;
    line = std::string_view(data + start_, length);
    start_ = newline + 1;
  } else {
    if (failed_) return Next::kError;
    if (!ended_) return Next::kNeedMore;
    if (start_ == end_) return Next::kEnd;
    line = std::string_view(data + start_, end_ - start_);
    scanner_.finish(line);
    start_ = end_;
  }
  scanned_ = scanner_.line(line);
  scanner_.next_line();
  line_length_.reset();
  return Next::kLine;
}

LineReader::Fill LineReader::fill() {
  if (failed_) return Fill::kError;
  if (ended_) return Fill::kEnd;
  if (start_ == end_) start_ = end_ = 0;
  if (end_ == capacity_ && !make_room()) {
    // No memory for the line: the stream cannot go on, as after a failed
    // read. The bridge lives on; only this stream ends.
    failed_ = true;
    return Fill::kError;
  }
  const ssize_t n = harlo_platform::retry_on_eintr(
      [&] { return read(fd_, buffer_.get() + end_, capacity_ - end_); });
  if (n > 0) {
    const size_t from = end_;
    end_ += static_cast<size_t>(n);
    if (dropping_line_) drop_from(from);
    return Fill::kData;
  }
  if (n == 0) {
    ended_ = true;
    return Fill::kEnd;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) return Fill::kWouldBlock;
  failed_ = true;
  return Fill::kError;
}

bool LineReader::make_room() {
  if (capacity_ == 0) return move_to_buffer(kInitialCapacity);
  if (start_ > 0) {
    // Move the partial line to the front to make room behind it.
    std::memmove(buffer_.get(), buffer_.get() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
    return true;
  }
  // One line fills the whole buffer.
  if (line_limit_ && capacity_ >= *line_limit_ && !line_complete()) {
    // Past the limit: the line is dropped, and its scan with it.
    dropping_line_ = true;
    scanner_.next_line();
    start_ = end_ = 0;
    return true;
  }
  // Grown with realloc, which moves a large buffer by remapping its pages
  // rather than copying them.
  char* const larger = static_cast<char*>(std::realloc(buffer_.get(), capacity_ * 2));
  if (larger == nullptr) return false;  // the old buffer stays as it was
  (void)buffer_.release();
  buffer_.reset(larger);
  capacity_ *= 2;
  return true;
}

void LineReader::drop_from(size_t from) {
  char* const data = buffer_.get();
  const auto* newline = static_cast<const char*>(std::memchr(data + from, '\n', end_ - from));
  if (newline == nullptr) {
    start_ = end_ = 0;  // all of it belongs to the dropped line
    return;
  }
  // The line ends here: what follows its LF is the next line's start.
  dropping_line_ = false;
  start_ = static_cast<size_t>(newline - data) + 1;
}

bool LineReader::holds_spare_memory() const {
  const size_t held = end_ - start_;
  return capacity_ > harlo_platform::spare_memory::kKeptBufferBytes &&
         std::max(kInitialCapacity, std::bit_ceil(held + 1)) < capacity_;
}

void LineReader::give_back_memory() {
  if (!holds_spare_memory()) return;
  move_to_buffer(std::max(kInitialCapacity, std::bit_ceil(end_ - start_ + 1)));
}

bool LineReader::move_to_buffer(size_t capacity) {
  auto* const bytes = static_cast<char*>(std::malloc(capacity));
  if (bytes == nullptr) return false;
  const size_t held = end_ - start_;
  if (held > 0) std::memcpy(bytes, buffer_.get() + start_, held);
  buffer_.reset(bytes);
  capacity_ = capacity;
  start_ = 0;
  end_ = held;
  return true;
}

}  // namespace harlo_mcp_protocol::ipc
