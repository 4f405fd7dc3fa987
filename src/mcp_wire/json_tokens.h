// The tokens of JSON, read straight from the bytes of a line: strings with
// their escapes and UTF-8, numbers, literals and whitespace. The lexer of
// the scanner (json_scan.cpp), and internal to it.
//
// Each reader takes the position where its token starts and returns the
// position just behind it, or nullptr when the text is not that token
// there. None reads at or beyond `end`, and none allocates. The common
// forms of each token are handled by a short inline path, the rest by a
// fuller reader. A reader in Mode::kStream may meet the end of the bytes
// inside its token; it then says where the token can be read on from once
// more bytes have arrived, or leaves that to the caller where the token is
// simply read again from its start.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "mcp_wire/scan_kernels.h"
#include "mcp_wire/utf8.h"

namespace mcp_wire::tokens {

using kernels::Byte;
using kernels::bytes_before_first_mark;
using kernels::kHighBits;
using kernels::kLowBits;
using kernels::kOnes;
using kernels::load_word;

// How a scan reads the end of its bytes and a line feed.
enum class Mode {
  // The bytes are a whole text: its end is the end of the value, and a line
  // feed is whitespace like any other.
  kText,
  // The bytes are what has arrived of a line: where they end, more may
  // follow, and the line ends at its first line feed.
  kStream,
};

// Marks the bytes of `word` that are not ASCII digits.
constexpr uint64_t non_digits(uint64_t word) {
  // A digit is a byte whose value minus '0' (here: xor, exact for 0x30 to
  // 0x3F) is below ten; the sum sets the high bit from ten on.
  const uint64_t offset = word ^ (kOnes * '0');
  return (((offset & kLowBits) + kOnes * (0x80 - 10)) | offset) & kHighBits;
}

inline bool is_digit(Byte c) { return c >= '0' && c <= '9'; }

template <Mode kMode>
bool is_whitespace(Byte c) {
  if constexpr (kMode == Mode::kStream) return c == ' ' || c == '\r' || c == '\t';
  return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

template <Mode kMode>
const Byte* skip_whitespace(const Byte* p, const Byte* end) {
  while (p != end && is_whitespace<kMode>(*p)) ++p;
  return p;
}

inline int hex_value(Byte c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Four hex digits at `p`, or -1.
inline int hex4(const Byte* p, const Byte* end) {
  if (end - p < 4) return -1;
  int value = 0;
  for (int i = 0; i < 4; ++i) {
    const int digit = hex_value(p[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// An escape from its backslash. A \u escape may stand for any UTF-16
// code unit, a surrogate with or without its other half included: the
// grammar asks only for four hex digits.
inline const Byte* escape(const Byte* p, const Byte* end) {
  ++p;
  if (p == end) return nullptr;
  switch (*p++) {
    case '"':
    case '\\':
    case '/':
    case 'b':
    case 'f':
    case 'n':
    case 'r':
    case 't':
      return p;
    case 'u':
      return hex4(p, end) < 0 ? nullptr : p + 4;
    default:
      return nullptr;
  }
}

// Where the bytes from `run` to `end`, cut off inside a string, stop being
// whole UTF-8 sequences: `end`, or the lead byte of a sequence cut off;
// nullptr when they are not UTF-8 however they go on.
inline const Byte* end_of_whole_sequences(const Byte* run, const Byte* end) {
  const uint64_t state = utf8_states::after(utf8_states::kAccept, run, end);
  if ((state & 63) == utf8_states::kAccept) return end;
  if ((state & 63) == utf8_states::kReject) return nullptr;
  const Byte* lead = end - 1;
  while ((*lead & 0xC0) == 0x80) --lead;
  return lead;
}

// Below this length, a run is checked as UTF-8 one step per byte.
inline constexpr ptrdiff_t kShortRun = 64;

// Whether the bytes of a run, which holds non-ASCII bytes, are whole UTF-8
// sequences. Most runs are a few words; longer ones skip ASCII a vector at
// a time.
inline bool whole_sequences(const Byte* run, const Byte* end) {
  const uint64_t state = end - run < kShortRun
                             ? utf8_states::after_each(utf8_states::kAccept, run, end)
                             : utf8_states::after(utf8_states::kAccept, run, end);
  return (state & 63) == utf8_states::kAccept;
}

// A string's contents from just after its opening quotation mark, run by
// run: a run goes up to the next quotation mark, backslash or control
// character, non-ASCII bytes included, and one that had any non-ASCII byte
// is then checked as UTF-8 as a whole. A multi-byte sequence cannot span
// two runs: the bytes that end a run are ASCII.
//
// In a stream, bytes that end inside the string set `*resume` to where
// its scan goes on once more have arrived: a point between two runs, or
// between two UTF-8 sequences of one, so that nothing before it needs to
// be seen again.
template <Mode kMode>
const Byte* string_full(const Byte* p, const Byte* end, const Byte** resume) {
  for (;;) {
    const Byte* const run = p;
    bool non_ascii = false;
    p = kernels::string_stop(p, end, non_ascii);
    if (p == end) {
      if constexpr (kMode == Mode::kStream)
        *resume = non_ascii ? end_of_whole_sequences(run, end) : end;
      return nullptr;
    }
    if (non_ascii && !whole_sequences(run, p)) return nullptr;
    if (*p == '"') return p + 1;
    if (*p != '\\') return nullptr;  // a control character
    const Byte* const backslash = p;
    p = escape(p, end);
    if (p == nullptr) {
      // An escape is at most six bytes (\uXXXX); one cut off by the end
      // of the bytes, with no line feed in it, is read again.
      if constexpr (kMode == Mode::kStream) {
        const auto left = static_cast<size_t>(end - backslash);
        if (left < 6 && std::memchr(backslash, '\n', left) == nullptr) *resume = backslash;
      }
      return nullptr;
    }
  }
}

// The same; inline for the common case of a short string of plain ASCII.
template <Mode kMode>
inline const Byte* string_body(const Byte* p, const Byte* end, const Byte** resume) {
  const int length = kernels::plain_string_length(p, end);
  if (length >= 0) return p + length + 1;
  return string_full<kMode>(p, end, resume);
}

// Digits from `p` on, eight at a time while the text has eight left.
inline const Byte* skip_digits(const Byte* p, const Byte* end) {
  while (end - p >= 8) {
    const uint64_t stops = non_digits(load_word(p));
    if (stops != 0) return p + bytes_before_first_mark(stops);
    p += 8;
  }
  while (p != end && is_digit(*p)) ++p;
  return p;
}

// A number from its first character, which is '-' or a digit. Any number
// the grammar allows is taken, however far beyond the range of a double:
// a relayed number goes on as it came, and one the bridge holds (in an id)
// is read again by whoever holds it.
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

// Whether the bytes from `p` to `end` could all belong to a number, which
// may then go on in bytes still to come.
inline bool only_number_bytes(const Byte* p, const Byte* end) {
  for (; p != end; ++p) {
    if (!is_digit(*p) && *p != '-' && *p != '+' && *p != '.' && (*p | 0x20) != 'e') return false;
  }
  return true;
}

// Whether the bytes from `p` to `end` are the start of `word`, cut off.
inline bool cut_off_literal(const Byte* p, const Byte* end, std::string_view word) {
  const auto left = static_cast<size_t>(end - p);
  return left < word.size() && std::memcmp(p, word.data(), left) == 0;
}

}  // namespace mcp_wire::tokens
