/*
 * Runs the same inputs through is_valid_utf8, on the lanes this build has, and through the
 * portable lanes, so that each kernel must accept every well-formed string and reject every
 * malformed one.
 */
#include "mcp_wire/utf8.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace mcp_wire {
namespace {

// The checker on the portable lanes, which must agree with the native ones
// that is_valid_utf8 uses.
bool valid_step_by_step(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  // has_error reports no sequence cut off at the end, so ends_cut must run too: for "abc\xE2\x86"
  // the E2 two bytes from the end is at least E0, which marks the cut.
  return !utf8::has_error<simd::PortableLanes>(p, 0, bytes.size()) &&
         !utf8::ends_cut(p + bytes.size(), bytes.size());
}

TEST(Utf8, AcceptsWellFormedText) {
  // The empty string takes has_error's early return and passes ends_cut's size checks; the mixed
  // strings put multibyte sequences before and after runs of ASCII bytes.
  for (const char* text : {"", "plain ascii that is longer than eight bytes", "\u00e9", "\u2192",
                           "\U0001F600", "\xED\x9F\xBF", "\xEE\x80\x80", "\xF4\x8F\xBF\xBF",
                           "abcdefg\u2192abcdefgh\u00e9", "abcdefg\u00e9",
                           "\u00e9"
                           "abcdefgh\U0001F600"
                           "abcdefgh"}) {
    SCOPED_TRACE(text);
    EXPECT_TRUE(is_valid_utf8(text));
    EXPECT_TRUE(valid_step_by_step(text));
  }
}

TEST(Utf8, RejectsMalformedText) {
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"lone continuation", "\x80"},
      {"overlong two-byte", "\xC0\xAF"},
      {"overlong C1", "\xC1\xBF"},
      {"overlong three-byte", "\xE0\x80\xAF"},
      {"overlong four-byte", "\xF0\x80\x80\xAF"},
      {"surrogate", "\xED\xA0\x80"},
      {"beyond U+10FFFF", "\xF4\x90\x80\x80"},
      {"F5 lead", "\xF5\x80\x80\x80"},
      {"FF", "\xFF"},
      {"truncated at end", "abc\xE2\x86"},
      {"bad continuation", "\xE2\x28\x92"},
      {"after ascii run", "abcdefghijklmnop\xC3"},
      {"cut short before an ascii word",
       "\xC3"
       "abcdefgh"},
      {"split by an ascii word",
       "\xC3"
       "abcdefgh"
       "\xA9"},
      {"three-byte cut short before an ascii word",
       "\xE2\x86"
       "abcdefghij"},
      {"truncated four-byte", "abc\xF0\x9F\x98"},
      {"bad byte after an ascii word",
       "\xC3\xA9"
       "abcdefgh\xFE"},
  };
  // Every case is shorter than 64 bytes, so each one goes through has_error's zero-padded tail
  // block, whose bits past the end are masked off.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(is_valid_utf8(c.bytes));
    EXPECT_FALSE(valid_step_by_step(c.bytes));
  }
}

}  // namespace
}  // namespace mcp_wire
