// Bytes read from a stream and not yet taken, cut into lines: the part that
// the benchmarks' line readers and the stand-in app share. It reads nothing
// itself: its owner reads into room() and decides how to wait and what a
// failed read means.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace harlo_bench {

class LineBuffer {
 public:
  // Starts with `size` bytes of room; the buffer grows as a line needs.
  explicit LineBuffer(size_t size) : bytes_(size) {}

  // Takes the next complete line and returns it without its LF; nothing,
  // and nothing taken, when no LF has arrived yet. Looks at each byte once
  // however many calls it takes a line to arrive. The view is valid until
  // the next call of room().
  std::optional<std::string_view> take_line();

  // The bytes not taken yet; valid until the next call of room().
  std::string_view pending() const { return {bytes_.data() + start_, end_ - start_}; }

  // Takes the first `count` bytes of pending().
  void take(size_t count) {
    start_ += count;
    scanned_ = scanned_ > count ? scanned_ - count : 0;
  }

  // Room for the next read, after the bytes not taken yet: at least one
  // byte. Makes it when the buffer is full, by moving those bytes to its
  // front or, when they fill it whole, by doubling it; starts over at the
  // front when every byte was taken.
  std::span<char> room();

  // Counts `count` bytes, read into room(), as arrived.
  void add(size_t count) { end_ += count; }

 private:
  std::vector<char> bytes_;
  size_t start_ = 0;
  size_t end_ = 0;
  size_t scanned_ = 0;  // bytes after start_ known to hold no LF
};

}  // namespace harlo_bench
