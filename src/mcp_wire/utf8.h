// Checking UTF-8 sixteen bytes at a time with lookup tables (Keiser &
// Lemire, "Validating UTF-8 In Less Than One Instruction Per Byte", 2021):
// well-formed means no overlong forms, no surrogates, nothing above
// U+10FFFF and no sequence cut short.
//
// Each byte is judged with the three before it. Three tables, indexed by
// the high and low nibble of the byte before and the high nibble of the
// byte itself, give for each pair of bytes the errors a pair can show (a
// lead byte not followed by a continuation byte, a continuation byte after
// ASCII, the overlong, surrogate and too large ranges after E0, ED, F0 and
// F4 and above); the AND of the three is the pair's errors. A continuation
// byte after a continuation byte is right exactly where a lead of three or
// four bytes stands two or three bytes before, which the last step checks.
// A block of ASCII needs only the check that the bytes before it did not
// end inside a sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "mcp_wire/simd128.h"

namespace mcp_wire {

// Whether `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

namespace utf8 {

using simd::Byte;

// The errors of a pair of bytes, one bit each; every one is a set of high
// nibbles of the first byte times a set of its low nibbles times a set of
// high nibbles of the second, so that three lookups find it.
struct PairError {
  Byte bit;
  uint16_t first_high;  // one bit per nibble
  uint16_t first_low;
  uint16_t second_high;
};

inline constexpr uint16_t kAnyNibble = 0xFFFF;
inline constexpr uint16_t kAscii = 0x00FF;         // 0-7
inline constexpr uint16_t kContinuation = 0x0F00;  // 8-B
inline constexpr uint16_t kLead = 0xF000;          // C-F

constexpr uint16_t nibbles(int from, int to) {
  uint16_t set = 0;
  for (int n = from; n <= to; ++n) set = static_cast<uint16_t>(set | 1 << n);
  return set;
}

inline constexpr PairError kPairErrors[] = {
    {0x01, kLead, kAnyNibble, static_cast<uint16_t>(kAscii | kLead)},  // lead, then no continuation
    {0x02, kAscii, kAnyNibble, kContinuation},                         // ASCII, then continuation
    {0x04, nibbles(0xE, 0xE), nibbles(0, 0), nibbles(8, 9)},           // E0 80-9F: overlong
    {0x08, nibbles(0xF, 0xF), nibbles(4, 0xF), nibbles(9, 0xB)},       // F4 90-BF, F5-FF: too large
    {0x10, nibbles(0xE, 0xE), nibbles(0xD, 0xD), nibbles(0xA, 0xB)},   // ED A0-BF: surrogate
    {0x20, nibbles(0xC, 0xC), nibbles(0, 1), kContinuation},           // C0, C1: overlong
    {0x40, nibbles(0xF, 0xF), static_cast<uint16_t>(nibbles(0, 0) | nibbles(5, 0xF)),
     nibbles(8, 8)},                                   // F0 80-8F: overlong; F5-FF: too large
    {0x80, kContinuation, kAnyNibble, kContinuation},  // two continuations: see below
};
inline constexpr Byte kTwoContinuations = 0x80;

struct Tables {
  simd::Table first_high{};
  simd::Table first_low{};
  simd::Table second_high{};
};

constexpr Tables make_tables() {
  Tables tables;
  for (const PairError& error : kPairErrors) {
    for (int n = 0; n < 16; ++n) {
      if ((error.first_high >> n & 1) != 0) tables.first_high[n] |= error.bit;
      if ((error.first_low >> n & 1) != 0) tables.first_low[n] |= error.bit;
      if ((error.second_high >> n & 1) != 0) tables.second_high[n] |= error.bit;
    }
  }
  return tables;
}

inline constexpr Tables kTables = make_tables();

// The largest byte that ends no sequence cut short, by place from the end
// of sixteen bytes: the last may be up to BF, the one before up to DF (a
// lead of two needs only the last), the one before that up to EF.
inline constexpr Byte kLargestWhole[16] = {255, 255, 255, 255, 255, 255,  255,  255,
                                           255, 255, 255, 255, 255, 0xEF, 0xDF, 0xBF};

// Whether the bytes up to `end` (of which there are `size`) end inside a
// sequence: one of the last three is a lead whose sequence needs more.
inline bool ends_cut(const Byte* end, size_t size) {
  return (size >= 1 && end[-1] >= 0xC0) || (size >= 2 && end[-2] >= 0xE0) ||
         (size >= 3 && end[-3] >= 0xF0);
}

// The checker of the blocks of one run of bytes, block after block.
template <typename L>
class Checker {
 public:
  using V = typename L::V;

  // Starts at `at`, after the `before` bytes in front of it (fewer than 16
  // read as ASCII), which must be readable.
  Checker(const Byte* at, size_t before) {
    if (before >= 16) {
      previous_ = L::load(at - 16);
    } else {
      Byte bytes[16] = {};
      if (before > 0) std::memcpy(bytes + 16 - before, at - before, before);
      previous_ = L::load(bytes);
    }
    previous_cut_ = ends_cut(at, before);
  }

  // The bytes of the block that break a sequence, one bit each (a bit for
  // the byte at which it shows, which may be the first byte after a
  // sequence cut short). Goes on with the next block.
  [[gnu::always_inline]] uint64_t errors(const simd::Block<L>& block) {
    const V all = L::bit_or(L::bit_or(block.v[0], block.v[1]), L::bit_or(block.v[2], block.v[3]));
    if (!L::any_high(all)) {
      const uint64_t cut = previous_cut_ ? 1 : 0;
      previous_ = block.v[3];
      previous_cut_ = false;
      return cut;
    }
    const V e0 = check(block.v[0], previous_);
    const V e1 = check(block.v[1], block.v[0]);
    const V e2 = check(block.v[2], block.v[1]);
    const V e3 = check(block.v[3], block.v[2]);
    previous_ = block.v[3];
    previous_cut_ = L::any(L::subs(block.v[3], L::load(kLargestWhole)));
    if (!L::any(L::bit_or(L::bit_or(e0, e1), L::bit_or(e2, e3)))) return 0;
    const V zero = L::splat(0);
    return ~L::mask64(L::eq(e0, zero), L::eq(e1, zero), L::eq(e2, zero), L::eq(e3, zero));
  }

 private:
  // Nonzero in the bytes of `current` that break a sequence, `before` being
  // the sixteen bytes in front of it.
  [[gnu::always_inline]] static V check(V current, V before) {
    const V first = L::template before_by<1>(current, before);
    const V pair = L::bit_and(L::bit_and(L::lookup(kTables.first_high, L::high_nibbles(first)),
                                         L::lookup(kTables.first_low, L::low_nibbles(first))),
                              L::lookup(kTables.second_high, L::high_nibbles(current)));
    // A lead of three bytes (E0 and up) two bytes back or one of four (F0
    // and up) three back: the saturating subtraction leaves the top bit
    // set exactly for those.
    const V third = L::subs(L::template before_by<2>(current, before), L::splat(0xE0 - 0x80));
    const V fourth = L::subs(L::template before_by<3>(current, before), L::splat(0xF0 - 0x80));
    const V needs_two_continuations =
        L::bit_and(L::bit_or(third, fourth), L::splat(kTwoContinuations));
    return L::bit_xor(pair, needs_two_continuations);
  }

  V previous_;
  bool previous_cut_ = false;
};

// Whether the bytes from `from` to `to` of the run that starts at `start`
// hold a byte that breaks a sequence, reading them after the bytes before
// `from`, which are taken as checked. A sequence cut off at `to` is no
// error here (ends_cut tells). With `L`: the native lanes, or others.
template <typename L = simd::NativeLanes>
bool has_error(const Byte* start, size_t from, size_t to) {
  Checker<L> checker(start + from, from);
  size_t at = from;
  for (; to - at >= 64; at += 64) {
    if (checker.errors(simd::Block<L>::load(start + at)) != 0) return true;
  }
  if (at == to) return false;
  Byte tail[64] = {};
  std::memcpy(tail, start + at, to - at);
  const uint64_t real = to - at == 64 ? ~uint64_t{0} : (uint64_t{1} << (to - at)) - 1;
  return (checker.errors(simd::Block<L>::load(tail)) & real) != 0;
}

}  // namespace utf8
}  // namespace mcp_wire
