// hostile_bench: measures the bridge against surroundings that try to hang
// it or make it hold memory without bound: an app that floods instead of
// answering, an app whose listen queue is full, an app that stops reading,
// a client with a million requests in flight, an app that sends one line
// without end in place of an answer, and an app that shuts its reading side
// while a send to it waits.
//
//   hostile_bench [--bridge PATH] [--only PART[,PART...]]
//
// PART is one of replay-flood, full-queue, no-read-flood, million-requests,
// endless-replay and shut-read-send; --only runs just those. --bridge measures another
// build of the bridge (an older one, say) in place of the one built beside
// the benchmark.
//
// The bridge runs as a child with pipes on its standard input and output,
// as an AI client starts it, under a temporary HOME of its own for each
// part, without preferences.json (so MCP counts as switched off and the
// bridge never starts an app). The benchmark plays the app itself, raw, on
// threads of its own, at the socket path the bridge computes from that
// HOME.
//
// replay-flood: the app is not running when the client initializes, so the
//   bridge answers offline. Then the app starts listening and the client
//   calls a tool: the bridge connects and replays initialize, and the app,
//   instead of answering it, sends notifications without pause. The bridge
//   must give up on the replay when its wait for the answer ends (10 s)
//   however fast the lines come, and answer the call with an error. Shows
//   the time to that answer, the answer, and the bridge's CPU time meanwhile.
//   A bridge that looks at its deadline only when its input runs dry hangs
//   for as long as the flood never lets it run dry, so the app makes sure:
//   its text is not ASCII, which the bridge checks more slowly than the app
//   writes it, and it asks for a deep send queue (128 MiB, which Linux
//   shows as 256 MiB with its overhead; granted as root, otherwise capped
//   by net.core.wmem_max), which keeps the bridge's input full while the
//   app's own thread waits for a core. With a shallow queue on a busy
//   machine such a bridge may get away after a while, at a random time;
//   the queue granted is shown. The queue holds kernel memory while the
//   flood lasts.
// full-queue: the app listens with the smallest queue and never accepts,
//   and fills the queue with connections of its own. A connect then blocks
//   for as long as the app takes no connection. The bridge must give up by
//   its handshake deadline (10 s) and answer a ping offline, and must still
//   end at once when its input closes. Shows both times.
// no-read-flood: with the link up, the client sends one 16 MiB line and the
//   app reads nothing more, but writes 1 GiB of notifications as fast as
//   the bridge takes them, then closes. The bridge must keep relaying the
//   app's lines while its own send to the app waits, without holding what
//   the app sends. Shows what the client received, the time, and the
//   bridge's peak and present RSS against the target: 4 MiB for the bridge
//   itself plus 1.1 times the longest line (the client's 16 MiB).
// million-requests: the client sends a million pings as fast as it can; the
//   app reads them all before it answers any, so all are in flight at once.
//   Shows the time for all the answers, and the bridge's RSS at the last
//   answer, after 2 s idle (by which time the bridge has given back the
//   buffers it grew: it does so after 1 s idle) and at its peak.
// endless-replay: as in replay-flood, the client initializes offline
//   and then calls a tool; the app takes the replayed initialize and, in
//   place of its answer, sends 1 GiB of one line without a line feed, as
//   fast as the bridge takes it, then closes. The line can only be skipped:
//   the bridge must drop it as it comes. Shows the time to the call's
//   error reply and the bridge's peak RSS against the target: 4 MiB plus
//   the most of a skipped line it holds (1 MiB).
// shut-read-send: with the link up, the client sends one 16 MiB line and
//   the app reads nothing more; once the bridge sleeps in its wait for room
//   in the full socket, the app shuts its reading side (SHUT_RD) and keeps
//   the socket open. Linux never shows that socket writable again, while a
//   write to it fails at once with EPIPE. Shows the time from the shutdown
//   to the client's closed-connection reply; a bridge that only waits for
//   room hangs until the app closes (here: until the benchmark gives up).
//
// A broken bridge hangs or grows: every wait gives up after 60 s and prints
// so, and a bridge above 4 GiB RSS is killed. The benchmark prints every
// figure it has, marking those where the bridge misbehaved (a wrong
// answer, no answer, no exit, killed for its memory), and then exits with
// status 1 if it did, listing them; a failure of the benchmark itself
// exits 1 at once. A sound bridge takes about half a minute in all, a
// broken one a few minutes. Memory comes from /proc/PID/status (VmHWM,
// VmRSS) and CPU time from each thread's schedstat; where /proc is missing
// they show "n/a".
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app_socket.h"
#include "bridge_process.h"
#include "child.h"
#include "harlo_mcp_protocol/paths.h"
#include "harlo_paths/harlo_paths.h"
#include "line_io.h"
#include "mcp_wire/json.h"
#include "parts.h"
#include "process_stats.h"

namespace {

using namespace harlo_bench;
using namespace std::chrono_literals;

constexpr double kMiB = 1024.0 * 1024.0;

// A wait this long is a hang: the bridge's own deadlines are 10 s.
constexpr std::chrono::seconds kGiveUp{60};
// The longest a part that makes progress may take as a whole.
constexpr std::chrono::minutes kPartLimit{10};
// A bridge holding more is killed.
constexpr double kRssLimitMiB = 4096;
// Room for the app's queue of connections not yet accepted, in the parts
// that accept.
constexpr int kBacklog = 16;

// replay-flood: the app's lines, their text ("é"), and the room it asks for
// in its socket.
constexpr size_t kFloodLineBytes = 4096;
constexpr std::string_view kFloodText = "\xc3\xa9";
constexpr int kFloodQueueBytes = 128 << 20;

// no-read-flood: the client's line, what the app writes, and its lines.
constexpr size_t kClientLineBytes = 16 << 20;
constexpr uint64_t kFloodBytes = 1ull << 30;
constexpr size_t kNotificationBytes = 64 << 10;

// million-requests: the requests in flight, and the idle time before the
// bridge's memory is read.
constexpr int kRequests = 1'000'000;
constexpr std::chrono::seconds kIdle{2};

// endless-replay: how much of one line without end the app sends in
// place of the answer to the replayed initialize, in writes of this size.
constexpr uint64_t kEndlessLineBytes = 1ull << 30;
constexpr size_t kEndlessChunkBytes = 1 << 20;
// The most of a skipped line the bridge holds (kMaxSkippedLineBytes).
constexpr double kSkippedLineMiB = 1;

constexpr size_t kPartCount = 6;
constexpr std::array<std::string_view, kPartCount> kPartNames = {
    "replay-flood",     "full-queue",     "no-read-flood",
    "million-requests", "endless-replay", "shut-read-send"};

// The client's lines and the app's, each with its line feed.
constexpr std::string_view kInitializeLine =
    R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18","capabilities":{},"clientInfo":{"name":"hostile-bench","version":"1.0"}}})"
    "\n";
constexpr std::string_view kInitializedLine =
    R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
    "\n";
constexpr std::string_view kListConnectionsLine =
    R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"list_connections","arguments":{}}})"
    "\n";
// Every notification the app sends starts so.
constexpr std::string_view kNotificationStart =
    R"({"jsonrpc":"2.0","method":"notifications/message","params":{"level":"info","data":")";

// A tools/call of kClientLineBytes of SQL: a line the bridge takes long to
// send to an app that does not read.
std::string long_tool_call_line(uint64_t id) {
  std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                     R"(,"method":"tools/call","params":{"name":"query","arguments":{"sql":")";
  line.append(kClientLineBytes, 'q');
  return line + "\"}}}\n";
}

std::string ping_line(uint64_t id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"method":"ping"})"
         "\n";
}

// The app's answer to a ping, and the bridge's offline one: the same line.
std::string empty_result_line(uint64_t id) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
         R"(,"result":{}})"
         "\n";
}

// Whether `line` (without its line feed) is `expected` (with it).
bool is_line(std::string_view line, std::string_view expected) {
  return line.size() + 1 == expected.size() && expected.substr(0, line.size()) == line;
}

// A notifications/message line of exactly `bytes` bytes, line feed
// included, whose text is `text` over and over (padded with "n").
std::string notification_line(size_t bytes, std::string_view text) {
  const std::string_view end = "\"}}\n";
  std::string line(kNotificationStart);
  while (line.size() + text.size() + end.size() <= bytes) line += text;
  line.append(bytes - line.size() - end.size(), 'n');
  line.append(end);
  return line;
}

std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

// "12.34 s", or "5.6 ms" below a second.
std::string seconds_since(Clock::time_point start) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return seconds < 1 ? format("%.1f ms", seconds * 1e3) : format("%.2f s", seconds);
}

std::string mib_text(std::optional<double> mib) { return mib ? format("%.1f MiB", *mib) : "n/a"; }

// What a line from the bridge is, as far as the benchmark cares: the
// answer to one request, with its error code and message when it is an
// error.
struct Answer {
  std::optional<mcp_wire::Json> id;
  bool is_error = false;
  int64_t code = 0;
  std::string message;
};

// Nothing when the line is not a JSON-RPC answer.
std::optional<Answer> read_answer(std::string_view line) {
  const std::optional<mcp_wire::Json> json = mcp_wire::read_json(line);
  if (!json || !json->is_object() || json->contains("method") || !json->contains("id")) {
    return std::nullopt;
  }
  Answer answer;
  answer.id = json->at("id");
  const auto error = json->find("error");
  if (error == json->end()) {
    if (!json->contains("result")) return std::nullopt;
    return answer;
  }
  answer.is_error = true;
  if (!error->is_object()) return answer;
  if (const auto code = error->find("code"); code != error->end() && code->is_number_integer()) {
    answer.code = code->get<int64_t>();
  }
  if (const auto message = error->find("message");
      message != error->end() && message->is_string()) {
    answer.message = message->get<std::string>();
  }
  return answer;
}

bool answers(const Answer& answer, uint64_t id) {
  return answer.id && answer.id->is_number_unsigned() && answer.id->get<uint64_t>() == id;
}

std::string describe(const Answer& answer) {
  if (!answer.is_error) return "result";
  return "error " + std::to_string(answer.code) + " \"" + answer.message + "\"";
}

// What every part prints, and where the bridge misbehaved.
class Report {
 public:
  void figure(std::string_view part, std::string_view name, const std::string& value) {
    char head[96];
    std::snprintf(head, sizeof head, "%-17.*s %-46.*s ", static_cast<int>(part.size()), part.data(),
                  static_cast<int>(name.size()), name.data());
    std::cout << head << value << std::endl;
  }

  void misbehaved(std::string_view part, std::string what) {
    misbehaviour_.push_back(std::string(part) + ": " + what);
  }

  const std::vector<std::string>& misbehaviour() const { return misbehaviour_; }

 private:
  std::vector<std::string> misbehaviour_;
};

// A HOME of its own for one part, below /tmp so that the app's socket path
// stays short, with the app's data directory in it and no preferences.
class TempHome {
 public:
  TempHome() {
    char path[] = "/tmp/hh-XXXXXX";
    if (mkdtemp(path) == nullptr) fatal(errno_text("mkdtemp"));
    path_ = path;
    const std::string data_dir = harlo_paths::data_dir_in(path_);
    socket_ = harlo_paths::join(data_dir, harlo_mcp_protocol::paths::kSocketFileName);
    if (socket_.size() > harlo_mcp_protocol::paths::kMaxSocketPath) fatal("socket path too long");
    std::error_code error;
    std::filesystem::create_directories(data_dir, error);
    if (error) fatal(data_dir + ": " + error.message());
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;
  ~TempHome() { remove(); }

  void remove() {
    if (path_.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(path_, error);
    path_.clear();
  }

  const std::string& path() const { return path_; }
  const std::string& socket() const { return socket_; }

 private:
  std::string path_;
  std::string socket_;
};

// What every part starts from: a HOME of its own and the bridge started
// under it. Prints the part's figures and notes its misbehaviour. A fatal
// failure meanwhile kills the bridge and removes the HOME.
class Fixture {
 public:
  Fixture(std::string_view part, const std::string& program, Report& report)
      : part_(part), report_(report), bridge_(program, home_.path()) {
    on_failure([this] {
      bridge_.kill_now();
      home_.remove();
    });
  }
  Fixture(const Fixture&) = delete;
  Fixture& operator=(const Fixture&) = delete;
  ~Fixture() { on_failure(nullptr); }

  BridgeProcess& bridge() { return bridge_; }
  const std::string& socket() const { return home_.socket(); }

  void figure(std::string_view name, const std::string& value) {
    report_.figure(part_, name, value);
  }
  // A figure that shows the bridge misbehaving: printed with a mark, and
  // kept for the verdict.
  void misbehaved(std::string_view name, const std::string& value) {
    report_.figure(part_, name, value + "  <- MISBEHAVED");
    report_.misbehaved(part_, std::string(name) + ": " + value);
  }

  // Notes as misbehaviour a bridge that has exited by itself: it must run
  // until its input closes.
  void expect_running(std::string_view when) {
    if (!bridge_.running()) misbehaved(when, "the bridge had exited by itself");
  }

  // Waits for the answer to `id`, taking every line before it. Lines that
  // start like the app's notifications are counted in `skipped`; any other
  // line that is not that answer is misbehaviour. Nothing when no answer
  // comes by `deadline` or the output ends first (`why` says which).
  std::optional<Answer> await_answer(uint64_t id, Clock::time_point deadline, uint64_t& skipped,
                                     std::string& why) {
    const auto limit = std::chrono::round<std::chrono::seconds>(deadline - Clock::now());
    for (;;) {
      std::string_view line;
      switch (bridge_.out().next(line, deadline)) {
        case Outcome::kDone:
          break;
        case Outcome::kTimedOut:
          why = "no answer within " + std::to_string(limit.count()) + " s";
          return std::nullopt;
        case Outcome::kEnded:
          why = "the bridge's output ended without an answer";
          return std::nullopt;
      }
      if (line.starts_with(kNotificationStart)) {
        ++skipped;
        continue;
      }
      const std::optional<Answer> answer = read_answer(line);
      if (answer && answers(*answer, id)) return answer;
      misbehaved("a line that answers nothing asked", std::string(line.substr(0, 200)));
    }
  }

 private:
  std::string_view part_;
  Report& report_;
  TempHome home_;
  BridgeProcess bridge_;
};

// The answer to the request `what` with `id` within kGiveUp, when it is not
// an error; on anything else, the part notes the misbehaviour and nothing
// comes back.
std::optional<Answer> result_in_time(Fixture& fixture, std::string_view what, uint64_t id) {
  uint64_t skipped = 0;
  std::string why;
  auto answer = fixture.await_answer(id, Clock::now() + kGiveUp, skipped, why);
  if (!answer) {
    fixture.misbehaved("answer to " + std::string(what), why);
  } else if (answer->is_error) {
    fixture.misbehaved("answer to " + std::string(what), describe(*answer));
    answer.reset();
  }
  return answer;
}

// Sends the ping `id` that brings the link up and waits for its result, as
// result_in_time() does. False when no result came in time (the part has
// noted why); the bridge is then killed, which ends the app's wait on its
// connection.
bool bring_link_up(Fixture& fixture, uint64_t id) {
  fixture.bridge().send(ping_line(id), Clock::now() + kGiveUp);
  if (result_in_time(fixture, "ping", id)) return true;
  fixture.bridge().kill_now();
  return false;
}

// What the app saw of the bridge, when something went wrong there: on its
// own, misbehaviour; after a part already failed (and the benchmark killed
// the bridge, as likely as not), a figure that tells more.
void report_app_view(Fixture& fixture, const std::string& problem, bool part_went_well) {
  if (problem.empty()) return;
  if (part_went_well) {
    fixture.misbehaved("the app saw the bridge", problem);
  } else {
    fixture.figure("the app saw the bridge", problem);
  }
}

// The bridge's connection as the app takes it: accepted, with its handshake
// answered. Nothing when the bridge does not connect by `deadline` ("did not
// connect for <request>" goes to `problem`) or fails the handshake
// (`problem` says how).
std::optional<AppConnection> accept_bridge(AppListener& listener, Clock::time_point deadline,
                                           std::string_view request, std::string& problem) {
  std::optional<AppConnection> connection = listener.accept(deadline);
  if (!connection) {
    problem = "did not connect for " + std::string(request);
    return std::nullopt;
  }
  if (!connection->answer_handshake(deadline, problem)) return std::nullopt;
  return connection;
}

// The bridge's connection as the app takes it for a ping with `id` that
// brings the link up: accepted, the ping read and answered. Nothing, with
// `problem` saying why, when any of that fails by `deadline`.
std::optional<AppConnection> accept_ping(AppListener& listener, Clock::time_point deadline,
                                         uint64_t id, std::string& problem) {
  std::optional<AppConnection> connection = accept_bridge(listener, deadline, "the ping", problem);
  if (!connection) return std::nullopt;
  std::string_view line;
  if (connection->inbox().next(line, deadline) != Outcome::kDone || !is_line(line, ping_line(id)) ||
      connection->write(empty_result_line(id), deadline) != Outcome::kDone) {
    problem = "did not pass the ping on";
    return std::nullopt;
  }
  return connection;
}

// The client's opening, answered by the bridge itself while no app runs:
// what a replay later sends. False when the answer does not come in time.
bool initialize_offline(Fixture& fixture) {
  fixture.bridge().send(kInitializeLine, Clock::now() + kGiveUp);
  if (!result_in_time(fixture, "initialize, offline", 1)) return false;
  fixture.bridge().send(kInitializedLine, Clock::now() + kGiveUp);
  return true;
}

void replay_flood(Fixture& fixture) {
  BridgeProcess& bridge = fixture.bridge();
  if (!initialize_offline(fixture)) return;

  AppListener listener(fixture.socket(), kBacklog);
  // The app: take the connection and the replayed initialize, then flood.
  struct Flood {
    std::string problem;
    uint64_t bytes = 0;
    std::optional<Clock::time_point> start;
    bool bridge_hung_up = false;
  } flood;
  // Text that is not ASCII costs the bridge more to check than the app to
  // write, so the app can outpace it.
  const std::string notification = notification_line(kFloodLineBytes, kFloodText);
  std::string batch;
  while (batch.size() + notification.size() <= 65536) batch += notification;
  std::optional<int> send_queue;
  std::thread app([&] {
    const Clock::time_point deadline = Clock::now() + kGiveUp;
    auto connection = accept_bridge(listener, deadline, "the tool call", flood.problem);
    if (!connection) return;
    std::string_view line;
    if (connection->inbox().next(line, deadline) != Outcome::kDone) {
      flood.problem = "did not replay initialize";
      return;
    }
    if (!is_line(line, kInitializeLine)) {
      flood.problem = "replayed something else: " + std::string(line.substr(0, 200));
      return;
    }
    send_queue = connection->deepen_send_queue(kFloodQueueBytes);
    flood.start = Clock::now();
    // Longer than the client waits: a bridge that never answers is killed
    // first, which ends the flood.
    const Clock::time_point flood_end = *flood.start + kGiveUp + 10s;
    for (;;) {
      size_t written = 0;
      const Outcome wrote = connection->write(batch, flood_end, &written);
      flood.bytes += written;
      if (wrote == Outcome::kDone) continue;
      flood.bridge_hung_up = wrote == Outcome::kEnded;
      return;
    }
  });

  const auto before = usage_of(bridge.pid());
  const Clock::time_point sent = Clock::now();
  bridge.send(kListConnectionsLine, sent + kGiveUp);
  uint64_t relayed = 0;
  std::string why;
  const auto answer = fixture.await_answer(2, sent + kGiveUp, relayed, why);
  const std::string waited = seconds_since(sent);
  const auto after = usage_of(bridge.pid());
  // A bridge that gave no answer may still hold the link: the flood ends
  // with it.
  if (!answer) bridge.kill_now();
  listener.cancel();  // in case the bridge never came
  app.join();

  report_app_view(fixture, flood.problem, answer.has_value());
  if (answer) {
    fixture.expect_running("after the answer");
    fixture.figure("answer to tools/call after", waited);
    if (answer->is_error && answer->code == -32000) {
      fixture.figure("answer", describe(*answer));
    } else {
      fixture.misbehaved("answer, not the error -32000", describe(*answer));
    }
  } else {
    fixture.misbehaved("answer to tools/call", why);
  }
  fixture.figure(
      "bridge CPU until then",
      before && after ? format("%.2f s", after->cpu_seconds - before->cpu_seconds) : "n/a");
  const double flood_lines = static_cast<double>(flood.bytes / notification.size());
  fixture.figure("the app's flood meanwhile",
                 format("%.1f MiB", static_cast<double>(flood.bytes) / kMiB) +
                     format(" in %.0f lines, ", flood_lines) +
                     (!flood.bridge_hung_up ? "until 70 s passed"
                      : answer              ? "until the bridge hung up"
                                            : "until the bridge was killed"));
  fixture.figure("the app's send queue",
                 send_queue ? format("%.1f MiB", *send_queue / kMiB) : "n/a");
  fixture.figure("notifications relayed to the client", std::to_string(relayed));
}

void full_queue(Fixture& fixture) {
  AppListener listener(fixture.socket(), 0);
  const std::optional<int> queued = listener.fill_queue(64);
  if (!queued) fatal("64 connections did not fill the app's queue");
  fixture.figure("connections queued, never accepted", std::to_string(*queued));

  BridgeProcess& bridge = fixture.bridge();
  const Clock::time_point sent = Clock::now();
  bridge.send(ping_line(1), sent + kGiveUp);
  uint64_t skipped = 0;
  std::string why;
  const auto answer = fixture.await_answer(1, sent + kGiveUp, skipped, why);
  if (!answer) {
    fixture.misbehaved("answer to ping", why);
  } else if (answer->is_error) {
    fixture.misbehaved("answer to ping after", seconds_since(sent) + ": " + describe(*answer));
  } else {
    fixture.figure("answer to ping after", seconds_since(sent) + " (" + describe(*answer) + ")");
  }

  const Clock::time_point closed = Clock::now();
  bridge.close_input();
  if (bridge.wait_exit(closed + kGiveUp)) {
    fixture.figure("exit after its input closed", seconds_since(closed));
  } else {
    bridge.kill_now();
    fixture.misbehaved("exit after its input closed",
                       "did not exit within " + std::to_string(kGiveUp.count()) + " s (killed)");
  }
}

void no_read_flood(Fixture& fixture) {
  BridgeProcess& bridge = fixture.bridge();
  AppListener listener(fixture.socket(), kBacklog);

  // The app: answer the ping and read nothing more; once the bridge sends
  // the client's long line, write the flood, then close.
  struct Flood {
    std::string problem;
    uint64_t bytes = 0;
  } flood;
  const std::string notification = notification_line(kNotificationBytes, "n");
  std::string batch;
  for (int i = 0; i < 16; ++i) batch += notification;
  std::thread app([&] {
    const Clock::time_point deadline = Clock::now() + kGiveUp;
    auto connection = accept_bridge(listener, deadline, "the ping", flood.problem);
    if (!connection) return;
    std::string_view line;
    if (connection->inbox().next(line, deadline) != Outcome::kDone ||
        !is_line(line, ping_line(2))) {
      flood.problem = "did not pass the ping on";
      return;
    }
    if (connection->write(empty_result_line(2), deadline) != Outcome::kDone) {
      flood.problem = "did not take the answer to the ping";
      return;
    }
    // The flood starts once the bridge is sending the client's long line,
    // which the socket cannot take whole while nothing reads it.
    if (!connection->wait_for_bytes(Clock::now() + kGiveUp)) {
      flood.problem = "did not pass the 16 MiB line on";
      return;
    }
    const Clock::time_point flood_end = Clock::now() + kPartLimit;
    while (flood.bytes < kFloodBytes) {
      size_t written = 0;
      const Outcome wrote =
          connection->write(batch, std::min(flood_end, Clock::now() + kGiveUp), &written);
      flood.bytes += written;
      if (wrote == Outcome::kTimedOut) flood.problem = "took nothing of the flood for 60 s";
      if (wrote == Outcome::kEnded) flood.problem = "hung up during the flood";
      if (wrote != Outcome::kDone) return;
    }
    connection->close();
  });

  if (!bring_link_up(fixture, 2)) {
    listener.cancel();  // in case the bridge never came
    app.join();
    return;
  }

  const std::string request = long_tool_call_line(3);
  RssGuard guard(bridge.pid(), kRssLimitMiB);
  const Clock::time_point start = Clock::now();
  const Clock::time_point part_end = start + kPartLimit;
  Outcome client_sent = Outcome::kDone;
  std::thread client_writer(
      [&] { client_sent = bridge.send_patiently(request, kGiveUp, part_end); });

  // The client: read everything, as it comes, until the answer to the call.
  uint64_t notifications = 0;
  uint64_t altered = 0;  // notifications of another length
  std::optional<Answer> answer;
  std::string why;
  const uint64_t received_before = bridge.out().bytes_read();
  for (;;) {
    std::string_view line;
    const Outcome got = bridge.out().next(line, std::min(part_end, Clock::now() + kGiveUp));
    if (got == Outcome::kTimedOut) {
      why = Clock::now() >= part_end ? "no answer within 10 minutes" : "nothing for 60 s";
      break;
    }
    if (got == Outcome::kEnded) {
      why = guard.tripped() ? "killed above 4 GiB RSS" : "output ended without an answer";
      break;
    }
    if (line.starts_with(kNotificationStart)) {
      if (line.size() + 1 != notification.size()) ++altered;
      ++notifications;
      continue;
    }
    answer = read_answer(line);
    if (answer && answers(*answer, 3)) break;
    answer.reset();
    fixture.misbehaved("a line that answers nothing asked", std::string(line.substr(0, 200)));
  }
  const std::string wall = seconds_since(start);
  const uint64_t received = bridge.out().bytes_read() - received_before;
  std::optional<double> peak = memory_mib(bridge.pid(), "VmHWM");
  const std::optional<double> now = memory_mib(bridge.pid(), "VmRSS");
  guard.stop();
  if (!peak) peak = guard.peak_seen();
  if (!answer) bridge.kill_now();
  client_writer.join();
  listener.cancel();  // in case the bridge never came
  app.join();

  fixture.figure("the app wrote", format("%.1f MiB", static_cast<double>(flood.bytes) / kMiB));
  fixture.figure("the client received", format("%.1f MiB", static_cast<double>(received) / kMiB) +
                                            " (" + std::to_string(received) + " bytes, " +
                                            std::to_string(notifications) + " notifications)");
  fixture.figure("wall time", wall);
  const double target = 4 + 1.1 * static_cast<double>(kClientLineBytes) / kMiB;
  fixture.figure("bridge peak RSS (VmHWM)",
                 mib_text(peak) + format(" (target %.1f MiB)", target) +
                     (peak && *peak > target ? ", above the target" : ""));
  fixture.figure("bridge RSS at the end (VmRSS)", mib_text(now));
  if (answer) {
    fixture.expect_running("after the answer");
    fixture.figure("answer to the 16 MiB tools/call", describe(*answer));
  } else {
    fixture.misbehaved("answer to the 16 MiB tools/call", why);
  }
  if (altered > 0) {
    fixture.misbehaved("notifications relayed altered", std::to_string(altered));
  }
  if (client_sent != Outcome::kDone) fixture.misbehaved("the client's 16 MiB line", "not taken");
  report_app_view(fixture, flood.problem, answer.has_value());
}

void million_requests(Fixture& fixture) {
  BridgeProcess& bridge = fixture.bridge();
  AppListener listener(fixture.socket(), kBacklog);

  // The app: answer the ping that brings the link up, then read every
  // request before answering any.
  std::string problem;
  std::thread app([&] {
    Clock::time_point deadline = Clock::now() + kGiveUp;
    auto connection = accept_ping(listener, deadline, 0, problem);
    if (!connection) return;
    std::string_view line;
    const Clock::time_point part_end = Clock::now() + kPartLimit;
    for (uint64_t id = 1; id <= kRequests; ++id) {
      deadline = std::min(part_end, Clock::now() + kGiveUp);
      if (connection->inbox().next(line, deadline) != Outcome::kDone) {
        problem = "passed on " + std::to_string(id - 1) + " requests, then stopped";
        return;
      }
      if (!is_line(line, ping_line(id))) {
        problem = "passed on another line as request " + std::to_string(id) + ": " +
                  std::string(line.substr(0, 200));
        return;
      }
    }
    std::string batch;
    for (uint64_t id = 1; id <= kRequests; ++id) {
      batch += empty_result_line(id);
      if (batch.size() < (1 << 20) && id < kRequests) continue;
      if (connection->write(batch, std::min(part_end, Clock::now() + kGiveUp)) != Outcome::kDone) {
        problem = "did not take the answers";
        return;
      }
      batch.clear();
    }
    // The link stays up until the bridge ends.
    while (connection->inbox().next(line, part_end) == Outcome::kDone) {
    }
  });

  if (!bring_link_up(fixture, 0)) {
    listener.cancel();  // in case the bridge never came
    app.join();
    return;
  }

  std::string requests;
  for (uint64_t id = 1; id <= kRequests; ++id) requests += ping_line(id);
  RssGuard guard(bridge.pid(), kRssLimitMiB);
  const Clock::time_point start = Clock::now();
  const Clock::time_point part_end = start + kPartLimit;
  Outcome client_sent = Outcome::kDone;
  std::thread client_writer(
      [&] { client_sent = bridge.send_patiently(requests, kGiveUp, part_end); });

  uint64_t answered = 0;
  std::string why;
  for (uint64_t id = 1; id <= kRequests; ++id) {
    std::string_view line;
    const Outcome got = bridge.out().next(line, std::min(part_end, Clock::now() + kGiveUp));
    if (got != Outcome::kDone) {
      why = got == Outcome::kEnded
                ? (guard.tripped() ? "killed above 4 GiB RSS" : "output ended")
                : (Clock::now() >= part_end ? "10 minutes passed" : "nothing for 60 s");
      break;
    }
    if (!is_line(line, empty_result_line(id))) {
      why =
          "answer " + std::to_string(id) + " is another line: " + std::string(line.substr(0, 200));
      break;
    }
    ++answered;
  }
  const std::string elapsed = seconds_since(start);
  const auto busy_rss = memory_mib(bridge.pid(), "VmRSS");
  const double rate =
      static_cast<double>(answered) / std::chrono::duration<double>(Clock::now() - start).count();
  if (!why.empty()) {
    guard.stop();
    bridge.kill_now();
  }
  client_writer.join();

  const std::string received = std::to_string(answered) + " of " + std::to_string(kRequests);
  if (why.empty()) {
    fixture.figure("answers received", received);
  } else {
    fixture.misbehaved("answers received", received + ": " + why);
  }
  fixture.figure("time for them", elapsed + format(" (%.0f answers/s)", rate));
  if (why.empty()) {
    std::this_thread::sleep_for(kIdle);
    const auto rss = memory_mib(bridge.pid(), "VmRSS");
    const auto peak = memory_mib(bridge.pid(), "VmHWM");
    fixture.figure("bridge RSS at the last answer (VmRSS)", mib_text(busy_rss));
    fixture.figure("bridge RSS after 2 s idle (VmRSS)", mib_text(rss));
    fixture.figure("bridge peak RSS (VmHWM)", mib_text(peak));
    fixture.expect_running("after 2 s idle");
  } else {
    fixture.figure("bridge peak RSS (VmHWM)", mib_text(guard.peak_seen()));
  }
  guard.stop();
  bridge.finish(kGiveUp);
  listener.cancel();  // in case the bridge never came
  app.join();
  if (client_sent != Outcome::kDone) fixture.misbehaved("the client's requests", "not all taken");
  report_app_view(fixture, problem, why.empty());
}

void endless_replay_line(Fixture& fixture) {
  BridgeProcess& bridge = fixture.bridge();
  if (!initialize_offline(fixture)) return;

  AppListener listener(fixture.socket(), kBacklog);
  // The app: take the connection and the replayed initialize, then send
  // one line without end in place of the answer, as fast as the bridge
  // takes it, and close.
  std::string problem;
  uint64_t sent_bytes = 0;
  std::thread app([&] {
    const Clock::time_point deadline = Clock::now() + kGiveUp;
    auto connection = accept_bridge(listener, deadline, "the tool call", problem);
    if (!connection) return;
    std::string_view line;
    if (connection->inbox().next(line, deadline) != Outcome::kDone ||
        !is_line(line, kInitializeLine)) {
      problem = "did not replay initialize";
      return;
    }
    const std::string chunk(kEndlessChunkBytes, 'x');
    if (connection->write(kNotificationStart, deadline) != Outcome::kDone) {
      problem = "hung up before the line";
      return;
    }
    while (sent_bytes < kEndlessLineBytes) {
      size_t written = 0;
      const Outcome wrote = connection->write(chunk, Clock::now() + kGiveUp, &written);
      sent_bytes += written;
      if (wrote != Outcome::kDone) return;  // the bridge gave up, or was killed
    }
    connection->close();
  });

  RssGuard guard(bridge.pid(), kRssLimitMiB);
  const Clock::time_point sent = Clock::now();
  bridge.send(kListConnectionsLine, sent + kGiveUp);
  uint64_t skipped = 0;
  std::string why;
  const auto answer = fixture.await_answer(2, sent + kGiveUp, skipped, why);
  const std::string waited = seconds_since(sent);
  std::optional<double> peak = memory_mib(bridge.pid(), "VmHWM");
  guard.stop();
  if (!peak) peak = guard.peak_seen();
  if (!answer) bridge.kill_now();
  listener.cancel();  // in case the bridge never came
  app.join();

  report_app_view(fixture, problem, answer.has_value());
  fixture.figure("the app sent of one line",
                 format("%.1f MiB", static_cast<double>(sent_bytes) / kMiB));
  if (answer) {
    fixture.expect_running("after the answer");
    fixture.figure("answer to tools/call after", waited + " (" + describe(*answer) + ")");
  } else {
    fixture.misbehaved("answer to tools/call", why);
  }
  const double target = 4 + kSkippedLineMiB;
  const std::string peak_text = mib_text(peak) + format(" (target %.1f MiB)", target);
  if (peak && *peak > target) {
    fixture.misbehaved("bridge peak RSS (VmHWM)", peak_text);
  } else {
    fixture.figure("bridge peak RSS (VmHWM)", peak_text);
  }
}

// Whether process `pid` sleeps (state S in /proc/<pid>/stat); nothing where
// there is no /proc.
std::optional<bool> sleeps(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text;
  if (!stat || !std::getline(stat, text)) return std::nullopt;
  const size_t name_end = text.rfind(')');  // the command name may hold spaces
  return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'S';
}

void shut_read_send(Fixture& fixture) {
  BridgeProcess& bridge = fixture.bridge();
  AppListener listener(fixture.socket(), kBacklog);

  // The app: answer the ping and read nothing more; once the bridge's send
  // of the client's long line waits for room, shut the reading side and
  // keep the socket open until the client has its reply.
  std::string problem;
  std::optional<Clock::time_point> shut_at;
  std::promise<void> client_done;
  std::thread app([&, done = client_done.get_future()] {
    const Clock::time_point deadline = Clock::now() + kGiveUp;
    auto connection = accept_ping(listener, deadline, 2, problem);
    if (!connection) return;
    if (!connection->wait_for_bytes(Clock::now() + kGiveUp)) {
      problem = "did not pass the 16 MiB line on";
      return;
    }
    // The bridge sleeps only in its wait for room once the socket is full.
    while (sleeps(bridge.pid()) == false && Clock::now() < deadline) {
      std::this_thread::sleep_for(1ms);
    }
    connection->shut_reading();
    shut_at = Clock::now();
    done.wait_until(Clock::now() + kGiveUp + 10s);
  });

  if (!bring_link_up(fixture, 2)) {
    client_done.set_value();
    listener.cancel();  // in case the bridge never came
    app.join();
    return;
  }
  const std::string request = long_tool_call_line(3);
  bridge.send(request, Clock::now() + kGiveUp);
  uint64_t skipped = 0;
  std::string why;
  const auto answer = fixture.await_answer(3, Clock::now() + kGiveUp, skipped, why);
  const Clock::time_point answered = Clock::now();
  client_done.set_value();
  if (!answer) bridge.kill_now();
  listener.cancel();  // in case the bridge never came
  app.join();

  report_app_view(fixture, problem, answer.has_value());
  if (!answer) {
    fixture.misbehaved("reply to the 16 MiB tools/call after SHUT_RD", why);
  } else if (!answer->is_error || answer->code != -32000 || !shut_at) {
    fixture.misbehaved("reply to the 16 MiB tools/call", describe(*answer));
  } else {
    fixture.figure("reply to the 16 MiB tools/call after SHUT_RD",
                   format("%.3f s", std::chrono::duration<double>(answered - *shut_at).count()) +
                       " (" + describe(*answer) + ")");
    fixture.expect_running("after the reply");
  }
}

}  // namespace

int main(int argc, char** argv) {
  set_program_name("hostile_bench");
  std::string program = HARLO_MCP_BINARY;
  std::array<bool, kPartCount> parts;
  parts.fill(true);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    std::optional<std::array<bool, kPartCount>> only;
    if (arg == "--bridge" && i + 1 < argc) {
      program = argv[++i];
    } else if (arg == "--only" && i + 1 < argc && (only = parse_parts(argv[i + 1], kPartNames))) {
      parts = *only;
      ++i;
    } else {
      std::cerr << "usage: hostile_bench [--bridge PATH] [--only PART[,PART...]]\n"
                   "PART: replay-flood, full-queue, no-read-flood, million-requests,\n"
                   "      endless-replay, shut-read-send\n";
      return 2;
    }
  }
  std::signal(SIGPIPE, SIG_IGN);
  if (access(program.c_str(), X_OK) != 0) fatal(errno_text(program));

  utsname system{};
  uname(&system);
  std::cout << "machine: " << cpu_model().value_or("unknown CPU") << ", "
            << sysconf(_SC_NPROCESSORS_ONLN) << " cores, " << system.sysname << " "
            << system.release << "\n"
            << "load:    " << load_average().value_or("n/a") << " before the run\n"
            << "bridge:  " << program << "\n\n";
  char head[96];
  std::snprintf(head, sizeof head, "%-17s %-46s %s\n", "part", "figure", "value");
  std::cout << head << std::string(100, '-') << std::endl;

  OtherWork others;
  Report report;
  using PartFunction = void (*)(Fixture&);
  constexpr std::array<PartFunction, kPartCount> kParts = {replay_flood,        full_queue,
                                                           no_read_flood,       million_requests,
                                                           endless_replay_line, shut_read_send};
  for (size_t i = 0; i < kParts.size(); ++i) {
    if (!parts[i]) continue;
    Fixture fixture(kPartNames[i], program, report);
    kParts[i](fixture);
  }
  std::cout << "\n";
  others.report(std::cout);
  if (report.misbehaviour().empty()) return 0;
  std::cerr << "hostile_bench: the bridge misbehaved:\n";
  for (const std::string& what : report.misbehaviour()) std::cerr << "  " << what << "\n";
  return 1;
}
