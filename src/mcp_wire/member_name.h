// Which of the member names a scan looks for a name in a line is: the
// name is compared as the text its escapes stand for.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace mcp_wire {

// The most member names one scan looks for, and the longest such name.
inline constexpr size_t kMaxMembers = 4;
inline constexpr size_t kMaxNameBytes = 64;

// Which of `names` the member name `raw` (with its quotation marks, a
// string the grammar accepts) is, or -1. A name with escapes is compared
// as the text they stand for, decoded on the stack: one longer than
// kMaxNameBytes is none of `names`, and so is one with an escape of a lone
// surrogate. Never allocates.
int match_name(std::string_view raw, std::span<const std::string_view> names);

}  // namespace mcp_wire
