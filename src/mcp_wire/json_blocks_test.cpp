#include "mcp_wire/json_blocks.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "mcp_wire/utf8.h"

namespace mcp_wire {
namespace {

using blocks::BlockCarry;
using blocks::BlockMasks;
using simd::Byte;

// ---- The plain loops ------------------------------------------------------
//
// Each kernel's contract read one byte at a time, with nothing clever to get
// wrong: what every set of lanes is held to.

bool is_structural(Byte c) {
  return std::string_view("{}[],:").find(static_cast<char>(c)) != std::string_view::npos;
}
bool is_legal_escape(Byte c) {
  return std::string_view("\"\\/bfnrtu").find(static_cast<char>(c)) != std::string_view::npos;
}
bool is_hex(Byte c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f'); }

// Stage one's masks of the `n` bytes at `p`, from `carry`.
BlockMasks plain_classify(const Byte* p, size_t n, bool stream, BlockCarry& carry) {
  BlockMasks masks;
  size_t end = n;
  if (stream) {
    const void* line_feed = std::memchr(p, '\n', n);
    if (line_feed != nullptr) {
      end = static_cast<size_t>(static_cast<const Byte*>(line_feed) - p);
      masks.line_end = static_cast<int>(end);
    }
  }
  masks.line = end == 0 ? 0 : blocks::first_bits(end);
  for (size_t i = 0; i < n; ++i) {
    const Byte c = p[i];
    const uint64_t bit = uint64_t{1} << i;
    const bool escaped = carry.escaped;
    carry.escaped = c == '\\' && !escaped;
    const bool hex_due = (carry.hex_due & 1) != 0;
    carry.hex_due >>= 1;
    const bool real_quote = c == '"' && !escaped;
    const bool inside = carry.in_string && !real_quote;
    bool error = hex_due && !is_hex(c);
    if (inside) {
      if (c < 0x20) error = true;
      if (escaped && !is_legal_escape(c)) error = true;
      if (escaped && c == 'u') carry.hex_due |= 15;
    }
    const bool whitespace = c == ' ' || c == '\t' || c == '\r' || (c == '\n' && !stream);
    const bool scalar = !carry.in_string && !real_quote && !is_structural(c) && !whitespace;
    if (i < end) {
      if (error) masks.string_errors |= bit;
      if (scalar) masks.scalar |= bit;
      if (real_quote || (scalar && !carry.in_scalar) || (!carry.in_string && is_structural(c))) {
        masks.events |= bit;
      }
    }
    carry.in_scalar = scalar;
    if (real_quote) carry.in_string = !carry.in_string;
  }
  return masks;
}

// Whether `bytes` is well-formed UTF-8, decoding each code point.
bool plain_utf8(std::string_view bytes) {
  static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  for (size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<Byte>(bytes[i]);
    const size_t length = lead < 0x80                   ? 1
                          : lead >= 0xC0 && lead < 0xE0 ? 2
                          : lead >= 0xE0 && lead < 0xF0 ? 3
                          : lead >= 0xF0 && lead < 0xF8 ? 4
                                                        : 0;
    if (length == 0 || bytes.size() - i < length) return false;
    uint32_t code = length == 1 ? lead : lead & (0x7F >> length);
    for (size_t k = 1; k < length; ++k) {
      const auto next = static_cast<Byte>(bytes[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      code = code << 6 | (next & 0x3F);
    }
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// ---- The sets of lanes under test -------------------------------------------

template <typename L>
BlockMasks lanes_classify(const Byte* p, size_t n, bool stream, BlockCarry& carry) {
  Byte block[64];
  std::memset(block, ' ', sizeof block);
  std::memcpy(block, p, n);
  return blocks::classify_block(simd::Block<L>::load(block), n, stream, carry);
}

struct Lanes {
  const char* name;
  BlockMasks (*classify)(const Byte*, size_t, bool, BlockCarry&);
  bool (*has_error)(const Byte*, size_t, size_t);
};

// The native lanes where this build has vectors, and the portable ones
// always, each held to the plain loops on its own.
const Lanes kLanes[] = {
    {simd::NativeLanes::kName, lanes_classify<simd::NativeLanes>,
     utf8::has_error<simd::NativeLanes>},
    {simd::PortableLanes::kName, lanes_classify<simd::PortableLanes>,
     utf8::has_error<simd::PortableLanes>},
};

std::string describe(const BlockCarry& carry) {
  return "{escaped " + std::to_string(carry.escaped) + ", in_string " +
         std::to_string(carry.in_string) + ", in_scalar " + std::to_string(carry.in_scalar) +
         ", hex_due " + std::to_string(carry.hex_due) + "}";
}

// ---- The buffers ----------------------------------------------------------

// Bytes that mean something to stage one, and some that do not.
constexpr Byte kSpecial[] = {'"',  '\\', 'u', 'n', 'x', '7',  'A',  ' ', '\n',
                             '\t', ',',  ':', '{', ']', 0x01, 0x80, 0xC3};
constexpr Byte kSecond[] = {'"', '\\', 'u', '\n', ','};

// Buffers of `size` bytes of `fill` with one special byte at every offset
// below `offsets` and a second `gap` bytes behind it. `check` gets each
// buffer and how it was marked, and returns false to stop at a failure.
template <typename Check>
void for_each_marked_buffer(Byte fill, size_t size, size_t offsets, size_t gap, Check check) {
  for (const Byte first : kSpecial) {
    for (const Byte second : kSecond) {
      for (size_t at = 0; at < offsets; ++at) {
        std::string buffer(size, static_cast<char>(fill));
        buffer[at] = static_cast<char>(first);
        if (at + gap < size) buffer[at + gap] = static_cast<char>(second);
        if (!check(reinterpret_cast<const Byte*>(buffer.data()), buffer)) return;
      }
    }
  }
}

// The carries a block can start with: outside strings, after a number's
// byte, inside a string, after a backslash there, and with hex digits due.
template <typename Check>
bool for_each_carry(Check check) {
  const BlockCarry carries[] = {
      {false, false, false, 0}, {false, false, true, 0},  {false, true, false, 0},
      {true, true, false, 0},   {false, true, false, 15}, {false, true, false, 1},
      {true, false, false, 0},
  };
  for (const BlockCarry& carry : carries) {
    if (!check(carry)) return false;
  }
  return true;
}

TEST(JsonBlocks, ClassifyOfEachSetOfLanesAgreesWithThePlainLoop) {
  for (const Byte fill : {Byte{'a'}, Byte{'\\'}}) {
    for_each_marked_buffer(fill, 64, 64, 3, [&](const Byte* bytes, const std::string& buffer) {
      for (const size_t n : {size_t{64}, size_t{17}, size_t{3}}) {
        for (const bool stream : {true, false}) {
          const bool ok = for_each_carry([&](const BlockCarry& before) {
            BlockCarry want_carry = before;
            const BlockMasks want = plain_classify(bytes, n, stream, want_carry);
            for (const Lanes& lanes : kLanes) {
              BlockCarry carry = before;
              const BlockMasks got = lanes.classify(bytes, n, stream, carry);
              // A block wholly inside a string, or an LF, ends what is compared.
              const uint64_t line = want.line;
              const bool same = got.line == line && got.line_end == want.line_end &&
                                (got.events & line) == want.events &&
                                (got.scalar & line) == want.scalar &&
                                got.string_errors == (want.string_errors & line) &&
                                (want.line_end < 64 || (carry.escaped == want_carry.escaped &&
                                                        carry.in_string == want_carry.in_string &&
                                                        carry.in_scalar == want_carry.in_scalar &&
                                                        carry.hex_due == want_carry.hex_due));
              if (!same) {
                ADD_FAILURE() << lanes.name << ": " << ::testing::PrintToString(buffer.substr(0, n))
                              << (stream ? " in a stream" : " as text") << ", carry in "
                              << describe(before) << "\nevents " << std::hex << got.events
                              << " (want " << want.events << "), scalar " << got.scalar << " (want "
                              << want.scalar << "), string errors " << got.string_errors
                              << " (want " << want.string_errors << "), line " << got.line
                              << " (want " << line << ")" << std::dec << ", carry out "
                              << describe(carry) << " (want " << describe(want_carry) << ")";
                return false;
              }
            }
            return true;
          });
          if (!ok) return false;
        }
      }
      return true;
    });
  }
}

// Sequences at every offset around the ends of lanes and blocks, whole,
// cut short and malformed.
TEST(JsonBlocks, Utf8CheckOfEachSetOfLanesAgreesWithThePlainLoop) {
  const std::string_view sequences[] = {
      "\xC3\xA9",
      "\xE2\x86\x92",
      "\xF0\x9F\x98\x80",
      "\xED\x9F\xBF",
      "\xF4\x8F\xBF\xBF",  // whole
      "\xC3",
      "\xE2\x86",
      "\xF0\x9F\x98",  // cut short
      "\xC0\xAF",
      "\xE0\x80\xAF",
      "\xF0\x80\x80\xAF",
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",  // malformed
      "\xF5\x80\x80\x80",
      "\xFF",
      "\x80",
      "\xC3\xA9\xA9",
      "\xE2\x86\x92\x92",
  };
  for (const std::string_view first : sequences) {
    for (const std::string_view second :
         {std::string_view("\xC3\xA9"), std::string_view("\x80"), std::string_view("")}) {
      for (size_t at = 0; at < 72; ++at) {
        std::string buffer(80, 'a');
        buffer.replace(at, first.size(), first);
        buffer.replace(at + first.size() + 1, second.size(), second);
        const auto* bytes = reinterpret_cast<const Byte*>(buffer.data());
        const bool want = plain_utf8(buffer);
        for (const Lanes& lanes : kLanes) {
          SCOPED_TRACE(std::string(lanes.name) + ": " + ::testing::PrintToString(buffer));
          const bool whole = lanes.has_error(bytes, 0, buffer.size());
          ASSERT_EQ(!whole && !utf8::ends_cut(bytes + buffer.size(), buffer.size()), want);
          // Checked in two runs cut anywhere, the second reading the bytes
          // before it as checked: the same.
          for (size_t cut = 0; cut <= buffer.size(); ++cut) {
            ASSERT_EQ(lanes.has_error(bytes, 0, cut) || lanes.has_error(bytes, cut, buffer.size()),
                      whole)
                << "cut at " << cut;
          }
        }
      }
    }
  }
}

// The bit tricks against their contracts.
TEST(JsonBlocks, PrefixXorAndEscapesFollowTheirContracts) {
  EXPECT_EQ(blocks::prefix_xor(0b1001000), 0b0111000u);
  EXPECT_EQ(blocks::prefix_xor(uint64_t{1}), ~uint64_t{0});
  struct Case {
    std::string_view bytes;
    bool escaped_before;
    uint64_t escaped;
    bool escaped_after;
  };
  const Case cases[] = {
      {R"(\")", false, 0b10, false},     {R"(\\")", false, 0, false},
      {R"(\\\")", false, 0b1000, false}, {R"(a\)", false, 0, true},
      {R"(\\)", false, 0, false},        {R"(\\)", true, 0b01, true},
      {R"(x\\\)", true, 0b0001, true},   {R"(\\\\\n)", false, 0b100000, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bytes));
    uint64_t backslashes = 0;
    for (size_t i = 0; i < c.bytes.size(); ++i) backslashes |= uint64_t{c.bytes[i] == '\\'} << i;
    bool carry = c.escaped_before;
    EXPECT_EQ(blocks::escaped_bytes(backslashes, c.bytes.size(), carry) &
                  blocks::first_bits(c.bytes.size()),
              c.escaped);
    EXPECT_EQ(carry, c.escaped_after);
  }
}

}  // namespace
}  // namespace mcp_wire
