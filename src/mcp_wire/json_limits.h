// Limits of the JSON the bridge reads, shared by the reader of values
// (json.h) and the scanner of relayed lines (json_scan.h).
#pragma once

namespace mcp_wire {

// Deepest nesting of arrays and objects that a readable text may have.
inline constexpr int kMaxNesting = 127;

}  // namespace mcp_wire
