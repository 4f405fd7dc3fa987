// Progress the bridge reports itself, as MCP's notifications/progress, while
// a tool call waits for Harlo to start: the one long wait a user meets.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mcp_wire/json.h"

namespace harlo_mcp {

// What each notification says while Harlo starts.
inline constexpr std::string_view kStartingHarloMessage = "Starting Harlo\u2026";

// The token under which a request asks for progress, its
// params._meta.progressToken: a string or an integer. Nothing when the
// request asks for none, or names a token of another type. Reads only the
// members on the way to it, so that whatever else the request holds (a
// lone surrogate escape in its arguments, say) does not matter.
std::optional<mcp_wire::Json> progress_token(std::string_view request_line);

// {"jsonrpc":"2.0","method":"notifications/progress","params":
// {"progressToken":<token>,"progress":<progress>,"total":<total>,
// "message":<message>}} as one compact line without terminator.
std::string progress_notification(const mcp_wire::Json& token, uint64_t progress, uint64_t total,
                                  std::string_view message);

}  // namespace harlo_mcp
