// The numbers and literals of JSON, read where they stand in a line: the
// grammar walk (json_grammar.cpp) reads each one whole from its first byte,
// once stage one (json_blocks.h) has found where it starts. Strings need
// no reader: stage one checks them.
//
// Each reader takes the position where its token starts and returns the
// position just behind it, or nullptr when the text is not that token
// there. None reads at or beyond `end`, and none allocates.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace mcp_wire::tokens {

using Byte = unsigned char;

inline constexpr uint64_t kOnes = 0x0101010101010101ull;
inline constexpr uint64_t kHighBits = 0x8080808080808080ull;

// Eight bytes as a word whose lowest byte is the first one in memory, on
// any host.
inline uint64_t load_word(const Byte* p) {
  uint64_t word;
  std::memcpy(&word, p, sizeof word);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// How many bytes of a word come before its first mark (a high bit);
// `marks` is not 0. (Setting the top bit lets the compiler drop its check
// for 0.)
inline size_t bytes_before_first_mark(uint64_t marks) {
  return static_cast<size_t>(std::countr_zero(marks | (uint64_t{1} << 63))) / 8;
}

// Whether a byte ends a number or literal: whitespace (LF included), a
// structural character or a quotation mark. Any other byte behind one
// makes it no JSON.
inline constexpr std::array<bool, 256> kEndsToken = [] {
  std::array<bool, 256> ends{};
  for (const char c : std::string_view(" \t\r\n{}[],:\"")) ends[static_cast<Byte>(c)] = true;
  return ends;
}();

// Marks the first byte of `word` that is not an ASCII digit; marks past it
// mean nothing (a carry or borrow out of it may change them). A digit, 30
// to 39, leaves the high bit clear both when 46 is added (7F at most) and
// when 30 is taken away (00 at least), and carries nothing on; any other
// byte sets it in one of the two.
constexpr uint64_t first_non_digit(uint64_t word) {
  return ((word + kOnes * (0x80 - 0x3A)) | (word - kOnes * '0')) & kHighBits;
}

inline bool is_digit(Byte c) { return c >= '0' && c <= '9'; }

// Whether number() is the reader to try at a token that starts with `c`:
// '-', a digit, or '.' or '/', which lie between them and which number()
// rejects. One compare, where is_digit and '-' would take three.
inline bool may_start_number(Byte c) { return static_cast<Byte>(c - '-') <= '9' - '-'; }

// Digits from `p` on, eight at a time while the text has eight left.
inline const Byte* skip_digits(const Byte* p, const Byte* end) {
  while (end - p >= 8) {
    const uint64_t stops = first_non_digit(load_word(p));
    if (stops != 0) return p + bytes_before_first_mark(stops);
    p += 8;
  }
  while (p != end && is_digit(*p)) ++p;
  return p;
}

// A number from its first character (nullptr unless that is '-' or a
// digit). Any number the grammar allows is taken, however far beyond the
// range of a double: a relayed number goes on as it came, and one the
// bridge holds (in an id) is read again by whoever holds it.
inline const Byte* number(const Byte* p, const Byte* end) {
  const Byte* const digits = p + (*p == '-');
  p = skip_digits(digits, end);
  if (p == digits || (*digits == '0' && p - digits > 1)) return nullptr;
  if (p != end && *p == '.') {
    const Byte* const fraction = ++p;
    p = skip_digits(p, end);
    if (p == fraction) return nullptr;
  }
  if (p != end && (*p | 0x20) == 'e') {
    ++p;
    if (p != end && (*p == '+' || *p == '-')) ++p;
    const Byte* const exponent = p;
    p = skip_digits(p, end);
    if (p == exponent) return nullptr;
  }
  return p;
}

// A literal from its first letter.
inline const Byte* literal(const Byte* p, const Byte* end, std::string_view word) {
  if (static_cast<size_t>(end - p) < word.size() || std::memcmp(p, word.data(), word.size()) != 0) {
    return nullptr;
  }
  return p + word.size();
}

}  // namespace mcp_wire::tokens
