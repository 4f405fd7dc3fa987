// Stage two of the scanner: JSON's grammar, walked over the events stage
// one found in a block (json_blocks.h) rather than over every byte. An
// event is a structural character outside strings, a quotation mark that
// opens or closes a string, or the first byte of a number or literal;
// whitespace and the inside of strings have none, so a block wholly inside
// a string costs the walk nothing. Numbers and literals are read where
// they stand (json_tokens.h). The walk also finds the top-level members
// looked for.
//
// The walk stops at the end of a block's events and goes on with the next
// block's, in the state it saved. Its states, and what each saves beside
// the depth, the kind of each open container and the member being read:
//
//   state          where the walk is                 waits for          saves too
//   -------------  --------------------------------  -----------------  -------------------
//   kTopValue      before the line's value           a value
//   kObjectFirst   after '{'                         '"' (name) or '}'
//   kMemberName    after ',' in an object            '"' (name)
//   kColon         after a member's name             ':'
//   kMemberValue   after ':'                         a value
//   kObjectNext    after a member's value            ',' or '}'
//   kArrayFirst    after '['                         a value or ']'
//   kArrayValue    after ',' in an array             a value
//   kArrayNext     after an element                  ',' or ']'
//   kDone          after the line's value            nothing more
//   kInString      inside a string                   its closing '"'    after; name_start
//                                                                       for a name
//   kInScalar      inside a number or literal that   the first byte     after, token_start
//                  the bytes read so far cut off     that is not its
//
// `after` says what follows the string or scalar: a member name, a
// member's value, an element, or the line's value. A top-level member's
// name starts at name_start and its value at member_start; found holds
// the members found so far. A number cut off is read once, whole, when the
// byte that ends it has arrived: however many reads it spans, each of its
// bytes passes stage one once and the number reader once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "mcp_wire/json_blocks.h"
#include "mcp_wire/json_limits.h"
#include "mcp_wire/member_name.h"

namespace mcp_wire::grammar {

enum Resume : uint8_t {
  kTopValue,
  kObjectFirst,
  kMemberName,
  kColon,
  kMemberValue,
  kObjectNext,
  kArrayFirst,
  kArrayValue,
  kArrayNext,
  kDone,
  kInString,
  kInScalar,
};

// What follows a string or scalar that was cut off.
enum After : uint8_t { kAfterName, kAfterMember, kAfterElement, kAfterTop };

// Where the walk of a line stands, as offsets from the line's first byte.
struct GrammarState {
  // Found members as (offset, length); the length is kNone when not found.
  static constexpr size_t kNone = ~size_t{0};

  uint8_t resume = kTopValue;
  uint8_t after = kAfterTop;
  int depth = 0;    // open containers
  int member = -1;  // which name the top-level member being read has, or -1
  size_t name_start = 0;
  size_t member_start = 0;
  size_t token_start = 0;
  std::array<std::array<size_t, 2>, kMaxMembers> found = fresh_found();
  std::array<uint64_t, 2> is_object{};  // one bit per open container

 private:
  static constexpr std::array<std::array<size_t, 2>, kMaxMembers> fresh_found() {
    std::array<std::array<size_t, 2>, kMaxMembers> found{};
    for (auto& member : found) member = {0, kNone};
    return found;
  }
};
static_assert(kMaxNesting <= 128, "is_object holds 128 bits");

// The bytes a walk reads: the line from its first byte, `size` of them,
// and whether they are all of it (`whole`) or more may follow.
struct LineBytes {
  const unsigned char* line;
  size_t size;
  bool whole;
};

// Walks the events of the block at offset `block` of the line, from where
// `state` stands, and saves where it stops. False when the grammar rejects
// the line, whatever follows.
bool walk_block(GrammarState& state, std::span<const std::string_view> names,
                const LineBytes& bytes, size_t block, const blocks::BlockMasks& masks);

// Whether the grammar accepts the line, which ends at `end` (its LF, or
// the end of its bytes), the walk having taken every event before it.
bool walk_end(GrammarState& state, const unsigned char* line, size_t end);

}  // namespace mcp_wire::grammar
