/*
 * Finds a request's progress token by scanning three nested members in turn, each scan reading
 * only the text the previous one found. Builds the notification line by assembling a Json object
 * and writing it compactly.
 */
#include "harlo_mcp/progress.h"

#include <array>

#include "mcp_wire/json_scan.h"

namespace harlo_mcp {
namespace {

// The top-level member `name` of the JSON text `object`, as a view into it;
// nothing when `object` is not an object or has no such member.
std::optional<std::string_view> member(std::string_view object, std::string_view name) {
  const std::array<std::string_view, 1> names = {name};
  std::array<std::optional<std::string_view>, 1> found;
  // found starts as nullopt, so an absent member stays nothing. A failed scan gives nothing as
  // well.
  if (!mcp_wire::scan_json(object, names, found)) return std::nullopt;
  return found[0];
}

}  // namespace

std::optional<mcp_wire::Json> progress_token(std::string_view request_line) {
  const std::optional<std::string_view> params = member(request_line, "params");
  if (!params) return std::nullopt;
  const std::optional<std::string_view> meta = member(*params, "_meta");
  if (!meta) return std::nullopt;
  const std::optional<std::string_view> token_text = member(*meta, "progressToken");
  if (!token_text) return std::nullopt;
  std::optional<mcp_wire::Json> token = mcp_wire::read_json(*token_text);
  // A float such as 1.5, null, or an object is refused even though it parses.
  if (!token || !(token->is_string() || token->is_number_integer())) return std::nullopt;
  return token;
}

std::string progress_notification(const mcp_wire::Json& token, uint64_t progress, uint64_t total,
                                  std::string_view message) {
  // The byte-for-byte test expects the members in this order: progressToken, progress, total,
  // message.
  mcp_wire::Json params = mcp_wire::Json::object();
  params["progressToken"] = token;
  params["progress"] = progress;
  params["total"] = total;
  params["message"] = std::string(message);
  mcp_wire::Json notification = mcp_wire::Json::object();
  notification["jsonrpc"] = "2.0";
  notification["method"] = "notifications/progress";
  notification["params"] = std::move(params);
  return mcp_wire::write_json(notification);
}

}  // namespace harlo_mcp
