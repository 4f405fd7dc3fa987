#include "mcp_wire/json_grammar.h"

#include <bit>

#include "mcp_wire/json_tokens.h"

namespace mcp_wire::grammar {
namespace {

using tokens::Byte;

// The literal that starts at `token`, read up to `end`: where it ends, or
// nullptr when it is none.
[[gnu::always_inline]] inline const Byte* literal_token(const Byte* token, const Byte* end) {
  switch (*token) {
    case 't':
      return tokens::literal(token, end, "true");
    case 'f':
      return tokens::literal(token, end, "false");
    case 'n':
      return tokens::literal(token, end, "null");
    default:
      return nullptr;
  }
}

// The number or literal that starts at `token`, read up to `end`: where it
// ends, or nullptr when it is none.
inline const Byte* scalar_token(const Byte* token, const Byte* end) {
  return tokens::may_start_number(*token) ? tokens::number(token, end) : literal_token(token, end);
}

// Whether a byte from `p` to `end` ends a token.
bool token_ends_before(const Byte* p, const Byte* end) {
  for (; p != end; ++p) {
    if (tokens::kEndsToken[*p]) return true;
  }
  return false;
}

// What reading a value at an event found.
enum class Value {
  kRead,       // a string, number or literal, which ends at value_end
  kObject,     // the event is '{'
  kArray,      // the event is '['
  kStringCut,  // a string the block's events do not close
  kScalarCut,  // a number or literal that the bytes so far cut off
  kInvalid,
};

bool is_object(const GrammarState& state, int depth) {
  return (state.is_object[static_cast<size_t>(depth) / 64] >> (depth % 64) & 1) != 0;
}

void set_kind(GrammarState& state, int depth, bool object) {
  uint64_t& word = state.is_object[static_cast<size_t>(depth) / 64];
  const uint64_t bit = uint64_t{1} << (depth % 64);
  word = object ? word | bit : word & ~bit;
}

}  // namespace

// Each state of the grammar is a label; values inside objects, inside
// arrays and at the top have paths of their own, so that what follows a
// value is known without a look at the stack and each kind of place has
// branches of its own for the processor to predict. The line's own object
// (depth 1) has its own path too, the only one that marks where names and
// values start and compares names, so that the objects nested in it (most
// of a large line) pay for none of that. Every exit is a return where it
// happens: the block's events running out through pause(), which saves
// the state to go on in.
bool walk_block(GrammarState& state, std::span<const std::string_view> names,
                const LineBytes& bytes, size_t block, const blocks::BlockMasks& masks) {
  const Byte* const line = bytes.line;
  const Byte* const end = line + bytes.size;
  const Byte* const first = line + block;  // the block's first byte
  uint64_t events = masks.events;
  const Byte* event = first;  // the event in hand
  size_t value_end = 0;       // just behind the value read last
  int depth = state.depth;
  int member = state.member;

  // Takes the next event, if the block has one left.
  const auto next = [&]() __attribute__((always_inline)) {
    if (events == 0) return false;
    event = first + std::countr_zero(events);
    events &= events - 1;
    return true;
  };
  // The offset of the event in hand in the line.
  const auto at = [&]() { return static_cast<size_t>(event - line); };
  const auto pause = [&](Resume resume) {
    state.resume = resume;
    state.depth = depth;
    state.member = member;
    return true;
  };
  // The value that starts at the event in hand, tried in the order values
  // come most often: strings, numbers, containers, literals.
  const auto read_value = [&]() __attribute__((always_inline)) {
    const Byte c = *event;
    if (c == '"') {
      if (!next()) return Value::kStringCut;
      value_end = at() + 1;
      return Value::kRead;
    }
    // Anything else is read as a number or literal: one of } ] , : there
    // is neither, and ends itself, so it is no value.
    const Byte* const token = event;
    const Byte* token_end = nullptr;
    if (tokens::may_start_number(c)) {
      token_end = tokens::number(token, end);
    } else if (c == '{') {
      return Value::kObject;
    } else if (c == '[') {
      return Value::kArray;
    } else {
      token_end = literal_token(token, end);
    }
    if (token_end != nullptr && token_end != end && tokens::kEndsToken[*token_end]) {
      value_end = static_cast<size_t>(token_end - line);
      return Value::kRead;
    }
    // Otherwise the token runs to the end of the bytes, or is none.
    if (!bytes.whole &&
        (token_end == end || (token_end == nullptr && !token_ends_before(token, end)))) {
      state.token_start = at();
      return Value::kScalarCut;
    }
    if (token_end != end) return Value::kInvalid;
    value_end = bytes.size;
    return Value::kRead;
  };
  // A string or scalar cut off, to go on with later in `resume`.
  const auto cut = [&](Value value, After after) {
    state.after = after;
    return pause(value == Value::kStringCut ? kInString : kInScalar);
  };
  // Whether a state of objects that the walk goes on in is the line's own
  // object's.
  const bool in_line_object = depth == 1;

  switch (state.resume) {
    case kObjectFirst:
      if (in_line_object) goto line_object_first;
      goto object_first;
    case kMemberName:
      if (in_line_object) goto line_member_name;
      goto member_name;
    case kColon:
      if (in_line_object) goto line_colon;
      goto colon;
    case kMemberValue:
      if (in_line_object) goto line_member_value;
      goto member_value;
    case kObjectNext:
      if (in_line_object) goto line_object_next;
      goto object_next;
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
    case kInScalar:
      goto in_scalar;
    default:
      break;
  }

  if (!next()) return pause(kTopValue);
  switch (const Value value = read_value()) {
    case Value::kRead:
      goto done;
    case Value::kObject:
      goto open_line_object;
    case Value::kArray:
      goto open_array;
    case Value::kStringCut:
    case Value::kScalarCut:
      return cut(value, kAfterTop);
    case Value::kInvalid:
      return false;
  }

open_line_object:  // the line's value is an object, at depth 1
  set_kind(state, depth++, true);
line_object_first:
  if (!next()) return pause(kObjectFirst);
  if (*event == '}') {
    --depth;
    goto done;
  }
  if (*event != '"') return false;
  goto line_name;

line_member_name:  // behind a comma
  if (!next()) return pause(kMemberName);
  if (*event != '"') return false;
line_name:  // at its opening quotation mark
  state.name_start = at();
  if (!next()) return cut(Value::kStringCut, kAfterName);
  value_end = at() + 1;
line_after_name:
  member = match_name(
      {reinterpret_cast<const char*>(line) + state.name_start, value_end - state.name_start},
      names);
line_colon:
  if (!next()) return pause(kColon);
  if (*event != ':') return false;
line_member_value:
  if (!next()) return pause(kMemberValue);
  state.member_start = at();
  switch (const Value value = read_value()) {
    case Value::kRead:
      goto line_member_read;
    case Value::kObject:
      goto open_object;
    case Value::kArray:
      goto open_array;
    case Value::kStringCut:
    case Value::kScalarCut:
      return cut(value, kAfterMember);
    case Value::kInvalid:
      return false;
  }

line_member_read:  // a member's value has just ended, at value_end
  if (member >= 0) {
    state.found[static_cast<size_t>(member)] = {state.member_start, value_end - state.member_start};
    member = -1;
  }
line_object_next:
  if (!next()) return pause(kObjectNext);
  if (*event == ',') goto line_member_name;
  if (*event != '}') return false;
  --depth;
  goto done;

open_object:  // an object inside the line's value
  if (depth == kMaxNesting) return false;
  set_kind(state, depth++, true);
object_first:
  if (!next()) return pause(kObjectFirst);
  if (*event == '}') goto closed;
  if (*event != '"') return false;
  goto name;

member_name:  // behind a comma
  if (!next()) return pause(kMemberName);
  if (*event != '"') return false;
name:  // at its opening quotation mark
  if (!next()) return cut(Value::kStringCut, kAfterName);
colon:
  if (!next()) return pause(kColon);
  if (*event != ':') return false;
member_value:
  if (!next()) return pause(kMemberValue);
  switch (const Value value = read_value()) {
    case Value::kRead:
      goto object_next;
    case Value::kObject:
      goto open_object;
    case Value::kArray:
      goto open_array;
    case Value::kStringCut:
    case Value::kScalarCut:
      return cut(value, kAfterMember);
    case Value::kInvalid:
      return false;
  }

object_next:  // a member's value has just ended
  if (!next()) return pause(kObjectNext);
  if (*event == ',') goto member_name;
  if (*event != '}') return false;
  goto closed;

open_array:
  if (depth == kMaxNesting) return false;
  set_kind(state, depth++, false);
array_first:
  if (!next()) return pause(kArrayFirst);
  if (*event == ']') goto closed;
  goto element;

array_value:  // behind a comma
  if (!next()) return pause(kArrayValue);
element:
  switch (const Value value = read_value()) {
    case Value::kRead:
      goto array_next;
    case Value::kObject:
      goto open_object;
    case Value::kArray:
      goto open_array;
    case Value::kStringCut:
    case Value::kScalarCut:
      return cut(value, kAfterElement);
    case Value::kInvalid:
      return false;
  }

array_next:  // an element has just ended
  if (!next()) return pause(kArrayNext);
  if (*event == ',') goto array_value;
  if (*event != ']') return false;
closed:  // the container whose last character is the event in hand has ended
  --depth;
  if (depth == 0) goto done;
  if (!is_object(state, depth - 1)) goto array_next;
  if (depth == 1) {
    value_end = at() + 1;
    goto line_member_read;
  }
  goto object_next;

done:  // the line's value has ended: no event may follow
  if (!next()) return pause(kDone);
  return false;

in_string:  // the next event closes the string
  if (!next()) return pause(kInString);
  value_end = at() + 1;
  goto after_cut;

in_scalar :  // the scalar ends at the first byte that is not its own
{
  const uint64_t ends = ~masks.scalar & masks.line;
  if (ends == 0) return pause(kInScalar);
  value_end = block + static_cast<size_t>(std::countr_zero(ends));
  if (scalar_token(line + state.token_start, end) != line + value_end) return false;
}
after_cut:
  switch (state.after) {
    case kAfterName:
      if (in_line_object) goto line_after_name;
      goto colon;
    case kAfterMember:
      if (in_line_object) goto line_member_read;
      goto object_next;
    case kAfterElement:
      goto array_next;
    default:
      goto done;
  }
}

bool walk_end(GrammarState& state, const unsigned char* line, size_t end) {
  if (state.resume == kInScalar) {
    if (scalar_token(line + state.token_start, line + end) != line + end) return false;
    return state.after == kAfterTop;
  }
  return state.resume == kDone;
}

}  // namespace mcp_wire::grammar
