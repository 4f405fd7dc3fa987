#include "harlo_mcp/session.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "harlo_mcp/error_reply.h"
#include "harlo_mcp/progress.h"
#include "harlo_mcp/write_line.h"
#include "harlo_mcp_protocol/prefs.h"
#include "platform/spare_memory.h"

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
    const Flow flow = take_input ? take_client_lines() : after_relaying(relay_from_app());
    if (flow == Flow::kEnd) return;
  }
}

int Session::wait_for_input(std::span<harlo_platform::Watch> watches) {
  if (holds_spare_memory()) {
    // What a burst grew is kept while lines keep coming, and given back
    // once the session has been idle for a while.
    const int ready =
        clock_.wait(watches, clock_.now() + harlo_platform::spare_memory::kIdleBeforeGivingBack);
    if (ready != 0) return ready;
    give_back_memory();
  }
  return clock_.wait(watches, std::nullopt);
}

bool Session::holds_spare_memory() const {
  return spare_heap_ || input_.holds_spare_memory() || app_requests_.holds_spare_memory() ||
         (link_ && link_->holds_spare_memory());
}

void Session::give_back_memory() {
  input_.give_back_memory();
  app_requests_.give_back_memory();
  if (link_) link_->give_back_memory();
  if (std::exchange(spare_heap_, false)) harlo_platform::release_free_memory();
}

Session::Flow Session::take_client_lines() {
  const LineReader::Next last = queue_lines_in_hand();
  while (!client_lines_.empty()) {
    if ((link_ ? send_to_app() : handle_without_app()) == Flow::kEnd) return Flow::kEnd;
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
      client_lines_.push_back(ClientLine{line, std::move(*incoming)});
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

Session::AppLines Session::relay_from_app() {
  LineReader& reader = link_->reader();
  if (!reader.ready() && reader.fill() == LineReader::Fill::kWouldBlock) return AppLines::kNoneYet;
  to_client_.clear();
  renamed_for_client_.clear();
  AppLines outcome = AppLines::kRelayed;
  for (;;) {
    std::string_view line;
    const LineReader::Next next = reader.next(line);
    if (next == LineReader::Next::kLine) {
      const std::optional<Incoming> incoming = classify_line(reader.scanned());
      if (!incoming) {
        outcome = AppLines::kLinkDown;  // not UTF-8: a read error
        break;
      }
      if (const auto* response = std::get_if<Response>(&*incoming)) {
        if (response->id) link_->pending().remove(*response->id);
      } else if (const auto* request = std::get_if<Request>(&*incoming)) {
        if (auto renamed = app_requests_.open(request->id, line)) {
          line = renamed_for_client_.emplace_back(std::move(*renamed));
        }
      }
      to_client_.push_back(line);
      continue;
    }
    if (next != LineReader::Next::kNeedMore) outcome = AppLines::kLinkDown;
    break;
  }
  if (write_lines(output_fd_, to_client_) != to_client_.size()) return AppLines::kClientGone;
  return outcome;
}

Session::AppLines Session::relay_what_the_app_sent() {
  AppLines outcome;
  do {
    outcome = relay_from_app();  // never blocks: the socket is non-blocking
  } while (outcome == AppLines::kRelayed);
  return outcome;
}

Session::Flow Session::after_relaying(AppLines outcome) {
  switch (outcome) {
    case AppLines::kNoneYet:
    case AppLines::kRelayed:
      return Flow::kGoOn;
    case AppLines::kLinkDown:
      return drop_link_and_answer_pending();
    case AppLines::kClientGone:
      return Flow::kEnd;
  }
  return Flow::kEnd;
}

Session::ClientLine::Route Session::route(ClientLine& client_line) {
  using Route = ClientLine::Route;
  if (client_line.route != Route::kUndecided) return client_line.route;
  client_line.route = Route::kToApp;
  if (const auto* response = std::get_if<Response>(&client_line.incoming)) {
    // An answer goes only to the app that asked (see AppRequests).
    AppRequests::Answer answer = app_requests_.answer(response->id, client_line.line);
    if (!answer.to_app) {
      client_line.route = Route::kDropped;
    } else if (answer.renamed_line) {
      client_line.renamed = std::move(*answer.renamed_line);
      client_line.line = client_line.renamed;
    }
  }
  return client_line.route;
}

void Session::remember_opening_line(const ClientLine& client_line) {
  const Incoming& incoming = client_line.incoming;
  if (is_request(incoming, "initialize")) {
    initialize_ = StoredInitialize{std::string(client_line.line), std::get<Request>(incoming).id};
  } else if (is_notification(incoming, "notifications/initialized")) {
    initialized_line_.emplace(client_line.line);
  }
}

void Session::pop_client_line() {
  remember_opening_line(client_lines_.front());
  client_lines_.pop_front();
}

Session::Flow Session::handle_without_app() {
  ClientLine& client_line = client_lines_.front();
  const Incoming& incoming = client_line.incoming;
  // Notifications are dropped, and so are answers, each closing the
  // departed app's request it answers; no answer makes a connection.
  if (const auto* response = std::get_if<Response>(&incoming)) {
    app_requests_.answer(response->id, client_line.line);
    pop_client_line();
    return Flow::kGoOn;
  }
  if (std::holds_alternative<Notification>(incoming)) {
    pop_client_line();
    return Flow::kGoOn;
  }
  ConnectOutcome outcome = connect_for(client_line);
  if (auto* link = std::get_if<Link>(&outcome)) {
    link_.emplace(std::move(*link));
    return Flow::kGoOn;  // the line goes out on the new link
  }
  std::optional<std::string> answer;
  if (std::holds_alternative<Request>(incoming)) {
    answer = unreachable_answer(client_line, std::get<OfflineReason>(outcome));
  }
  pop_client_line();  // an unreadable line is dropped
  return answer ? write_out(*answer) : Flow::kGoOn;
}

// The client's progress notifications while the app starts, for a tool call
// that asked for progress: one as the wait begins, then one each second
// that has passed, counting the seconds of the start window. Nothing
// without a token. A notification that cannot be written is not the
// place to end the session: the next line the session writes finds out.
class Session::StartProgress {
 public:
  StartProgress(Session& session, const std::optional<Json>& token, Clock::TimePoint start,
                std::chrono::milliseconds window)
      : session_(session),
        token_(token),
        start_(start),
        total_(static_cast<uint64_t>(std::chrono::ceil<std::chrono::seconds>(window).count())) {
    send(0);
  }

  // Reports the seconds that have passed since the start, when a whole
  // second more has.
  void report() {
    const auto elapsed =
        std::chrono::floor<std::chrono::seconds>(session_.clock_.now() - start_).count();
    if (elapsed > 0 && static_cast<uint64_t>(elapsed) > sent_) send(static_cast<uint64_t>(elapsed));
  }

 private:
  void send(uint64_t progress) {
    if (!token_) return;
    sent_ = progress;
    write_line(session_.output_fd_,
               progress_notification(*token_, progress, total_, kStartingHarloMessage));
  }

  Session& session_;
  const std::optional<Json>& token_;
  Clock::TimePoint start_;
  uint64_t total_;
  uint64_t sent_ = 0;
};

ConnectOutcome Session::connect_for(const ClientLine& client_line) {
  const Incoming& incoming = client_line.incoming;
  if (is_request(incoming, "initialize")) {
    return connect_link(config_.socket_path, nullptr, nullptr,
                        clock_.now() + config_.timeouts.handshake, config_.timeouts.replay, clock_);
  }
  ConnectOutcome outcome = connect_with_replay();
  if (is_request(incoming, "tools/call") && is_not_running(outcome)) {
    return start_app_and_wait(progress_token(client_line.line));
  }
  return outcome;
}

ConnectOutcome Session::connect_with_replay(std::optional<Clock::TimePoint> until) {
  Clock::TimePoint handshake_deadline = clock_.now() + config_.timeouts.handshake;
  if (until) handshake_deadline = std::min(handshake_deadline, *until);
  return connect_link(config_.socket_path, initialize_ ? &*initialize_ : nullptr,
                      initialized_line_ ? &*initialized_line_ : nullptr, handshake_deadline,
                      config_.timeouts.replay, clock_);
}

ConnectOutcome Session::start_app_and_wait(const std::optional<Json>& progress_token) {
  const auto preferences = config_.preferences_file ? config_.preferences_file() : std::nullopt;
  if (!preferences || !harlo_mcp_protocol::prefs::mcp_enabled(*preferences)) {
    return OfflineReason::Disabled;
  }
  if (host_.launch()) return OfflineReason::LaunchFailed;
  // One window for the whole wait, whatever the app does: no attempt starts,
  // and no handshake reply is awaited, past its end.
  const std::chrono::milliseconds window = config_.launch_attempts * config_.launch_pause;
  const Clock::TimePoint start = clock_.now();
  const Clock::TimePoint window_end = start + window;
  StartProgress progress(*this, progress_token, start, window);
  for (int attempt = 0; attempt < config_.launch_attempts; ++attempt) {
    const Clock::TimePoint now = clock_.now();
    if (now >= window_end) break;
    clock_.pause(std::min<std::chrono::milliseconds>(
        config_.launch_pause, std::chrono::ceil<std::chrono::milliseconds>(window_end - now)));
    progress.report();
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
    outcome = session_.relay_from_app();
    return outcome == AppLines::kNoneYet || outcome == AppLines::kRelayed;
  }

  AppLines outcome = AppLines::kNoneYet;

 private:
  Session& session_;
};

Session::Flow Session::send_to_app() {
  // The lines at the front that go to the app, in one write. A request
  // awaits its answer from before its first byte goes out, so that an
  // answer that comes while the send waits clears it, and a send that
  // fails answers it too.
  to_app_.clear();
  for (ClientLine& client_line : client_lines_) {
    if (route(client_line) != ClientLine::Route::kToApp) break;
    to_app_.push_back(client_line.line);
    if (const auto* request = std::get_if<Request>(&client_line.incoming)) {
      client_line.pending_mark = link_->pending().add(request->id);
    }
  }
  if (to_app_.empty()) {
    pop_client_line();  // an answer to no request of this app
    return Flow::kGoOn;
  }
  RelayWhileSending relay(*this);
  const size_t sent =
      link_->send_lines(to_app_, {.clock = &clock_, .deadline = std::nullopt, .meanwhile = &relay});
  if (relay.outcome == AppLines::kClientGone) return Flow::kEnd;
  // The line whose send failed awaits its answer with those sent before it.
  const size_t forwarded = std::min(sent + 1, to_app_.size());
  for (size_t i = 0; i < forwarded; ++i) pop_client_line();
  if (sent == to_app_.size()) return Flow::kGoOn;
  withdraw_unsent_lines();
  // The app may have answered before it went away: what it sent is relayed
  // first, so that those requests get their answers, not the closed reply.
  AppLines last = relay.outcome;
  if (last != AppLines::kLinkDown) last = relay_what_the_app_sent();
  if (last == AppLines::kClientGone) return Flow::kEnd;
  return drop_link_and_answer_pending();
}

void Session::withdraw_unsent_lines() {
  // They find no link, as if they came later: their requests await nothing.
  for (ClientLine& client_line : client_lines_) {
    if (client_line.route != ClientLine::Route::kToApp) break;
    if (client_line.pending_mark) link_->pending().withdraw_from(*client_line.pending_mark);
    client_line.route = ClientLine::Route::kUndecided;
    client_line.pending_mark.reset();
  }
}

Session::Flow Session::drop_link_and_answer_pending() {
  Link link = std::move(*link_);
  link_.reset();
  const std::vector<Json> pending = link.pending().take_all();
  app_requests_.link_dropped();  // the app that asked is gone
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
