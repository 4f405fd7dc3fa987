/*
 * Implements the line scan and the room making of LineBuffer. take_line searches only the bytes
 * past scanned_, so a long line that arrives in many reads is scanned once. room() reuses the
 * space of taken bytes before it grows the vector.
 */
#include "line_buffer.h"

#include <cstring>

namespace harlo_bench {

std::optional<std::string_view> LineBuffer::take_line() {
  const char* begin = bytes_.data() + start_;
  const auto* newline =
      static_cast<const char*>(std::memchr(begin + scanned_, '\n', end_ - start_ - scanned_));
  if (newline == nullptr) {
    // Marks every byte not yet taken as holding no LF, so the next call searches only the bytes
    // added after it.
    scanned_ = end_ - start_;
    return std::nullopt;
  }
  const auto length = static_cast<size_t>(newline - begin);
  start_ += length + 1;
  scanned_ = 0;
  return std::string_view(begin, length);
}

std::span<char> LineBuffer::room() {
  if (start_ == end_) {
    start_ = end_ = 0;
  } else if (end_ == bytes_.size()) {
    if (start_ > 0) {
      std::memmove(bytes_.data(), bytes_.data() + start_, end_ - start_);
      end_ -= start_;
      start_ = 0;
    } else {
      bytes_.resize(bytes_.size() * 2);
    }
  }
  return {bytes_.data() + end_, bytes_.size() - end_};
}

}  // namespace harlo_bench
