/*
 * Routes ids between app requests and client answers using two PendingIds sets and a map of
 * renames. open records the app's id as open unless it collides with an owed id or a bridge id in
 * flight; in that case it swaps in a fresh bridge id and keeps the app's original id bytes. answer
 * closes an open id and puts those bytes back.
 */
#include "harlo_mcp/app_requests.h"

#include <utility>

#include "harlo_mcp/classify.h"

namespace harlo_mcp {
namespace {

constexpr std::string_view kBridgeIdPrefix = "harlo-mcp-";

}  // namespace

std::optional<std::string> AppRequests::open(const mcp_wire::Json& id, std::string_view line) {
  const bool taken =
      owed_.contains(id) || (id.is_string() && renamed_.contains(id.get_ref<const std::string&>()));
  if (!taken) {
    open_.add(id);
    return std::nullopt;
  }
  std::string bridge_id = unused_bridge_id();
  std::string renamed_line = with_id(line, bridge_id);
  // The JSON text is "\"harlo-mcp-1\"". Dropping its first and last byte leaves the string itself,
  // since the prefix and digits need no escaping.
  mcp_wire::Json shown = bridge_id.substr(1, bridge_id.size() - 2);  // the string's text
  // The app's own bytes are stored, not the parsed id, so an id written "-0" goes back as -0.
  renamed_.emplace(shown.get_ref<const std::string&>(), std::string(id_bytes(line)));
  open_.add(std::move(shown));
  return renamed_line;
}

AppRequests::Answer AppRequests::answer(const std::optional<mcp_wire::Json>& id,
                                        std::string_view line) {
  if (!id) return {};
  if (open_.remove_one(*id)) {
    Answer answer{.to_app = true, .renamed_line = std::nullopt};
    if (id->is_string()) {
      const auto renamed = renamed_.find(id->get_ref<const std::string&>());
      if (renamed != renamed_.end()) {
        answer.renamed_line = with_id(line, renamed->second);
        renamed_.erase(renamed);
      }
    }
    return answer;
  }
  // Forgetting a matching owed id lets a later app use it again without a rename.
  owed_.remove_one(*id);
  return {};
}

void AppRequests::link_dropped() {
  for (mcp_wire::Json& id : open_.take_all()) {
    owed_.add(std::move(id));
    if (owed_.size() > kMaxOwedIds) owed_.remove_oldest();
  }
  // The renamed ids are owed now, so any answer to them is dropped and their map entries are no
  // longer needed.
  renamed_ = {};
}

std::string AppRequests::unused_bridge_id() {
  // Skips any counter value an app already uses as an open or owed id, such as "harlo-mcp-2".
  for (;;) {
    const mcp_wire::Json candidate =
        std::string(kBridgeIdPrefix) + std::to_string(next_bridge_id_++);
    if (!open_.contains(candidate) && !owed_.contains(candidate)) {
      return mcp_wire::write_json(candidate);
    }
  }
}

bool AppRequests::holds_spare_memory() const {
  return open_.holds_spare_memory() || owed_.holds_spare_memory();
}

void AppRequests::give_back_memory() {
  open_.give_back_memory();
  owed_.give_back_memory();
}

}  // namespace harlo_mcp
