#include "mcp_wire/json_scan.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <initializer_list>
#include <string>

#include "mcp_wire/json.h"

namespace mcp_wire {
namespace {

constexpr std::array<std::string_view, 2> kNames = {"method", "id"};

// `depth` objects, each the value of the member "a" of the one around it.
std::string nested_objects(int depth) {
  std::string text;
  for (int i = 1; i < depth; ++i) text += "{\"a\":";
  text += "{}";
  return text + std::string(static_cast<size_t>(depth - 1), '}');
}

// The pieces one after the other.
std::string concat(std::initializer_list<std::string_view> pieces) {
  std::string text;
  for (const std::string_view piece : pieces) text.append(piece);
  return text;
}

bool scans(std::string_view text) {
  std::array<std::optional<std::string_view>, 2> found;
  return scan_json(text, kNames, found);
}

// Whether JSON's grammar accepts `text`, for texts with no number beyond
// the range of a double: the full reader's verdict once each \u escape of
// a surrogate is made one of a plain character, since the reader takes
// only whole surrogate pairs. `text` has no "\u" but in escapes.
bool grammar_accepts(std::string text) {
  const auto is_hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  for (size_t at = text.find("\\u"); at != std::string::npos; at = text.find("\\u", at + 2)) {
    const std::string_view unit = std::string_view(text).substr(at + 2, 4);
    if (unit.size() == 4 && (unit[0] | 0x20) == 'd' &&
        std::string_view("89abcdefABCDEF").find(unit[1]) != std::string_view::npos &&
        is_hex(unit[2]) && is_hex(unit[3])) {
      text.replace(at + 2, 4, "0041");
    }
  }
  return read_json(text).has_value();
}

// Every text the reader can build a value of is judged as the reader
// judges it.
TEST(ScanJson, AgreesWithTheReader) {
  const std::string deep127 = std::string(127, '[') + std::string(127, ']');
  const std::string deep128 = std::string(128, '[') + std::string(128, ']');
  const std::string cases[] = {
      // readable
      "{}",
      "[]",
      " \t\r\n{ \"a\" : [ 1 , -2.5e3 , true , false , null , \"x\" ] } \n",
      "0",
      "-0",
      "1.0",
      "1E+2",
      "1e-2",
      "\"\"",
      "\"\\\"\\\\\\/\\b\\f\\n\\r\\t\\u00e9\\uD83D\\uDE00\"",
      "\"\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80\"",
      "18446744073709551616",
      "-9223372036854775809",
      std::string(308, '9'),
      "1e308",
      "1.7976931348623157e308",
      "0e99999",
      "1e-99999",
      "1e-400",
      "-1e-400",
      "{\"a\":{\"b\":{\"c\":[[]]}}}",
      deep127,
      "{\"a\":" + std::string(126, '[') + std::string(126, ']') + "}",
      std::string("\"a\xC2\x80\"") + "",
      // numbers near the limit of a double, or brought back under it by
      // leading zeros of the fraction (the grammar takes any number; these
      // the reader can build too)
      "1.5e308",
      "0.5e308",
      "0.0000000001e318",
      "0." + std::string(400, '0') + "1e400",
      "-0.0e999999",
      "123e-99999999999999999999999999",
      std::string(308, '9') + ".5",
      std::string(300, '1') + "e8",
      std::string(1'100'000, '1') + "e-99999999",  // more digits than the exponent's cap
      // digits across word boundaries, and numbers that end the text
      "1234567",
      "12345678",
      "123456789",
      "[1234567,12345678,123456789,1234567890123456,12345678901234567]",
      "[0.12345678,3.5344109104684933,46.250200,1.770e-07,1.0E+0005]",
      "{\"a\":-198397}",
      // strings: non-ASCII, escapes and DEL in one run or several
      "\"a\x7F\"",
      "\"\\n\xC3\xA9\"",
      "\"Rue de l'\xC3\x89glise 102\"",
      "\"\xE2\x86\x92 next step: \xE7\xA2\xBA\xE8\xAA\x8D\"",
      "\"Zo\xC3\xAB \\\"the tester\\\" M\xC3\xBCller\"",
      // whitespace wherever it may go
      " [ 1 , \"x\" , [ ] , { } ] ",
      "{ \"a\" :\t[ ]\r\n, \"b\" : { \"c\" : null } }",
      std::string(127, '[') + " " + std::string(127, ']'),
      nested_objects(127),
      // unreadable
      "",
      " ",
      "{",
      "}",
      "[1,]",
      "{\"a\":1,}",
      "{,}",
      "[,1]",
      "{\"a\" 1}",
      "{\"a\":}",
      "{1:2}",
      "{'a':1}",
      "01",
      "-",
      "1.",
      ".5",
      "+1",
      "1e",
      "1e+",
      "--1",
      "0x1",
      "Infinity",
      "NaN",
      "tru",
      "truex",
      "nul",
      "nulll",
      "\"abc",
      "\"\\x\"",
      "\"\\u12\"",
      "\"\\u12G4\"",
      "\"\\uD83D\\u\"",
      "\"\\uD83D\\uDE0\"",
      "\"\\uD83D\\\"",
      "\"\\uDC0G\"",
      "\"a\tb\"",
      std::string("\"a\0b\"", 5),
      "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"",
      "\"\xF4\x90\x80\x80\"",
      "\"\xE2\x86\"",
      "\xEF\xBB\xBF{}",
      "{} {}",
      "{}x",
      "[] []",
      "1 2",
      deep128,
      "\f{}",
      "{}\f",
      "[1 2]",
      "{\"a\":1 \"b\":2}",
      "[1}",
      "{]",
      std::string("{}\0", 3),
      "01.5",
      "-01",
      "[-]",
      "[-",
      "[1.]",
      "[1.e5]",
      "[1e]",
      "1e400.5",
      "[1e400e1]",
      "-" + std::string(400, '9') + ".",
      "[.5]",
      "[01]",
      "\"\\n\xC0\xAF\"",
      "\"abc\xE2\x86",
      "\"\xC3",
      "\"\xC3\"",
      "\"a\x1F\"",
      "[\v]",
      "{ }x",
      "{\"a\":1,\"b\"}",
      nested_objects(128),
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size() > 80 ? text.substr(0, 80) + "..." : text);
    EXPECT_EQ(scans(text), read_json(text).has_value());
  }
}

// The grammar asks of a \u escape only four hex digits, and of a number
// only its form: a lone surrogate (half of an emoji cut by a string slice)
// and a number beyond the range of a double are JSON, though the full
// reader cannot build a value of either.
TEST(ScanJson, TakesLoneSurrogatesAndNumbersBeyondADouble) {
  const std::string cases[] = {
      // a high surrogate with no low one after it
      "\"\\uD800\"",
      "\"cut \\ud83d\"",
      "\"\\uD800x\"",
      "\"\\uD800\\u0041\"",
      "\"\\uD800\\n\"",
      "\"\\uD83D\\uD83D\\uDE00\"",
      // a low surrogate with no high one before it
      "\"\\uDC00\"",
      "\"a\\udfffb\"",
      "\"\\uDE00\\uD83D\"",  // a pair the wrong way round
      "\"\\uD83D\\uDE00\\uDE00\"",
      // in member names and values, in arrays, and among other text
      "{\"\\ud800\":1}",
      "{\"text\":\"\\ud83d\",\"more\":[\"\\udc00\", \"\xC3\xA9\\ud83d\\u00e9\"]}",
      // numbers beyond the range of a double
      "1e400",
      "-1e400",
      "1E+400",
      "1e309",
      "1.8e308",
      "0.5e309",
      "0.0000000001e319",
      "1e99999999999999999999",
      std::string(309, '9'),
      std::string(309, '9') + ".0",
      std::string(400, '9'),
      "-" + std::string(400, '9'),
      "[1e400,-1e400,{\"a\":" + std::string(400, '1') + "}]",
  };
  for (const std::string& text : cases) {
    SCOPED_TRACE(text.size() > 80 ? text.substr(0, 80) + "..." : text);
    EXPECT_TRUE(scans(text));
    EXPECT_FALSE(read_json(text).has_value());
  }
}

// Strings are read in blocks of 64 bytes, sixteen at a time: each kind of
// byte that ends or interrupts a plain run is put at every offset of the
// first block and across into the second, both where more bytes follow and
// where the text ends there. A cut may leave half of a surrogate pair,
// which the grammar takes.
TEST(ScanJson, AgreesWithTheReaderAtEveryOffsetInAWord) {
  const std::string inserts[] = {
      "",     // plain ASCII
      "\\n",  // an escape
      "\\u00e9\\ud83d\\ude00",
      "\\ud83d",  // lone surrogates, high and low
      "\\uDE00",
      "\xC3\xA9",  // two-byte, three-byte and four-byte sequences
      "\xE2\x86\x92",
      "\xF0\x9F\x98\x80",
      "\xC3",  // a sequence cut short by what follows
      "\xE2\x86",
      "\xF0\x9F\x98",
      "\xC0\xAF",  // overlong, surrogate, past U+10FFFF, lone continuation
      "\xED\xA0\x80",
      "\xF4\x90\x80\x80",
      "\x80",
      "\x01",  // a control character
      "\\x",   // an invalid escape
  };
  // The string with these contents, in several places, closed and not.
  const auto check_string = [](std::string_view contents) {
    const std::string string = concat({"\"", contents, "\""});
    for (const std::string& text :
         {string, concat({"[", string, ",1]"}), concat({"{\"k\":", string, "}"}),
          concat({"[", string}), string.substr(0, string.size() - 1)}) {
      SCOPED_TRACE(::testing::PrintToString(text));
      ASSERT_EQ(scans(text), grammar_accepts(text));
    }
  };
  for (size_t before = 0; before <= 70; ++before) {
    for (const std::string& insert : inserts) {
      const std::string contents = concat({std::string(before, 'a'), insert, "bcdefghij"});
      // Cut within or right after the insert, and whole.
      for (size_t kept = 0; kept <= before + insert.size(); ++kept) {
        check_string(std::string_view(contents).substr(0, kept));
      }
      check_string(contents);
    }
  }
  // Numbers: every length of integer part and fraction across the first
  // words, alone (ending the text) and followed by more.
  for (size_t integer = 1; integer <= 18; ++integer) {
    for (size_t fraction = 0; fraction <= 18; ++fraction) {
      std::string number = concat({"-", std::string(integer, '7')});
      if (fraction > 0) number += concat({".", std::string(fraction, '3')});
      for (const std::string& text : {number, concat({"[", number, "]"}), concat({number, "e-7"}),
                                      concat({"[", number, "e]"})}) {
        SCOPED_TRACE(text);
        ASSERT_EQ(scans(text), read_json(text).has_value());
      }
    }
  }
}

TEST(ScanJson, FindsTheLastTopLevelMembers) {
  struct Case {
    const char* text;
    const char* method;  // nullptr: absent
    const char* id;
  };
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/list"})", R"("tools/list")", "1"},
      {R"({"method":"x","method":"y","id":1,"id" : {"a": [1, 2]} })", R"("y")", R"({"a": [1, 2]})"},
      {R"({"params":{"method":"inner","id":9},"result":[{"id":3}]})", nullptr, nullptr},
      {R"({"m\u0065thod":"x","\u0069d":null})", R"("x")", "null"},
      {R"({"method ":"x","Id":1})", nullptr, nullptr},
      {R"([{"method":"x","id":1}])", nullptr, nullptr},
      {R"({"id":-1.5e3,"method":5})", "5", "-1.5e3"},
      {R"({"id":"a\"b"})", nullptr, R"("a\"b")"},
      {R"({"id":{},"method":[]})", "[]", "{}"},
      {" {\"id\" : 7 ,\"method\":\"a \\u00e9 \xC3\xA9 long enough to span words\"} ",
       "\"a \\u00e9 \xC3\xA9 long enough to span words\"", "7"},
      {R"({"id":[1,{"id":2}],"x":{"method":3}})", nullptr, R"([1,{"id":2}])"},
      {R"({"id":12345678901234567890})", nullptr, "12345678901234567890"},
      // values the grammar takes and the full reader cannot build
      {R"({"method":"\ud83d","id":1e400})", R"("\ud83d")", "1e400"},
      {R"({"id":[-1e400,"\udc00"]})", nullptr, R"([-1e400,"\udc00"])"},
      // a name with a lone surrogate escape is no name looked for
      {R"({"\ud800":1,"i\ud800d":2,"id":3,"\u0069\udc00":4})", nullptr, "3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::array<std::optional<std::string_view>, 2> found;
    ASSERT_TRUE(scan_json(c.text, kNames, found));
    EXPECT_EQ(found[0], c.method ? std::optional<std::string_view>(c.method) : std::nullopt);
    EXPECT_EQ(found[1], c.id ? std::optional<std::string_view>(c.id) : std::nullopt);
  }
}

// A member name with escapes is compared as the text they stand for,
// decoded without allocating: every kind of escape, non-ASCII text written
// raw or escaped, and a surrogate pair; a name that decodes longer than any
// name looked for matches none.
TEST(ScanJson, MatchesNamesWrittenWithEscapes) {
  static constexpr std::array<std::string_view, 3> kOdd = {
      "\"\\/\b\f\n\r\t", "caf\u00e9 \u2192 \U0001D11E",
      "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"};
  struct Case {
    const char* text;
    int found;  // which of kOdd, or -1
  };
  const Case cases[] = {
      {R"({"\"\\\/\b\f\n\r\t":0})", 0},
      {R"({"\u0022\u005c/\u0008\u000c\u000a\u000d\u0009":0})", 0},
      {"{\"caf\u00e9 \u2192 \U0001D11E\":1}", 1},
      {"{\"caf\\u00e9 \\u2192 \\ud834\\udd1e\":1}", 1},
      {"{\"caf\u00e9 \\u2192 \U0001D11E\":1}", 1},
      {"{\"caf\\u00c9 \\u2192 \\ud834\\udd1e\":1}", -1},
      {"{\"\\u0061aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\":2}", 2},
      {"{\"\\u0061aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa\":2}", -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::array<std::optional<std::string_view>, kOdd.size()> found;
    ASSERT_TRUE(scan_json(c.text, kOdd, found));
    for (int i = 0; i < static_cast<int>(kOdd.size()); ++i) {
      EXPECT_EQ(found[static_cast<size_t>(i)].has_value(), i == c.found) << "name " << i;
    }
  }
}

}  // namespace
}  // namespace mcp_wire
