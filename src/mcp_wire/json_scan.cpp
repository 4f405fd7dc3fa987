#include "mcp_wire/json_scan.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>

#include "mcp_wire/json_tokens.h"
#include "platform/fatal.h"

namespace mcp_wire {
namespace {

using tokens::Byte;
using tokens::Mode;

// Writes code point `c` as UTF-8 at `out`; returns its length.
size_t put_utf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// The code point of the escape at `p` (its backslash, well-formed by the
// grammar), moving `p` past it; nothing for a lone surrogate, which stands
// for no text.
std::optional<char32_t> unescape(const Byte*& p, const Byte* end) {
  static constexpr std::string_view kFrom = "\"\\/bfnrt";
  static constexpr std::string_view kTo = "\"\\/\b\f\n\r\t";
  const Byte kind = p[1];
  p += 2;
  if (kind != 'u') return static_cast<unsigned char>(kTo[kFrom.find(static_cast<char>(kind))]);
  auto c = static_cast<char32_t>(tokens::hex4(p, end));
  p += 4;
  if (c >= 0xDC00 && c <= 0xDFFF) return std::nullopt;  // a lone low surrogate
  if (c < 0xD800 || c > 0xDBFF) return c;
  const int low = end - p >= 6 && p[0] == '\\' && p[1] == 'u' ? tokens::hex4(p + 2, end) : -1;
  if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;  // a lone high surrogate
  p += 6;
  return 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(low) - 0xDC00);
}

// The text a member name with escapes (`name`, without its quotation marks)
// stands for, decoded into `decoded`; nothing when it is longer than
// kMaxNameBytes or holds an escape of a lone surrogate.
std::optional<std::string_view> decode_name(std::string_view name, char (&decoded)[kMaxNameBytes]) {
  const auto* p = reinterpret_cast<const Byte*>(name.data());
  const Byte* const end = p + name.size();
  size_t size = 0;
  while (p != end) {
    char bytes[4];
    size_t length = 1;
    if (*p != '\\') {
      bytes[0] = static_cast<char>(*p++);  // a byte of whole UTF-8, as the grammar checked
    } else if (const std::optional<char32_t> c = unescape(p, end)) {
      length = put_utf8(*c, bytes);
    } else {
      return std::nullopt;
    }
    if (size + length > kMaxNameBytes) return std::nullopt;
    std::memcpy(decoded + size, bytes, length);
    size += length;
  }
  return std::string_view(decoded, size);
}

// Which of `names` the member name `raw` (with its quotation marks) is, or
// -1. A name with escapes is compared as the text they stand for, decoded
// on the stack: one longer than kMaxNameBytes is none of `names`, and so
// is one with an escape of a lone surrogate.
int match_name(std::string_view raw, std::span<const std::string_view> names) {
  std::string_view name = raw.substr(1, raw.size() - 2);
  char decoded[kMaxNameBytes];
  if (name.find('\\') != std::string_view::npos) {
    const std::optional<std::string_view> text = decode_name(name, decoded);
    if (!text) return -1;
    name = *text;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// The grammar's states where a scan that ran out of bytes goes on.
enum Resume : uint8_t {
  kTopValue,
  kObjectFirst,
  kMemberName,
  kColon,
  kMemberValue,
  kObjectAfterValue,
  kArrayFirst,
  kArrayValue,
  kArrayNext,
  kDone,
  kInString,
};

// What follows a string that was cut off.
enum AfterString : uint8_t { kAfterName, kAfterMember, kAfterElement, kAfterTop };

enum class Outcome {
  kValid,    // the value is readable (in a stream: and its line has ended)
  kInvalid,  // it is not, whatever follows
  kMore,     // in a stream: the bytes ended, and the state is saved
};

// What reading one value from its first byte found.
enum class Value {
  kRead,         // a string, number or literal, which ends at `p`
  kOpensObject,  // `p` is at its '{'
  kOpensArray,   // `p` is at its '['
  kCutOff,       // in a stream: the bytes ended inside it; read on at `*at`
                 // in the state `*at_state`
  kInvalid,
};

// One value from its first character at `p` (not at `end`), which is
// `begin`'s line at offset p - begin; `label` is the state the value is read
// in and `after` what follows it. A string, number or literal is read
// whole; a container is only recognised. A value cut off by the end of
// the bytes of a stream: a string goes on where it was cut (the state
// kInString, `after` remembered); a number or literal is read again from
// its start in `label`, a number looking only at its new bytes until one
// of them ends it, so that a long number costs no more than once.
template <Mode kMode>
[[gnu::always_inline]] inline Value read_value(const Byte*& p, const Byte* const begin,
                                               const Byte* const end, ScanState& state,
                                               Resume label, AfterString after, Resume* at_state,
                                               const Byte** at) {
  const Byte* const token = p;
  if (*p == '"') {
    const Byte* resume = nullptr;
    p = tokens::string_body<kMode>(p + 1, end, &resume);
    if (p != nullptr) return Value::kRead;
    if (kMode == Mode::kStream && resume != nullptr) {
      state.after_string = after;
      *at_state = kInString;
      *at = resume;
      return Value::kCutOff;
    }
    return Value::kInvalid;
  }
  if (static_cast<Byte>(*p - '0') < 10 || *p == '-') {
    const auto number_cut_off = [&](const Byte* from) {
      if (!tokens::only_number_bytes(from, end)) return false;
      state.number_checked = static_cast<size_t>(end - begin);
      *at_state = label;
      *at = token;
      return true;
    };
    if (kMode == Mode::kStream && state.number_checked > static_cast<size_t>(token - begin) &&
        number_cut_off(begin + state.number_checked)) {
      return Value::kCutOff;
    }
    p = tokens::number(p, end);
    if (kMode == Mode::kStream && (p == nullptr || p == end) && number_cut_off(token)) {
      return Value::kCutOff;
    }
    return p != nullptr ? Value::kRead : Value::kInvalid;
  }
  if (*p == '{') return Value::kOpensObject;
  if (*p == '[') return Value::kOpensArray;
  const std::string_view word = *p == 't' ? "true" : *p == 'f' ? "false" : "null";
  if (*p != word[0]) return Value::kInvalid;
  p = tokens::literal(p, end, word);
  if (p != nullptr) return Value::kRead;
  if (kMode == Mode::kStream && tokens::cut_off_literal(token, end, word)) {
    *at_state = label;
    *at = token;
    return Value::kCutOff;
  }
  return Value::kInvalid;
}

// Scans from where `state` stopped up to `end`; `begin` is where the text
// (the line) starts. In a stream, a valid line's end is `*line_end`.
//
// Each state of the grammar is a label. Values inside objects and inside
// arrays have states of their own, so that what follows a value is known
// without a look at the stack, and each kind of place has branches of its
// own for the processor to predict. Whitespace is looked for only where
// the expected character is not found, as compact lines have none. Every
// exit is a return where it happens: kMore through suspend(), which saves
// the state to go on in.
template <Mode kMode>
Outcome scan(ScanState& state, std::span<const std::string_view> names, const Byte* const begin,
             const Byte* const end, size_t* line_end) {
  const Byte* p = begin + state.pos;
  int depth = state.depth;
  int member = state.member;
  Value value;                   // what read_value() found last
  Resume cut_state = kTopValue;  // where a value cut off goes on
  const Byte* cut_at = nullptr;

  // Saves the state, to go on at `at` in `resume` once more bytes arrive.
  const auto suspend = [&](Resume resume, const Byte* at) {
    state.resume = resume;
    state.pos = static_cast<size_t>(at - begin);
    state.depth = depth;
    state.member = member;
    return Outcome::kMore;
  };
  // The bytes ended at `p`, in the state `resume`: a stream goes on there
  // later; a whole text is cut short.
  const auto at_end = [&](Resume resume) {
    if constexpr (kMode == Mode::kStream) return suspend(resume, p);
    return Outcome::kInvalid;
  };
  // A string that failed: cut off by the end of a stream's bytes (it goes
  // on at `cut_at`, then in the state `after`), or invalid.
  const auto string_failed = [&](AfterString after) {
    if (kMode == Mode::kStream && cut_at != nullptr) {
      state.after_string = after;
      return suspend(kInString, cut_at);
    }
    return Outcome::kInvalid;
  };

  switch (state.resume) {
    case kObjectFirst:
      goto object_first;
    case kMemberName:
      goto member_name;
    case kColon:
      goto colon;
    case kMemberValue:
      goto member_value;
    case kObjectAfterValue:
      goto object_after_value;
    case kArrayFirst:
      goto array_first;
    case kArrayValue:
      goto array_value;
    case kArrayNext:
      goto array_next;
    case kDone:
      goto done;
    case kInString:
      goto in_string;
    default:
      break;
  }

  p = tokens::skip_whitespace<kMode>(p, end);
  if (p == end) return at_end(kTopValue);
  value = read_value<kMode>(p, begin, end, state, kTopValue, kAfterTop, &cut_state, &cut_at);
  if (value == Value::kRead) goto done;
  goto not_read;

not_read:  // a value that read_value() did not read whole, wherever it stands
  switch (value) {
    case Value::kOpensObject:
      goto open_object;
    case Value::kOpensArray:
      goto open_array;
    case Value::kCutOff:
      return suspend(cut_state, cut_at);
    case Value::kRead:
    case Value::kInvalid:
      break;
  }
  return Outcome::kInvalid;

open_object:
  if (depth == kMaxNesting) return Outcome::kInvalid;
  state.is_object[static_cast<size_t>(depth++)] = true;
  ++p;
  if (p != end && *p == '"') goto member_name_string;
object_first:
  p = tokens::skip_whitespace<kMode>(p, end);
  if (p == end) return at_end(kObjectFirst);
  if (*p == '}') {
    ++p;
    goto closed;
  }
  if (*p != '"') return Outcome::kInvalid;
  goto member_name_string;

open_array:
  if (depth == kMaxNesting) return Outcome::kInvalid;
  state.is_object[static_cast<size_t>(depth++)] = false;
  ++p;
  if (p != end && *p > ' ' && *p != ']') goto array_element;
array_first:
  p = tokens::skip_whitespace<kMode>(p, end);
  if (p == end) return at_end(kArrayFirst);
  if (*p == ']') {
    ++p;
    goto closed;
  }
  goto array_element;

closed:  // a container has just ended, at `p`
  --depth;
  if (depth == 0) goto done;
  if (state.is_object[static_cast<size_t>(depth - 1)]) goto object_next;
  goto array_next;

member_name:  // behind a comma
  if (p == end || *p != '"') {
    p = tokens::skip_whitespace<kMode>(p, end);
    if (p == end) return at_end(kMemberName);
    if (*p != '"') return Outcome::kInvalid;
  }
member_name_string:  // at its quotation mark
  // A top-level member: its name and where its value starts matter.
  if (depth == 1) state.name_start = static_cast<size_t>(p - begin);
  p = tokens::string_body<kMode>(p + 1, end, &cut_at);
  if (p == nullptr) return string_failed(kAfterName);
after_name:
  if (depth == 1) {
    const size_t name_start = state.name_start;
    member = match_name({reinterpret_cast<const char*>(begin) + name_start,
                         static_cast<size_t>(p - begin) - name_start},
                        names);
  }
colon:
  if (p == end || *p != ':') {
    p = tokens::skip_whitespace<kMode>(p, end);
    if (p == end) return at_end(kColon);
    if (*p != ':') return Outcome::kInvalid;
  }
  ++p;
member_value:
  if (p == end || *p <= ' ') {
    p = tokens::skip_whitespace<kMode>(p, end);
    if (p == end) return at_end(kMemberValue);
  }
  if (depth == 1) state.member_start = static_cast<size_t>(p - begin);
  value = read_value<kMode>(p, begin, end, state, kMemberValue, kAfterMember, &cut_state, &cut_at);
  if (value == Value::kRead) goto object_next;
  goto not_read;

object_next:  // a member's value has just ended, at `p`
  if (member >= 0 && depth == 1) {
    state.found[static_cast<size_t>(member)] = {
        state.member_start, static_cast<size_t>(p - begin) - state.member_start};
    member = -1;
  }
object_after_value:
  if (p == end || (*p != ',' && *p != '}')) {
    p = tokens::skip_whitespace<kMode>(p, end);
    if (p == end) return at_end(kObjectAfterValue);
  }
  if (*p == ',') {
    ++p;
    goto member_name;
  }
  if (*p != '}') return Outcome::kInvalid;
  ++p;
  goto closed;

array_value:
  if (p == end || *p <= ' ') {
    p = tokens::skip_whitespace<kMode>(p, end);
    if (p == end) return at_end(kArrayValue);
  }
array_element:
  value = read_value<kMode>(p, begin, end, state, kArrayValue, kAfterElement, &cut_state, &cut_at);
  if (value == Value::kRead) goto array_next;
  goto not_read;

array_next:  // an element has just ended, at `p`
  if (p == end || (*p != ',' && *p != ']')) {
    p = tokens::skip_whitespace<kMode>(p, end);
    if (p == end) return at_end(kArrayNext);
  }
  if (*p == ',') {
    ++p;
    goto array_value;
  }
  if (*p != ']') return Outcome::kInvalid;
  ++p;
  goto closed;

in_string:  // going on inside a string that was cut off
  p = tokens::string_full<kMode>(p, end, &cut_at);
  if (p == nullptr) return string_failed(static_cast<AfterString>(state.after_string));
  switch (state.after_string) {
    case kAfterName:
      goto after_name;
    case kAfterMember:
      goto object_next;
    case kAfterElement:
      goto array_next;
    default:
      goto done;
  }

done:  // the value has ended, at `p`
  p = tokens::skip_whitespace<kMode>(p, end);
  if constexpr (kMode == Mode::kStream) {
    if (p == end) return suspend(kDone, p);
    if (*p != '\n') return Outcome::kInvalid;
    *line_end = static_cast<size_t>(p - begin);
    return Outcome::kValid;
  }
  return p == end ? Outcome::kValid : Outcome::kInvalid;
}

const Byte* bytes_of(std::string_view text) { return reinterpret_cast<const Byte*>(text.data()); }

std::span<const std::string_view> checked(std::span<const std::string_view> names) {
  if (names.size() > kMaxMembers) harlo_platform::fatal("a scan looks for too many members");
  for (const std::string_view name : names) {
    if (name.size() > kMaxNameBytes) harlo_platform::fatal("a scan looks for too long a name");
  }
  return names;
}

}  // namespace

bool scan_json(std::string_view text, std::span<const std::string_view> names,
               std::span<std::optional<std::string_view>> found) {
  for (auto& value : found) value.reset();
  ScanState state;
  const Byte* const begin = bytes_of(text);
  if (scan<Mode::kText>(state, checked(names), begin, begin + text.size(), nullptr) !=
      Outcome::kValid) {
    return false;
  }
  for (size_t i = 0; i < names.size(); ++i) {
    const auto [offset, length] = state.found[i];
    if (length != ScanState::kNone) found[i] = text.substr(offset, length);
  }
  return true;
}

LineScan scan_line(ScanState& state, std::span<const std::string_view> names,
                   std::string_view bytes, size_t* line_end) {
  const Byte* const begin = bytes_of(bytes);
  switch (scan<Mode::kStream>(state, checked(names), begin, begin + bytes.size(), line_end)) {
    case Outcome::kValid:
      return LineScan::kJson;
    case Outcome::kMore:
      return LineScan::kMore;
    case Outcome::kInvalid:
      break;
  }
  return LineScan::kNotJson;
}

bool finish_line(ScanState& state, std::span<const std::string_view> names, std::string_view line) {
  const Byte* const begin = bytes_of(line);
  return scan<Mode::kText>(state, checked(names), begin, begin + line.size(), nullptr) ==
         Outcome::kValid;
}

}  // namespace mcp_wire
