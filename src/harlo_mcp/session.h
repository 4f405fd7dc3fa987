// One session: the whole life of a bridge with one AI client. Relays lines
// between the client (standard input and output) and the desktop app,
// connecting lazily, and answers what the app cannot.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "harlo_mcp/app_requests.h"
#include "harlo_mcp/classify.h"
#include "harlo_mcp/clock.h"
#include "harlo_mcp/host.h"
#include "harlo_mcp/link.h"
#include "harlo_mcp/offline.h"
#include "harlo_mcp_protocol/line_reader.h"
#include "platform/platform.h"

namespace harlo_mcp {

struct SessionConfig {
  // Where the app listens; nothing means the app can never be reached.
  std::optional<std::string> socket_path;
  LinkTimeouts timeouts;
  // After starting the app for a tool call: the pause before each renewed
  // connection attempt, and how many attempts at most. Together they make
  // the window in which the app may come up (20 s); every attempt starts
  // and waits for its handshake reply within it, so the whole start ends
  // by the window's end plus one replay wait (timeouts.replay) at most.
  std::chrono::milliseconds launch_pause{250};
  int launch_attempts = 80;
  // Where the app's preferences are; asked each time a tool call may start
  // the app. Nothing means MCP counts as switched off.
  std::function<std::optional<std::string>()> preferences_file;
};

class Session {
 public:
  // Reads the client's lines from `input_fd` and writes to `output_fd`;
  // neither is owned. `host` starts the app and `clock` keeps the time;
  // both must outlive the session.
  Session(int input_fd, int output_fd, const Host& host, Clock& clock, SessionConfig config);

  // Runs until standard input ends, a read of it fails (a line that is not
  // UTF-8 included) or a write to standard output fails. Every one of
  // these is a normal end; a link still open is then closed without any
  // further reply. Blocks throughout: waiting for input, writing to a
  // reader that does not read, and while a line connects to the app
  // (connect_link, and the start of the app for a tool call).
  void run();

 private:
  enum class Flow { kGoOn, kEnd };

  // One line from the client, with what classifying it found and where it
  // stands on its way to the app.
  struct ClientLine {
    ClientLine(std::string_view line, Incoming incoming)
        : line(line), incoming(std::move(incoming)) {}

    // In input_'s buffer (valid until input_ reads), or in `renamed`: a
    // line's element in client_lines_ (a deque) never moves while queued.
    std::string_view line;
    Incoming incoming;
    // Where the line goes while there is a link: decided once, when it
    // first meets one, since deciding closes the app request an answer
    // answers. Back to undecided when the link drops before it is sent.
    enum class Route { kUndecided, kToApp, kDropped };
    Route route = Route::kUndecided;
    // An answer that goes to the app under the app's own id.
    std::string renamed;
    // A request on its way to the app: where its id stands in the link's
    // pending list, from before its first byte is sent.
    std::optional<PendingIds::Mark> pending_mark;
  };

  // Waits for the sources in `watches` with no limit, as Clock::wait does,
  // giving back the spare memory of the readers and id sets once the
  // session has been idle (spare_memory::kIdleBeforeGivingBack).
  int wait_for_input(std::span<harlo_platform::Watch> watches);
  bool holds_spare_memory() const;
  void give_back_memory();

  // Handles every complete line the client has sent, reading once first
  // when none is in hand: takes them all into client_lines_, then handles
  // the queue's front until it is empty.
  Flow take_client_lines();
  // Queues the complete lines in hand, reading once first into an empty
  // queue when none is; says what the input had after them (kNeedMore:
  // nothing yet; kEnd or kError: the session ends once they are handled).
  harlo_mcp_protocol::ipc::LineReader::Next queue_lines_in_hand();
  // Decides, once, where a line goes while there is a link: every line
  // goes to the app but an answer to no request of this app, which is
  // dropped. An answer that goes closes the request it answers.
  ClientLine::Route route(ClientLine& client_line);
  // Takes the front line off the queue, keeping it as an opening line to
  // replay if it is one: the stored lines are those before the next line.
  void pop_client_line();
  void remember_opening_line(const ClientLine& client_line);
  // The front line, with no link: a request, or an unreadable line,
  // connects (and stays at the front, to be sent) or is answered (or
  // dropped); notifications and answers are dropped.
  Flow handle_without_app();
  // With a link: sends the lines at the front of the queue that go to the
  // app in one write (or drops the front line when it does not go),
  // relaying the app's lines to the client while the app takes no bytes.
  // When the write fails, the link is dropped (the app's last lines
  // relayed, the pending requests answered) and the lines behind the
  // failed one stay at the front, undecided, to be handled as lines that
  // found no link.
  Flow send_to_app();
  // Puts the lines at the front that were to go out in a failed write back
  // to undecided, withdrawing their requests from the pending ids.
  void withdraw_unsent_lines();
  class RelayWhileSending;

  enum class AppLines {
    kNoneYet,     // the socket had nothing to read
    kRelayed,     // every complete line in hand went to the client
    kLinkDown,    // and then the app's stream ended or failed
    kClientGone,  // writing to the client failed
  };
  // Reads once from the app when no complete line is in hand, then relays
  // every complete line in hand in one write.
  AppLines relay_from_app();
  // Relays the app's lines in hand and those that have already arrived,
  // without waiting: until the socket has nothing more, or ends.
  AppLines relay_what_the_app_sent();
  // What the session does next after relaying: goes on, drops the link
  // (answering its pending requests) or ends.
  Flow after_relaying(AppLines outcome);
  // Discards the link and answers each request still pending on it with
  // the closed-connection error; the app's open requests become owed.
  Flow drop_link_and_answer_pending();
  Flow write_out(std::string_view line);

  // Tries to reach the app for a client line that found no link.
  ConnectOutcome connect_for(const ClientLine& client_line);
  // A tool call that found the app not running: start it if MCP is on,
  // then wait for it to come up, telling the client how the wait goes when
  // the call asked for progress under `progress_token`. Never ends in
  // NotRunning.
  ConnectOutcome start_app_and_wait(const std::optional<Json>& progress_token);
  class StartProgress;
  // Connects, replaying the stored opening lines, with the handshake reply
  // awaited until `until` at the latest.
  ConnectOutcome connect_with_replay(std::optional<Clock::TimePoint> until = std::nullopt);
  // The answer to a request that cannot reach the app.
  std::string unreachable_answer(const ClientLine& client_line, OfflineReason reason);

  // Picks one of two ready sources at random, so neither starves the other.
  bool coin_flip();

  int output_fd_;
  const Host& host_;
  Clock& clock_;
  SessionConfig config_;
  harlo_mcp_protocol::ipc::LineReader input_;
  // A client line was not UTF-8: the input counts as failed from there on.
  bool input_unreadable_ = false;
  std::optional<Link> link_;
  // The app's requests to the client, across links: where answers go.
  AppRequests app_requests_;
  // The client's lines taken from input_ and not handled yet, in order.
  // input_ reads only while it is empty, so its views stay valid.
  std::deque<ClientLine> client_lines_;
  // The lines of one write to the app (views of client_lines_' lines).
  std::vector<std::string_view> to_app_;
  // App lines for the client, gathered for one write, and the app requests
  // among them renamed for the client, which those views point into.
  std::vector<std::string_view> to_client_;
  std::deque<std::string> renamed_for_client_;
  // The opening lines a new link replays.
  std::optional<StoredInitialize> initialize_;
  std::optional<std::string> initialized_line_;
  offline::OfflineMemory offline_memory_;
  // A dropped link held a burst (a long line, many requests in flight):
  // the heap's free memory is given back once the session is idle.
  bool spare_heap_ = false;
  uint64_t random_state_;
};

}  // namespace harlo_mcp
