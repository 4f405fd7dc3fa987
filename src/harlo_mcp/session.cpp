#include "harlo_mcp/session.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "harlo_mcp/error_reply.h"
#include "harlo_mcp/write_line.h"
#include "harlo_mcp_protocol/prefs.h"

namespace harlo_mcp {
namespace {

using harlo_mcp_protocol::ipc::LineReader;

bool is_request(const Incoming& incoming, std::string_view method) {
  const auto* request = std::get_if<Request>(&incoming);
  return request != nullptr && request->method == method;
}

bool is_notification(const Incoming& incoming, std::string_view method) {
  const auto* notification = std::get_if<Notification>(&incoming);
  return notification != nullptr && notification->method == method;
}

bool is_not_running(const ConnectOutcome& outcome) {
  const auto* reason = std::get_if<OfflineReason>(&outcome);
  return reason != nullptr && *reason == OfflineReason::NotRunning;
}

}  // namespace

Session::Session(int input_fd, int output_fd, const Host& host, Clock& clock, SessionConfig config)
    : output_fd_(output_fd),
      host_(host),
      clock_(clock),
      config_(std::move(config)),
      input_(input_fd, kEnvelopeMembers),
      random_state_(
          static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
          (static_cast<uint64_t>(getpid()) << 32) ^ 0x9e3779b97f4a7c15ull) {}

bool Session::coin_flip() {
  // xorshift64: plenty for choosing between two sources.
  random_state_ ^= random_state_ << 13;
  random_state_ ^= random_state_ >> 7;
  random_state_ ^= random_state_ << 17;
  return (random_state_ & 1) != 0;
}

void Session::run() {
  for (;;) {
    bool input_ready = input_.ready();
    bool link_ready = link_ && link_->reader().ready();
    if (!input_ready && !link_ready) {
      harlo_platform::Watch watches[2] = {{.fd = input_.fd(), .want_read = true},
                                          {.fd = link_ ? link_->fd() : -1, .want_read = true}};
      if (wait_for_input(std::span(watches, link_ ? 2 : 1)) < 0) {
        return;  // cannot wait on standard input: nothing more can come
      }
      input_ready = watches[0].readable;
      link_ready = link_ && watches[1].readable;
      if (!input_ready && !link_ready) continue;
    }
    const bool take_input = input_ready && (!link_ready || coin_flip());
    if ((take_input ? take_client_lines() : take_app_lines()) == Flow::kEnd) return;
  }
}

int Session::wait_for_input(std::span<harlo_platform::Watch> watches) {
  const bool holds_spare =
      input_.holds_spare_memory() || spare_heap_ || (link_ && link_->holds_spare_memory());
  if (holds_spare) {
    // A buffer grown for a long line, or the room of a burst of requests,
    // is kept while they keep coming, and given back once the session has
    // been idle for a while.
    const int ready = clock_.wait(watches, clock_.now() + kSpareMemoryHold);
    if (ready != 0) return ready;
    input_.give_back_memory();
    if (link_) link_->give_back_memory();
    if (std::exchange(spare_heap_, false)) harlo_platform::release_free_memory();
  }
  return clock_.wait(watches, std::nullopt);
}

Session::Flow Session::take_client_lines() {
  const LineReader::Next last = queue_lines_in_hand();
  while (!client_lines_.empty()) {
    const Flow flow =
        link_ && goes_to_app(client_lines_.front()) ? send_to_app() : handle_without_app();
    if (flow == Flow::kEnd) return Flow::kEnd;
  }
  // A line that was not UTF-8 is a read error: the session ends once the
  // lines before it are handled, and nothing after it is taken.
  return last == LineReader::Next::kNeedMore ? Flow::kGoOn : Flow::kEnd;
}

LineReader::Next Session::queue_lines_in_hand() {
  bool may_read = true;
  for (;;) {
    if (input_unreadable_) return LineReader::Next::kError;
    std::string_view line;
    const LineReader::Next next = input_.next(line);
    if (next == LineReader::Next::kLine) {
      std::optional<Incoming> incoming = classify_line(input_.scanned());
      if (!incoming) {
        input_unreadable_ = true;  // not UTF-8
        continue;
      }
      client_lines_.push_back({line, std::move(*incoming), std::nullopt});
      continue;
    }
    // A read would move the lines already queued: only into an empty queue.
    if (next == LineReader::Next::kNeedMore && may_read && client_lines_.empty()) {
      may_read = false;
      if (input_.fill() != LineReader::Fill::kWouldBlock) continue;
    }
    return next;
  }
}

Session::Flow Session::take_app_lines() {
  LineReader& reader = link_->reader();
  if (!reader.ready() && reader.fill() == LineReader::Fill::kWouldBlock) return Flow::kGoOn;
  switch (relay_app_lines()) {
    case AppLines::kRelayed:
      return Flow::kGoOn;
    case AppLines::kLinkDown:
      return drop_link_and_answer_pending();
    case AppLines::kClientGone:
      return Flow::kEnd;
  }
  return Flow::kEnd;
}

Session::AppLines Session::relay_app_lines() {
  LineReader& reader = link_->reader();
  to_client_.clear();
  AppLines status = AppLines::kRelayed;
  for (;;) {
    std::string_view line;
    const LineReader::Next next = reader.next(line);
    if (next == LineReader::Next::kLine) {
      if (const std::optional<Incoming> incoming = classify_line(reader.scanned())) {
        if (const auto* response = std::get_if<Response>(&*incoming)) {
          link_->pending().remove(response->id);
        } else if (const auto* request = std::get_if<Request>(&*incoming)) {
          link_->app_requests().add(request->id);
        }
        to_client_.push_back(line);
        continue;
      }
      status = AppLines::kLinkDown;  // not UTF-8: a read error
    } else if (next != LineReader::Next::kNeedMore) {
      status = AppLines::kLinkDown;
    }
    break;
  }
  if (write_lines(output_fd_, to_client_) != to_client_.size()) return AppLines::kClientGone;
  return status;
}

bool Session::goes_to_app(const ClientLine& client_line) {
  if (const auto* response = std::get_if<Response>(&client_line.incoming)) {
    // An answer goes only to the app that asked: an app that has gone away
    // and come back numbers its requests anew, and would take an answer
    // meant for its former self as the answer to a request of its own.
    return link_->app_requests().remove_one(response->id);
  }
  return true;
}

void Session::remember_opening_line(const ClientLine& client_line) {
  const Incoming& incoming = client_line.incoming;
  if (is_request(incoming, "initialize")) {
    initialize_ = StoredInitialize{std::string(client_line.line), std::get<Request>(incoming).id};
  } else if (is_notification(incoming, "notifications/initialized")) {
    initialized_line_.emplace(client_line.line);
  }
}

Session::ClientLine Session::pop_client_line() {
  ClientLine client_line = std::move(client_lines_.front());
  client_lines_.pop_front();
  remember_opening_line(client_line);
  return client_line;
}

Session::Flow Session::handle_without_app() {
  const Incoming& incoming = client_lines_.front().incoming;
  // Notifications, and answers the app did not ask for, are dropped; no
  // answer makes a connection.
  const bool dropped = std::holds_alternative<Notification>(incoming) ||
                       std::holds_alternative<Response>(incoming) || link_.has_value();
  if (dropped) {
    pop_client_line();
    return Flow::kGoOn;
  }
  ConnectOutcome outcome = connect_for(incoming);
  if (auto* link = std::get_if<Link>(&outcome)) {
    link_.emplace(std::move(*link));
    return Flow::kGoOn;  // the line goes out on the new link
  }
  const ClientLine client_line = pop_client_line();
  if (!std::holds_alternative<Request>(client_line.incoming)) {
    return Flow::kGoOn;  // unreadable lines: dropped
  }
  return write_out(unreachable_answer(client_line, std::get<OfflineReason>(outcome)));
}

ConnectOutcome Session::connect_for(const Incoming& incoming) {
  if (is_request(incoming, "initialize")) {
    return connect_link(config_.socket_path, nullptr, nullptr,
                        clock_.now() + config_.timeouts.handshake, config_.timeouts.replay, clock_);
  }
  ConnectOutcome outcome = connect_with_replay();
  if (is_request(incoming, "tools/call") && is_not_running(outcome)) return start_app_and_wait();
  return outcome;
}

ConnectOutcome Session::connect_with_replay(std::optional<Clock::TimePoint> until) {
  Clock::TimePoint handshake_deadline = clock_.now() + config_.timeouts.handshake;
  if (until) handshake_deadline = std::min(handshake_deadline, *until);
  return connect_link(config_.socket_path, initialize_ ? &*initialize_ : nullptr,
                      initialized_line_ ? &*initialized_line_ : nullptr, handshake_deadline,
                      config_.timeouts.replay, clock_);
}

ConnectOutcome Session::start_app_and_wait() {
  const auto preferences = config_.preferences_file ? config_.preferences_file() : std::nullopt;
  if (!preferences || !harlo_mcp_protocol::prefs::mcp_enabled(*preferences)) {
    return OfflineReason::Disabled;
  }
  if (host_.launch()) return OfflineReason::LaunchFailed;
  // One window for the whole wait, whatever the app does: no attempt starts,
  // and no handshake reply is awaited, past its end.
  const Clock::TimePoint window_end = clock_.now() + config_.launch_attempts * config_.launch_pause;
  for (int attempt = 0; attempt < config_.launch_attempts; ++attempt) {
    const Clock::TimePoint now = clock_.now();
    if (now >= window_end) break;
    clock_.pause(std::min<std::chrono::milliseconds>(
        config_.launch_pause, std::chrono::ceil<std::chrono::milliseconds>(window_end - now)));
    ConnectOutcome outcome = connect_with_replay(window_end);
    if (is_not_running(outcome)) continue;
    if (std::holds_alternative<Link>(outcome)) host_.app_reached();
    return outcome;
  }
  return OfflineReason::LaunchFailed;
}

std::string Session::unreachable_answer(const ClientLine& client_line, OfflineReason reason) {
  const auto& request = std::get<Request>(client_line.incoming);
  if (reason == OfflineReason::NotRunning) {
    if (auto answer = offline::answer(request, client_line.line, offline_memory_)) {
      return std::move(*answer);
    }
  }
  return error_reply(request.id, message_for(reason));
}

// While a send to the app waits for the app to take bytes, the app's lines
// are relayed to the client as they come, each as any app line is, so that
// an app that writes before it reads neither stalls the send nor makes the
// bridge hold what it writes. While the client takes no bytes either,
// nothing more is read from the app: the relay blocks on the client. The
// end of the app's stream, or a line that is not UTF-8, stops the send.
class Session::RelayWhileSending final : public WhileWriting {
 public:
  explicit RelayWhileSending(Session& session) : session_(session) {}

  int fd() const override { return session_.link_->fd(); }

  bool take() override {
    if (session_.link_->reader().fill() == LineReader::Fill::kWouldBlock) return true;
    switch (session_.relay_app_lines()) {
      case AppLines::kRelayed:
        return true;
      case AppLines::kLinkDown:
        link_down = true;
        return false;
      case AppLines::kClientGone:
        client_gone = true;
        return false;
    }
    return false;
  }

  bool link_down = false;
  bool client_gone = false;

 private:
  Session& session_;
};

Session::Flow Session::send_to_app() {
  // The lines at the front of the queue that go to the app, in one write.
  // The requests await answers from before their first byte goes out, so
  // that an answer that comes while the send waits clears its id, and a
  // send that fails answers them too.
  // The front line was judged to go to the app by the caller (goes_to_app
  // takes an answer off the app's open requests, so it is asked once).
  PendingIds& pending = link_->pending();
  to_app_.clear();
  for (ClientLine& client_line : client_lines_) {
    if (!to_app_.empty() && !goes_to_app(client_line)) break;
    to_app_.push_back(client_line.line);
    if (const auto* request = std::get_if<Request>(&client_line.incoming)) {
      client_line.pending_mark = pending.add(request->id);
    }
  }
  RelayWhileSending relay(*this);
  const size_t sent =
      link_->send_lines(to_app_, {.clock = &clock_, .deadline = std::nullopt, .meanwhile = &relay});
  if (relay.client_gone) return Flow::kEnd;
  // The line whose send failed awaits its answer with those sent before it.
  const size_t forwarded = std::min(sent + 1, to_app_.size());
  for (size_t i = 0; i < forwarded; ++i) pop_client_line();
  if (sent == to_app_.size()) return Flow::kGoOn;
  // The lines behind it were never sent: their requests await nothing, and
  // they find no link, as if they came later.
  for (size_t i = 0; i < to_app_.size() - forwarded; ++i) {
    if (const auto mark = client_lines_[i].pending_mark) {
      pending.withdraw_from(*mark);
      break;
    }
  }
  // The app may have answered before it went away: what it sent is relayed
  // first, so that those requests get their answers, not the closed reply.
  if (!relay.link_down && relay_what_the_app_sent() == Flow::kEnd) return Flow::kEnd;
  return drop_link_and_answer_pending();
}

Session::Flow Session::relay_what_the_app_sent() {
  for (;;) {
    switch (relay_app_lines()) {
      case AppLines::kRelayed:
        break;
      case AppLines::kLinkDown:
        return Flow::kGoOn;
      case AppLines::kClientGone:
        return Flow::kEnd;
    }
    // Only what has arrived: the socket never blocks here.
    if (link_->reader().fill() == LineReader::Fill::kWouldBlock) return Flow::kGoOn;
  }
}

Session::Flow Session::drop_link_and_answer_pending() {
  Link link = std::move(*link_);
  link_.reset();
  const std::vector<Json> pending = link.pending().take_all();
  link.app_requests().clear();  // the app that asked is gone
  // What a burst held goes with the link; its room is given back once the
  // session is idle.
  spare_heap_ = spare_heap_ || link.holds_spare_memory();
  for (const Json& id : pending) {
    if (write_out(error_reply(id, kClosedConnectionMessage)) == Flow::kEnd) return Flow::kEnd;
  }
  return Flow::kGoOn;  // the socket closes as `link` goes
}

Session::Flow Session::write_out(std::string_view line) {
  return write_line(output_fd_, line) ? Flow::kGoOn : Flow::kEnd;
}

}  // namespace harlo_mcp
