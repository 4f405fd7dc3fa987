// Stage one of the scanner: a block of 64 bytes of a line, read with
// 128-bit vector instructions (simd128.h) into bit masks, one bit per byte,
// the block's first byte lowest. It finds which bytes are inside strings
// and checks everything there (no control characters, only legal escapes,
// four hex digits after \u); what is outside strings it hands to the
// grammar (json_grammar.h) as the positions where something happens. The
// UTF-8 of the block is checked beside it (utf8.h).
//
// A block may be shorter than 64 bytes (the last bytes read so far): its
// bytes then come first and the rest is padding, which no mask marks.
// What a block hands the next (BlockCarry) is exact at any byte, so a scan
// may stop after any byte and go on later.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "mcp_wire/simd128.h"

namespace mcp_wire::blocks {

using simd::Byte;

// What a block hands the next: the state at the byte right after it.
struct BlockCarry {
  bool escaped = false;    // that byte is escaped by the backslash before it
  bool in_string = false;  // it is inside a string (past the opening quotation mark)
  bool in_scalar = false;  // the byte before it belongs to a number or literal
  uint8_t hex_due = 0;     // of it and the three after it, those that must be
                           // hex digits of a \u escape (bit 0: itself)
};

// What stage one found in a block. Bytes at and past the line's end (its
// first LF, in a stream) and the padding are in no mask.
struct BlockMasks {
  // Where the grammar has something to do: structural characters outside
  // strings, the quotation marks that open and close strings, and the
  // first byte of each number or literal (or of anything else that is
  // none of these, which is no JSON).
  uint64_t events = 0;
  // The bytes outside strings that are neither whitespace, structural
  // characters nor quotation marks: those of numbers and literals.
  uint64_t scalar = 0;
  // The bytes inside strings that break the grammar, and the hex digits a
  // \u escape lacks.
  uint64_t string_errors = 0;
  // The bytes of the block that belong to the line: all up to the line's
  // end, or to the end of the block's real bytes.
  uint64_t line = 0;
  // Where the line ends: the block's first LF, 64 when it has none.
  int line_end = 64;
};

// The bits of the first `n` bytes, 0 < n <= 64.
constexpr uint64_t first_bits(size_t n) { return n == 64 ? ~uint64_t{0} : (uint64_t{1} << n) - 1; }

// Each bit set to the xor of itself and every bit below it: a byte is
// inside a string (or its opening quotation mark) when an odd number of
// unescaped quotation marks come up to it. (Langdale & Lemire, "Parsing
// Gigabytes of JSON per Second", 2019, do this with a carry-less multiply,
// which SSSE3 lacks; six shifts do it too.)
constexpr uint64_t prefix_xor(uint64_t bits) {
  bits ^= bits << 1;
  bits ^= bits << 2;
  bits ^= bits << 4;
  bits ^= bits << 8;
  bits ^= bits << 16;
  bits ^= bits << 32;
  return bits;
}

// The bytes that a backslash escapes, among `backslashes` of a block of
// `n` bytes: the block's first byte when `carry_escaped` says so, and the
// byte behind each run of backslashes of odd length (within a run, each
// pair is an escaped backslash, legal wherever it stands, and left
// unmarked). Sets carry_escaped for the byte after the block. A run that
// starts on an even bit and ends (the first bit past it) on an odd one is
// odd, and the other way round; adding a run's first bit to the run
// carries into the bit past its end (Langdale & Lemire's odd sequences).
inline uint64_t escaped_bytes(uint64_t backslashes, size_t n, bool& carry_escaped) {
  constexpr uint64_t kEven = 0x5555555555555555ull;
  const uint64_t first_escaped = carry_escaped ? 1 : 0;
  const uint64_t runs = backslashes & ~first_escaped;  // an escaped backslash escapes nothing
  const uint64_t starts = runs & ~(runs << 1);
  const uint64_t from_even = runs + (starts & kEven);
  uint64_t from_odd = 0;
  const bool odd_overflow = __builtin_add_overflow(runs, starts & ~kEven, &from_odd);
  const uint64_t escaped =
      (from_even & ~runs & ~kEven) | (from_odd & ~runs & kEven) | first_escaped;
  // The byte past the block: past a run that reaches the last byte, it is
  // escaped when the run began on an odd bit (bit 64 is even); in a
  // shorter block, it is the bit of the padding's first byte.
  carry_escaped = n == 64 ? odd_overflow : ((escaped >> n) & 1) != 0;
  return escaped;
}

// The classes of a byte by the lookup of its two nibbles: each class is a
// set of high nibbles times a set of low ones, and a byte is in a class
// when both of its nibbles' entries have the class's bit.
namespace classes {
// Structural characters: [ ] { } are 5B 5D 7B 7D; ',' is 2C; ':' is 3A.
inline constexpr Byte kBrackets = 1;
inline constexpr Byte kComma = 2;
inline constexpr Byte kColon = 4;
inline constexpr Byte kStructural = kBrackets | kComma | kColon;
// Whitespace: ' ' is 20; '\t' and '\r' are 09 and 0D; '\n' is 0A.
inline constexpr Byte kSpace = 8;
inline constexpr Byte kTabReturn = 16;
inline constexpr Byte kLineFeed = 32;

inline constexpr simd::Table kByLow = {
    kSpace,  // 0
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,                       // 1-8
    kTabReturn,              // 9
    kColon | kLineFeed,      // A
    kBrackets,               // B
    kComma,                  // C
    kBrackets | kTabReturn,  // D
    0,
    0,  // E-F
};
inline constexpr simd::Table kByHigh = {
    kTabReturn | kLineFeed,
    0,
    kSpace | kComma,
    kColon,
    0,
    kBrackets,
    0,
    kBrackets,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
    0,
};

// What may follow a backslash: " \ / b f n r t u are 22 5C 2F 62 66 6E 72
// 74 75. Hex digits: 30-39, 41-46, 61-66. And 'u' alone.
inline constexpr Byte kEscape22 = 1;  // 22, 2F
inline constexpr Byte kEscape5 = 2;   // 5C
inline constexpr Byte kEscape6 = 4;   // 62, 66, 6E
inline constexpr Byte kEscape7 = 8;   // 72, 74, 75
inline constexpr Byte kEscape = kEscape22 | kEscape5 | kEscape6 | kEscape7;
inline constexpr Byte kDigit = 16;   // 30-39
inline constexpr Byte kLetter = 32;  // 41-46, 61-66
inline constexpr Byte kHex = kDigit | kLetter;
inline constexpr Byte kU = 64;  // 75

inline constexpr simd::Table kEscapeByLow = {
    kDigit,                                              // 0
    kDigit | kLetter,                                    // 1
    kDigit | kLetter | kEscape22 | kEscape6 | kEscape7,  // 2
    kDigit | kLetter,                                    // 3
    kDigit | kLetter | kEscape7,                         // 4
    kDigit | kLetter | kEscape7 | kU,                    // 5
    kDigit | kLetter | kEscape6,                         // 6
    kDigit,
    kDigit,
    kDigit,  // 7-9
    0,
    0,          // A-B
    kEscape5,   // C
    0,          // D
    kEscape6,   // E
    kEscape22,  // F
};
inline constexpr simd::Table kEscapeByHigh = {
    0, 0, kEscape22, kDigit, kLetter, kEscape5, kLetter | kEscape6, kEscape7 | kU, 0, 0,
    0, 0, 0,         0,      0,       0,
};
}  // namespace classes

// The masks of `block`, of which the first `n` bytes are the line's, going
// on from `carry`, which it updates. In a stream (`stream`), the line ends
// at its first LF, and LF is no whitespace.
template <typename L>
[[gnu::always_inline]] inline BlockMasks classify_block(const simd::Block<L>& block, size_t n,
                                                        bool stream, BlockCarry& carry) {
  using V = typename L::V;
  BlockMasks masks;
  const uint64_t real = first_bits(n);
  masks.line = real;
  const V quote = L::splat('"');
  const V backslash = L::splat('\\');
  V quotes_of[4];
  V backslashes_of[4];
  V controls_of[4];
  for (int i = 0; i < 4; ++i) {
    quotes_of[i] = L::eq(block.v[i], quote);
    backslashes_of[i] = L::eq(block.v[i], backslash);
    controls_of[i] = L::below(block.v[i], 0x20);
  }
  if (carry.in_string && !carry.escaped && carry.hex_due == 0) {
    // Most blocks of a long string hold none of the three: then the block
    // is wholly inside the string, which goes on, and has nothing more.
    V special = L::bit_or(L::bit_or(quotes_of[0], backslashes_of[0]), controls_of[0]);
    for (int i = 1; i < 4; ++i) {
      special =
          L::bit_or(special, L::bit_or(L::bit_or(quotes_of[i], backslashes_of[i]), controls_of[i]));
    }
    if (!L::any(special)) return masks;
  }
  const uint64_t quotes = L::mask64(quotes_of[0], quotes_of[1], quotes_of[2], quotes_of[3]) & real;
  const uint64_t backslashes =
      L::mask64(backslashes_of[0], backslashes_of[1], backslashes_of[2], backslashes_of[3]) & real;
  const uint64_t controls =
      L::mask64(controls_of[0], controls_of[1], controls_of[2], controls_of[3]) & real;
  if (stream && controls != 0) {
    const uint64_t line_feeds = block.mask([](V v) { return L::eq(v, L::splat('\n')); }) & real;
    if (line_feeds != 0) {
      masks.line_end = std::countr_zero(line_feeds);
      masks.line = (uint64_t{1} << masks.line_end) - 1;
    }
  }

  const bool starts_in_string = carry.in_string;
  const uint64_t escaped = escaped_bytes(backslashes, n, carry.escaped);
  const uint64_t real_quotes = quotes & ~escaped;
  const uint64_t in_string = prefix_xor(real_quotes) ^ (starts_in_string ? ~uint64_t{0} : 0);
  carry.in_string = (in_string >> 63) != 0;  // the padding holds no quotation mark
  const uint64_t inside = in_string & ~real_quotes;

  // Inside strings: control characters, and escapes.
  uint64_t errors = controls & inside;
  const uint64_t escapes = escaped & inside;
  if ((escapes | carry.hex_due) != 0) {
    V kinds[4];
    for (int i = 0; i < 4; ++i) {
      kinds[i] = L::bit_and(L::lookup(classes::kEscapeByLow, L::low_nibbles(block.v[i])),
                            L::lookup(classes::kEscapeByHigh, L::high_nibbles(block.v[i])));
    }
    const auto of_kind = [&](Byte kind) {
      const V bits = L::splat(kind);
      return ~L::mask64(L::clear(kinds[0], bits), L::clear(kinds[1], bits),
                        L::clear(kinds[2], bits), L::clear(kinds[3], bits));
    };
    const uint64_t units = escapes & of_kind(classes::kU);  // the u of each \u
    errors |= escapes & ~of_kind(classes::kEscape);
    const uint64_t hex_due =
        (units << 1) | (units << 2) | (units << 3) | (units << 4) | carry.hex_due;
    if (hex_due != 0) errors |= hex_due & ~of_kind(classes::kHex);
    // Those of the four bytes past the block that must be hex digits: of
    // \u escapes near its end, and of one before a block of fewer than
    // four bytes.
    const uint64_t last_units = units << (64 - n);
    const uint64_t still_due = n < 4 ? carry.hex_due >> n : 0;
    carry.hex_due = static_cast<uint8_t>(
        (((last_units >> 60) | (last_units >> 61) | (last_units >> 62) | (last_units >> 63)) & 15) |
        still_due);
  }
  masks.string_errors = errors & masks.line;
  if (starts_in_string && real_quotes == 0) {
    // The block is wholly inside one string, which goes on.
    return masks;
  }

  const Byte whitespace_bits =
      classes::kSpace | classes::kTabReturn | (stream ? 0 : classes::kLineFeed);
  const V structural_bits = L::splat(classes::kStructural);
  const V whitespace_bits_v = L::splat(whitespace_bits);
  V kinds[4];
  for (int i = 0; i < 4; ++i) {
    kinds[i] = L::bit_and(L::lookup(classes::kByLow, L::low_nibbles(block.v[i])),
                          L::lookup(classes::kByHigh, L::high_nibbles(block.v[i])));
  }
  const uint64_t structural =
      ~L::mask64(L::clear(kinds[0], structural_bits), L::clear(kinds[1], structural_bits),
                 L::clear(kinds[2], structural_bits), L::clear(kinds[3], structural_bits));
  const uint64_t whitespace =
      ~L::mask64(L::clear(kinds[0], whitespace_bits_v), L::clear(kinds[1], whitespace_bits_v),
                 L::clear(kinds[2], whitespace_bits_v), L::clear(kinds[3], whitespace_bits_v));
  const uint64_t outside = ~in_string & ~real_quotes & masks.line;
  const uint64_t scalar = outside & ~structural & ~whitespace;
  const uint64_t scalar_starts = scalar & ~((scalar << 1) | (carry.in_scalar ? 1 : 0));
  carry.in_scalar = ((scalar >> (n - 1)) & 1) != 0;
  masks.scalar = scalar;
  masks.events = ((structural & outside) | scalar_starts | real_quotes) & masks.line;
  return masks;
}

}  // namespace mcp_wire::blocks
