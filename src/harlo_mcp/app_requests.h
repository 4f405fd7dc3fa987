// The requests an app sends the client, and where the client's answers go:
// an answer reaches only the request it answers, across app restarts too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "harlo_mcp/pending_ids.h"
#include "mcp_wire/json.h"

namespace harlo_mcp {

// An app numbers its requests to the client on its own, and an app started
// anew numbers them from the start again: ids alone cannot tell a late
// answer to a departed app's question from the answer to the new app's
// question with the same id. So:
//
// - The ids of the current app's requests that the client has not answered
//   are open; an answer with an open id goes to the app, and nothing else
//   does.
// - When the link drops, its open ids are owed to a departed app. A client
//   answer with an owed id is dropped, and the id forgotten. At most
//   kMaxOwedIds are kept, the oldest forgotten first.
// - An app request whose id equals an owed id, or an id the bridge has
//   given a request in flight, reaches the client under an id of the
//   bridge's own, "harlo-mcp-<n>", that equals no open and no owed id; the
//   client's answer to it goes back to the app under the app's own id.
//
// Only those ids' bytes are rewritten; every other line, and every other
// byte, passes as it came.
class AppRequests {
 public:
  static constexpr size_t kMaxOwedIds = 1024;

  // The app sent a request with `id`, as `line`. Nothing: the client sees
  // the line as it is. Otherwise the line to relay in its place, with an id
  // of the bridge's own.
  std::optional<std::string> open(const mcp_wire::Json& id, std::string_view line);

  // Where a client answer goes.
  struct Answer {
    bool to_app = false;
    // For an answer to a request the client saw under the bridge's id: the
    // line to send in its place, with the app's own id.
    std::optional<std::string> renamed_line;
  };
  // The client answered with `id` (nothing: an id that cannot be held) in
  // `line`: to the app when it answers an open request, which it closes;
  // dropped otherwise, forgetting an owed id it matches.
  Answer answer(const std::optional<mcp_wire::Json>& id, std::string_view line);

  // The link dropped: every open request is owed from now on.
  void link_dropped();

  size_t open_count() const { return open_.size(); }
  size_t owed_count() const { return owed_.size(); }

  // As PendingIds: whether the sets hold room a burst grew, and giving it
  // back.
  bool holds_spare_memory() const;
  void give_back_memory();

 private:
  // An id no open or owed id equals, as JSON text.
  std::string unused_bridge_id();

  PendingIds open_;  // as the client sees them
  PendingIds owed_;
  // The open requests the client sees under the bridge's ids: that id's
  // string to the bytes of the app's own id.
  std::unordered_map<std::string, std::string> renamed_;
  uint64_t next_bridge_id_ = 1;
};

}  // namespace harlo_mcp
