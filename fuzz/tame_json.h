// The reference side of the fuzz targets that judge lines by JSON's
// grammar. read_json is strict where the grammar is not: it rejects a \u
// escape of a lone surrogate and a number beyond the range of a double.
// tame_json rewrites exactly those two, and nothing else, into what
// read_json takes, so that read_json of the tamed text judges the
// grammar: a text the grammar accepts reads once tamed, and one it
// rejects still does not (a grammatical token only ever becomes another
// grammatical token of the same kind).
//
// Which parts of a line taming touched shows when a line is tamed twice,
// with two different substitutes: the values of a member differ between
// the two exactly where taming touched them. The values are compared as
// the library's event parser reports them (member_events), not as the
// values built, since a later member of the same name inside an object
// would replace, and so hide, a touched one.
#pragma once

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mcp_wire/json.h"

namespace harlo_fuzz {

// What tame_json writes in place of what read_json cannot take: `escape`
// for a \u escape of a lone surrogate (six bytes, as the escape is, so
// nothing else moves), `number` for a number that does not fit a double.
// The escaped characters appear in no member name a target looks for.
struct Substitutes {
  std::string_view escape;
  std::string_view number;
};
inline constexpr Substitutes kTameWithA = {"\\u0041", "0"};
inline constexpr Substitutes kTameWithB = {"\\u0042", "1"};

namespace tame_detail {

// The value of the four hex digits at `at` in `text`, or -1.
inline int hex4(std::string_view text, size_t at) {
  if (at > text.size() || text.size() - at < 4) return -1;
  int value = 0;
  for (size_t i = at; i < at + 4; ++i) {
    const char c = text[i];
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

inline bool is_number_byte(char c) {
  return is_digit(c) || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

// Whether `token` is a number by JSON's grammar.
inline bool is_json_number(std::string_view token) {
  size_t i = 0;
  const auto digits = [&] {
    const size_t start = i;
    while (i < token.size() && is_digit(token[i])) ++i;
    return i > start;
  };
  if (i < token.size() && token[i] == '-') ++i;
  if (i < token.size() && token[i] == '0') {
    ++i;
  } else if (!digits()) {
    return false;
  }
  if (i < token.size() && token[i] == '.') {
    ++i;
    if (!digits()) return false;
  }
  if (i < token.size() && (token[i] == 'e' || token[i] == 'E')) {
    ++i;
    if (i < token.size() && (token[i] == '+' || token[i] == '-')) ++i;
    if (!digits()) return false;
  }
  return i == token.size();
}

}  // namespace tame_detail

// `text` with each \u escape of a lone surrogate (a high one not followed
// at once by a \u escape of a low one, or a low one not right behind a
// high one) replaced by `with.escape`, and each number token outside
// strings that the grammar allows but that strtod takes to ±infinity
// replaced by `with.number`. Strings are followed by their quotation marks
// and escapes alone; everything else is copied unchanged.
inline std::string tame_json(std::string_view text, const Substitutes& with = kTameWithA) {
  using tame_detail::hex4;
  std::string out;
  out.reserve(text.size());
  bool in_string = false;
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (in_string) {
      if (c != '\\') {
        in_string = c != '"';
        out += c;
        ++i;
        continue;
      }
      if (i + 1 < text.size() && text[i + 1] == 'u') {
        const int unit = hex4(text, i + 2);
        if (unit >= 0xD800 && unit <= 0xDBFF) {
          const bool escape_follows = text.substr(i + 6, 2) == "\\u";
          const int next = escape_follows ? hex4(text, i + 8) : -1;
          if (next >= 0xDC00 && next <= 0xDFFF) {  // a pair: kept
            out.append(text.substr(i, 12));
            i += 12;
            continue;
          }
        }
        if (unit >= 0xD800 && unit <= 0xDFFF) {
          out.append(with.escape);
          i += 6;
          continue;
        }
      }
      out.append(text.substr(i, 2));  // any other escape, or its start
      i += 2;
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '-' || tame_detail::is_digit(c)) {
      size_t end = i;
      while (end < text.size() && tame_detail::is_number_byte(text[end])) ++end;
      const std::string_view token = text.substr(i, end - i);
      const bool beyond_a_double = tame_detail::is_json_number(token) &&
                                   !std::isfinite(std::strtod(std::string(token).c_str(), nullptr));
      out.append(beyond_a_double ? with.number : token);
      i = end;
      continue;
    }
    out += c;
    ++i;
  }
  return out;
}

// The events of the value of the last top-level member named `name` (as
// decoded) in the JSON text `text`, written out one after the other; empty
// when there is no such member, nothing when the text does not parse.
inline std::optional<std::string> member_events(std::string_view text, std::string_view name) {
  using mcp_wire::Json;
  class Recorder final : public nlohmann::json_sax<Json> {
   public:
    explicit Recorder(std::string_view name) : name_(name) {}

    bool null() override { return add("null"); }
    bool boolean(bool value) override { return add(value ? "true" : "false"); }
    bool number_integer(number_integer_t value) override {
      return add("i" + std::to_string(value));
    }
    bool number_unsigned(number_unsigned_t value) override {
      return add("u" + std::to_string(value));
    }
    bool number_float(number_float_t, const string_t& raw) override { return add("d" + raw); }
    bool string(string_t& value) override { return add("s" + counted(value)); }
    bool binary(binary_t&) override { return add("binary"); }
    bool start_object(std::size_t) override {
      add("{");
      ++depth_;
      return true;
    }
    bool key(string_t& key) override {
      if (depth_ != 1) return add("k" + counted(key));
      recording_ = key == name_;
      if (recording_) events.clear();
      return true;
    }
    bool end_object() override {
      --depth_;
      return add("}");
    }
    bool start_array(std::size_t) override {
      add("[");
      ++depth_;
      return true;
    }
    bool end_array() override {
      --depth_;
      return add("]");
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
      return false;
    }

    std::string events;

   private:
    static std::string counted(const std::string& text) {
      return std::to_string(text.size()) + ":" + text;
    }
    // Records an event inside the top-level object's member being recorded.
    bool add(std::string_view event) {
      if (recording_ && depth_ >= 1) {
        events.append(event);
        events += ' ';
      }
      return true;
    }

    std::string_view name_;
    int depth_ = 0;
    bool recording_ = false;
  };
  Recorder recorder(name);
  if (!Json::sax_parse(text.begin(), text.end(), &recorder)) return std::nullopt;
  return std::move(recorder.events);
}

// Whether taming `text` touched the value of its last top-level member
// `name`: whether that value's events differ between the two tamings.
// `text` must read once tamed.
inline bool taming_touches(std::string_view text, std::string_view name) {
  return member_events(tame_json(text, kTameWithA), name) !=
         member_events(tame_json(text, kTameWithB), name);
}

}  // namespace harlo_fuzz
