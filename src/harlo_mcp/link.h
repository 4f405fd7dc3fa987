// The bridge's connection to the desktop app: connecting, the handshake,
// and the replay of the client's opening messages on a new connection.
#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "harlo_mcp/classify.h"
#include "harlo_mcp/clock.h"
#include "harlo_mcp/error_reply.h"
#include "harlo_mcp/pending_ids.h"
#include "harlo_mcp/write_line.h"
#include "harlo_mcp_protocol/line_reader.h"
#include "platform/unique_fd.h"

namespace harlo_mcp {

// One connection to the app: the socket, its line reader, and the ids of
// the requests forwarded on it that the app has not answered yet. Dropping
// the Link closes the socket.
class Link {
 public:
  explicit Link(harlo_platform::UniqueFd socket);
  Link(Link&&) = default;
  Link& operator=(Link&&) = default;

  int fd() const { return socket_.get(); }
  harlo_mcp_protocol::ipc::LineReader& reader() { return reader_; }
  // Client requests awaiting the app's answer.
  PendingIds& pending() { return pending_; }

  // Whether the reader or the id set hold memory grown for a burst (a long
  // line, many requests in flight) that they no longer need; and giving it
  // back, which the session does once it is idle.
  bool holds_spare_memory() const {
    return reader_.holds_spare_memory() || pending_.holds_spare_memory();
  }
  void give_back_memory() {
    reader_.give_back_memory();
    pending_.give_back_memory();
  }

  // Sends `lines`, each with a line feed, sharing writes, and waits for the
  // app to take them as `wait` says (write_lines). Returns how many were
  // sent completely: all of them, or fewer when a write failed or the wait
  // ended. Reads nothing from the app itself: whatever it reads meanwhile
  // is up to `wait.meanwhile`.
  size_t send_lines(std::span<const std::string_view> lines, const WriteWait& wait = {});
  bool send_line(std::string_view line, const WriteWait& wait = {}) {
    return send_lines(std::span(&line, 1), wait) == 1;
  }

 private:
  harlo_platform::UniqueFd socket_;
  harlo_mcp_protocol::ipc::LineReader reader_;
  PendingIds pending_;
};

// How long connect_link waits for the app.
struct LinkTimeouts {
  // For the handshake reply: an app that accepts and never answers must
  // not hang the client. Expiry counts as not running.
  std::chrono::milliseconds handshake{10'000};
  // For the answer to a replayed initialize, from when it was sent.
  std::chrono::milliseconds replay{10'000};
};

// The client's initialize request as the session keeps it for replays: the
// line as it came, and the id it was classified with.
struct StoredInitialize {
  std::string line;
  Json id;
};

using ConnectOutcome = std::variant<Link, OfflineReason>;

// While the replay awaits its answer, every line but the answer is skipped:
// a line longer than this is read on and dropped as it comes, never held
// whole. An answer to initialize takes a few KiB.
inline constexpr size_t kMaxSkippedLineBytes = size_t{1} << 20;

// Connects to the app's socket at `socket_path`, makes sure the listener
// runs as the bridge's own user (anyone else is not the app), sends the
// handshake and judges the reply. Connecting, the handshake and, when
// `initialize` is given, the write of its line all end by
// `handshake_deadline`: a listener whose queue is full, or that accepts
// and never answers or never reads, counts as not running then. After
// that write it waits up to `replay_timeout` for the app's answer to the
// replayed initialize, which is swallowed (the client had its answer long
// ago), skipping every other line meanwhile however fast they come, and
// holding no more than kMaxSkippedLineBytes of any one line; then
// sends `initialized_line` if given, within that same wait. Without
// `initialize`, `initialized_line` is not sent. Outcomes: a ready Link, or
// NotRunning, BridgeOutdated or AppOutdated. Blocks until one of these is
// known: at most until `handshake_deadline` plus `replay_timeout`. What
// the app sends after its answer stays in the Link's reader for the
// session.
ConnectOutcome connect_link(const std::optional<std::string>& socket_path,
                            const StoredInitialize* initialize, const std::string* initialized_line,
                            Clock::TimePoint handshake_deadline,
                            std::chrono::milliseconds replay_timeout, Clock& clock);

}  // namespace harlo_mcp
