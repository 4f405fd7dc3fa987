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
// set of high nibbles times a set of low ones (one bit per nibble), and a
// byte is in a class when both of its nibbles' entries have the class's
// bit.
namespace classes {

struct NibbleClass {
  Byte bit;
  uint16_t high;
  uint16_t low;
};

constexpr uint16_t nibble(int n) { return static_cast<uint16_t>(1 << n); }
constexpr uint16_t nibbles(int from, int to) {
  uint16_t set = 0;
  for (int n = from; n <= to; ++n) set |= nibble(n);
  return set;
}

struct NibbleTables {
  simd::Table by_low{};
  simd::Table by_high{};
};

template <size_t N>
constexpr NibbleTables make_tables(const NibbleClass (&classes)[N]) {
  NibbleTables tables;
  for (const NibbleClass& c : classes) {
    for (int n = 0; n < 16; ++n) {
      if ((c.low >> n & 1) != 0) tables.by_low[n] |= c.bit;
      if ((c.high >> n & 1) != 0) tables.by_high[n] |= c.bit;
    }
  }
  return tables;
}

// Structural characters and whitespace.
inline constexpr Byte kBrackets = 1;    // [ ] { }: 5B 5D 7B 7D
inline constexpr Byte kComma = 2;       // 2C
inline constexpr Byte kColon = 4;       // 3A
inline constexpr Byte kSpace = 8;       // 20
inline constexpr Byte kTabReturn = 16;  // 09 0D
inline constexpr Byte kLineFeed = 32;   // 0A
inline constexpr Byte kStructural = kBrackets | kComma | kColon;
inline constexpr NibbleClass kStructure[] = {
    {kBrackets, nibble(5) | nibble(7), nibble(0xB) | nibble(0xD)},
    {kComma, nibble(2), nibble(0xC)},
    {kColon, nibble(3), nibble(0xA)},
    {kSpace, nibble(2), nibble(0)},
    {kTabReturn, nibble(0), nibble(9) | nibble(0xD)},
    {kLineFeed, nibble(0), nibble(0xA)},
};
inline constexpr NibbleTables kStructureTables = make_tables(kStructure);

// What may follow a backslash, and the hex digits of \u.
inline constexpr Byte kQuoteSlash = 1;  // " /: 22 2F
inline constexpr Byte kBackslash = 2;   // 5C
inline constexpr Byte kBfn = 4;         // b f n: 62 66 6E
inline constexpr Byte kRtu = 8;         // r t u: 72 74 75
inline constexpr Byte kDigit = 16;      // 0-9: 30-39
inline constexpr Byte kLetter = 32;     // A-F a-f: 41-46 61-66
inline constexpr Byte kU = 64;          // u: 75
inline constexpr Byte kEscape = kQuoteSlash | kBackslash | kBfn | kRtu;
inline constexpr Byte kHex = kDigit | kLetter;
inline constexpr NibbleClass kEscapeKinds[] = {
    {kQuoteSlash, nibble(2), nibble(2) | nibble(0xF)},
    {kBackslash, nibble(5), nibble(0xC)},
    {kBfn, nibble(6), nibble(2) | nibble(6) | nibble(0xE)},
    {kRtu, nibble(7), nibble(2) | nibble(4) | nibble(5)},
    {kDigit, nibble(3), nibbles(0, 9)},
    {kLetter, nibble(4) | nibble(6), nibbles(1, 6)},
    {kU, nibble(7), nibble(5)},
};
inline constexpr NibbleTables kEscapeTables = make_tables(kEscapeKinds);

}  // namespace classes

// The classes of each byte of a block, by the lookup of its nibbles in
// `tables`.
template <typename L>
struct BlockClasses {
  typename L::V v[4];

  [[gnu::always_inline]] BlockClasses(const simd::Block<L>& block,
                                      const classes::NibbleTables& tables) {
    for (int i = 0; i < 4; ++i) {
      v[i] = L::bit_and(L::lookup(tables.by_low, L::low_nibbles(block.v[i])),
                        L::lookup(tables.by_high, L::high_nibbles(block.v[i])));
    }
  }

  // The bytes in one of the classes `bits`.
  [[gnu::always_inline]] uint64_t of(Byte bits) const {
    const typename L::V wanted = L::splat(bits);
    return ~L::mask64(L::clear(v[0], wanted), L::clear(v[1], wanted), L::clear(v[2], wanted),
                      L::clear(v[3], wanted));
  }
};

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
    const BlockClasses<L> kinds(block, classes::kEscapeTables);
    const uint64_t units = escapes & kinds.of(classes::kU);  // the u of each \u
    errors |= escapes & ~kinds.of(classes::kEscape);
    const uint64_t hex_due =
        (units << 1) | (units << 2) | (units << 3) | (units << 4) | carry.hex_due;
    if (hex_due != 0) errors |= hex_due & ~kinds.of(classes::kHex);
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

  // Outside strings: structural characters, whitespace, and the rest.
  const BlockClasses<L> kinds(block, classes::kStructureTables);
  const uint64_t structural = kinds.of(classes::kStructural);
  const uint64_t whitespace =
      kinds.of(classes::kSpace | classes::kTabReturn | (stream ? 0 : classes::kLineFeed));
  const uint64_t outside = ~in_string & ~real_quotes & masks.line;
  const uint64_t scalar = outside & ~structural & ~whitespace;
  const uint64_t scalar_starts = scalar & ~((scalar << 1) | (carry.in_scalar ? 1 : 0));
  carry.in_scalar = ((scalar >> (n - 1)) & 1) != 0;
  masks.scalar = scalar;
  masks.events = ((structural & outside) | scalar_starts | real_quotes) & masks.line;
  return masks;
}

}  // namespace mcp_wire::blocks
