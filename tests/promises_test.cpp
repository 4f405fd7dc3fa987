// The bridge's promises where the kernel decides, on the real binary with an
// app played byte for byte by the test: an answer reaches only the request
// it answers across app restarts; a send to an app that will never read
// fails; a line the bridge throws away is never held whole; a client answer
// never makes a connection, whatever its id; a buffer grown for a long line
// is given back while a partial line waits; and running out of memory for a
// line ends the session, not the process.
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <regex>
#include <thread>

#include "support/raw_app_fixture.h"

namespace harlo_test {
namespace {

using namespace std::chrono_literals;
using harlo_mcp::OfflineReason;

// Deadlines for whole cases; each is far beyond what the case needs, so
// reaching one means a hang.
constexpr std::chrono::milliseconds kCaseWait = 20s;
constexpr std::chrono::milliseconds kLongLineWait = 60s;

// The bridge's answer to a ping while the app is closed.
std::string ping_result(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{}})";
}

// Whether process `pid` sleeps (state S in /proc/<pid>/stat): a bridge
// whose write to the app met a full socket sleeps only in the wait for the
// socket to drain. True at once where there is no /proc (macOS), where the
// case then only runs as if the write had waited.
bool sleeps(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string text;
  std::getline(stat, text);
  const size_t name_end = text.rfind(')');  // the command name may hold spaces
  return name_end != std::string::npos && name_end + 2 < text.size() && text[name_end + 2] == 'S';
}

// Waits until `pid` sleeps; false when the deadline passes first.
bool wait_until_sleeping(pid_t pid, Deadline deadline) {
  while (!sleeps(pid)) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class PromisesTest : public RawAppTest {};

// An elicitation as an app asks it, with `id` (JSON text) amid spaces, so
// that a relay that rewrites more than the id's own bytes shows.
std::string elicitation(const std::string& id) {
  return R"({"jsonrpc":"2.0", "id" : )" + id +
         R"( ,"method":"elicitation/create","params":{"message":"Drop table \"t\"? ü","requestedSchema":{"type":"object","properties":{}}}})";
}
std::string elicitation_answer(const std::string& id, const std::string& action) {
  return R"({ "result" : {"action":")" + action + R"("}, "jsonrpc":"2.0","id":)" + id + " }";
}

// App 1 asks the client with id 0 and quits before the client answers; app
// 2, started for the next call, numbers its requests from 0 again and asks
// with id 0 too. The client sees app 2's question under an id of the
// bridge's own, then answers app 1 late with 0 and app 2 with the id it
// saw: the late answer reaches no app, and app 2 gets the other one under
// its own id 0, every other byte as the client wrote it.
TEST_F(PromisesTest, LateAnswerToAnAppThatQuitIsNotTakenForTheNextAppsAnswerToTheSameId) {
  play_app([](RawApp& app) {
    const Deadline deadline = deadline_after(kCaseWait);
    auto link = accept_bridge(app, deadline);
    if (!link) return;
    expect_lines(*link, {tool_call("1")}, deadline);
    app.stop_listening();
    EXPECT_TRUE(link->write(elicitation("0") + "\n", deadline));
    link->close();  // quits with the question and 1 unanswered
  });
  start_bridge();
  const Deadline deadline = deadline_after(kCaseWait);
  send(tool_call("1"));
  EXPECT_EQ(next_line(deadline), elicitation("0"));
  EXPECT_EQ(next_line(deadline), closed_error("1"));

  const auto received = std::make_shared<std::vector<std::optional<std::string>>>();
  play_app([received](RawApp& app) {
    const Deadline deadline = deadline_after(kCaseWait);
    auto link = accept_bridge(app, deadline);
    if (!link) return;
    received->push_back(link->read_line(deadline));
    EXPECT_TRUE(link->write(answer("2", "two") + "\n" + elicitation("0") + "\n", deadline));
    received->push_back(link->read_line(deadline));
    received->push_back(link->read_line(deadline));
    EXPECT_TRUE(link->write(answer("3", "three") + "\n", deadline));
    EXPECT_TRUE(link->wait_for_end(deadline));
  });
  send(tool_call("2"));
  EXPECT_EQ(next_line(deadline), answer("2", "two"));
  // The question as the client sees it: the app's, with only its id replaced.
  const std::string seen = next_line(deadline);
  const std::string before_id = R"({"jsonrpc":"2.0", "id" : )";
  const std::string after_id = elicitation("").substr(before_id.size());
  ASSERT_TRUE(seen.starts_with(before_id) && seen.ends_with(after_id) &&
              seen.size() > before_id.size() + after_id.size())
      << seen;
  const std::string seen_id =
      seen.substr(before_id.size(), seen.size() - before_id.size() - after_id.size());
  ASSERT_TRUE(std::regex_match(seen_id, std::regex(R"("harlo-mcp-[0-9]+")")))
      << "app 2's question reached the client with the id " << seen_id;

  send(elicitation_answer("0", "accept"));  // app 1's, late: reaches no app
  send(elicitation_answer(seen_id, "decline"));
  send(tool_call("3"));
  EXPECT_EQ(next_line(deadline), answer("3", "three"));
  EXPECT_EQ(close_and_wait(), ExitStatus::exited(0));
  EXPECT_EQ(bridge_->read_stdout_until_eof(), "");
  join_app();
  EXPECT_EQ(*received, (std::vector<std::optional<std::string>>{
                           tool_call("2"), elicitation_answer("0", "decline"), tool_call("3")}));
}

// The app reads the bridge's first request and then nothing, so a long
// request fills the socket and the bridge's send waits; then the app shuts
// its reading side and keeps the socket open. No write can ever succeed
// again and the socket never turns writable: the send must fail all the
// same, the pending requests get the closed-connection reply, and the
// lines behind find no app.
TEST_F(PromisesTest, SendToAnAppThatShutItsReadingSideFailsWhileTheAppLives) {
  const auto bridge_pid = std::make_shared<std::atomic<pid_t>>(0);
  const auto client_done = std::make_shared<std::promise<void>>();
  play_app([bridge_pid, done = client_done->get_future().share()](RawApp& app) {
    // Outlasts the client's wait: the app's close must not be what ends
    // the send.
    const Deadline deadline = deadline_after(2 * kCaseWait);
    auto link = accept_bridge(app, deadline);
    if (!link) return;
    expect_lines(*link, {tool_call("1")}, deadline);
    EXPECT_TRUE(link->wait_for_bytes(deadline)) << "request 2 did not start";
    EXPECT_TRUE(wait_until_sleeping(bridge_pid->load(), deadline))
        << "the bridge never waited for the app to take request 2";
    app.stop_listening();
    link->shut_reading();
    // The socket stays open until the client has its replies.
    done.wait_until(deadline);
  });
  start_bridge();
  bridge_pid->store(bridge_->pid());
  struct SetOnExit {
    std::shared_ptr<std::promise<void>> promise;
    ~SetOnExit() { promise->set_value(); }
  } release_app{client_done};

  const Deadline deadline = deadline_after(kCaseWait);
  send(tool_call("1"));
  ASSERT_TRUE(bridge_->write(tool_call("2", std::string(8 << 20, 'x')) + "\n" +
                                 request("3", "ping") + "\n" + tool_call("4") + "\n",
                             deadline));
  ASSERT_EQ(next_line(deadline), closed_error("1")) << "the send never failed";
  EXPECT_EQ(next_line(deadline), closed_error("2"));
  EXPECT_EQ(next_line(deadline), ping_result("3"));
  EXPECT_EQ(next_line(deadline), error_for("4", OfflineReason::Disabled));
  EXPECT_EQ(close_and_wait(), ExitStatus::exited(0));
  EXPECT_EQ(bridge_->read_stdout_until_eof(), "");
}

// How much of one endless line the app sends during the replay.
constexpr size_t kEndlessLineBytes = size_t{256} << 20;
// The bridge's peak resident memory with an endless line skipped: what an
// ordinary session peaks at (under 4 MiB: the program, its 64 KiB input
// buffer and the link's), the most of a skipped line it holds
// (harlo_mcp::kMaxSkippedLineBytes, 1 MiB), and 1 MiB for the heap's own
// rounding. Holding the line whole comes to the whole line.
constexpr double kSkippedLinePeakMib = 4 + 1 + 1;

// After the bridge answered initialize by itself, a tool call finds the app.
// The app takes the replayed initialize and, in place of its answer, sends
// kEndlessLineBytes of one line without LF, as fast as the bridge takes
// them; then it either closes, or goes on with a dribble of the same line
// for as long as the bridge keeps the link. Either way the call gets its
// reply, and the bridge never held the line.
class EndlessReplayLineTest : public RawAppTest {
 protected:
  enum class Then { kClose, kDribble };

  void run_case(Then then) {
    start_bridge();
    send(initialize("1"));  // no app yet: answered by the bridge itself
    ASSERT_TRUE(next_line().starts_with(R"({"jsonrpc":"2.0","id":1,"result":)"));
    send(notification("notifications/initialized"));
    play_app([then](RawApp& app) {
      const Deadline deadline = deadline_after(kLongLineWait);
      auto link = accept_bridge(app, deadline);
      if (!link) return;
      expect_lines(*link, {initialize("1")}, deadline);
      const std::string chunk(1 << 20, 'x');
      if (!link->write(R"({"jsonrpc":"2.0","method":"notifications/message","params":{"data":")",
                       deadline)) {
        return;
      }
      for (size_t sent = 0; sent < kEndlessLineBytes; sent += chunk.size()) {
        if (!link->write(chunk, deadline)) {
          ADD_FAILURE() << "the bridge stopped taking the line after " << (sent >> 20) << " MiB";
          return;
        }
      }
      if (then == Then::kClose) {
        link->close();
        return;
      }
      const std::string_view dribble(chunk.data(), 4096);
      while (link->write(dribble, deadline)) std::this_thread::sleep_for(10ms);
    });
    send(tool_call("2"));
    EXPECT_EQ(next_line(deadline_after(kLongLineWait)), error_for("2", OfflineReason::Disabled));
    const std::optional<double> peak_mib = peak_resident_mib(bridge_->pid());
    if (peak_mib && !kAddressSanitizer) {
      EXPECT_LT(*peak_mib, kSkippedLinePeakMib)
          << "peak MiB, with a line of " << (kEndlessLineBytes >> 20) << " MiB skipped";
    }
    EXPECT_EQ(close_and_wait(), ExitStatus::exited(0));
  }
};

TEST_F(EndlessReplayLineTest, LineThatEndsWithTheConnectionIsDroppedAsItComes) {
  run_case(Then::kClose);
}

// Waits out the ten seconds given to the replay.
TEST_F(EndlessReplayLineTest, LineThatGoesOnIsDroppedAsItComesUntilTheReplayDeadline) {
  run_case(Then::kDribble);
}

// Client answers whose id the bridge cannot hold (a number beyond the range
// of a double, a string with a lone surrogate escape) answer nothing it
// tracks: with Harlo running and no link they make no connection, and with
// a link they are not sent; the requests around them are served as ever.
TEST_F(PromisesTest, AnswerWhoseIdCannotBeHeldNeitherConnectsNorReachesTheApp) {
  const std::vector<std::string> answers = {
      R"({"jsonrpc":"2.0","id":1e400,"result":{}})",
      R"({"jsonrpc":"2.0","id":-1e400,"error":{"code":-32601,"message":"no"}})",
      R"({"jsonrpc":"2.0","id":"\ud800","result":{}})",
      R"({"jsonrpc":"2.0","id":"a\udc00b","result":{"action":"accept"}})",
  };
  play_app([](RawApp& app) {
    const Deadline deadline = deadline_after(kCaseWait);
    auto link = accept_bridge(app, deadline);
    if (!link) return;
    // The first line after the handshake, and no earlier connection.
    expect_lines(*link, {tool_call("1")}, deadline);
    EXPECT_TRUE(link->write(answer("1", "one") + "\n", deadline));
    expect_lines(*link, {tool_call("2")}, deadline);
    EXPECT_TRUE(link->write(answer("2", "two") + "\n", deadline));
    EXPECT_TRUE(link->wait_for_end(deadline));
  });
  start_bridge();
  for (const std::string& line : answers) send(line);
  send(tool_call("1"));
  EXPECT_EQ(next_line(), answer("1", "one"));
  for (const std::string& line : answers) send(line);
  send(tool_call("2"));
  EXPECT_EQ(next_line(), answer("2", "two"));
  EXPECT_EQ(close_and_wait(), ExitStatus::exited(0));
  EXPECT_EQ(bridge_->read_stdout_until_eof(), "");
}

// The client sends a 64 MiB request and, right behind it, the first byte of
// the next line, then goes quiet. Once the app has answered, the bridge is
// idle with that byte in hand: the buffer grown for the long line is given
// back all the same, and the line, finished later, arrives intact.
TEST_F(PromisesTest, BufferGrownForALongLineIsGivenBackWhileAPartialLineWaits) {
  const std::string long_request = tool_call("1", std::string(64 << 20, 'x'));
  const std::string next_request = tool_call("2", "select 'after the long line'");
  play_app([long_request_bytes = long_request.size(), next_request](RawApp& app) {
    const Deadline deadline = deadline_after(kLongLineWait);
    auto link = accept_bridge(app, deadline);
    if (!link) return;
    const std::optional<std::string> first = link->read_line(deadline);
    EXPECT_EQ(first.value_or("").size(), long_request_bytes);
    EXPECT_TRUE(link->write(answer("1", "one") + "\n", deadline));
    expect_lines(*link, {next_request}, deadline);
    EXPECT_TRUE(link->write(answer("2", "two") + "\n", deadline));
    EXPECT_TRUE(link->wait_for_end(deadline));
  });
  start_bridge();
  const Deadline deadline = deadline_after(kLongLineWait);
  ASSERT_TRUE(bridge_->write(long_request + "\n" + next_request.substr(0, 1), deadline));
  EXPECT_EQ(next_line(deadline), answer("1", "one"));
  if (resident_mib(bridge_->pid()) && !kAddressSanitizer) {
    // Given back after a second of quiet; this waits for it, up to a deadline.
    constexpr double kIdleMib = 8;
    const Deadline given_back = deadline_after(kCaseWait);
    while (*resident_mib(bridge_->pid()) >= kIdleMib && Clock::now() < given_back) {
      std::this_thread::sleep_for(50ms);
    }
    EXPECT_LT(*resident_mib(bridge_->pid()), kIdleMib)
        << "resident MiB while one byte of a line waits behind a 64 MiB line";
  }
  ASSERT_TRUE(bridge_->write(next_request.substr(1) + "\n", deadline));
  EXPECT_EQ(next_line(deadline), answer("2", "two"));
  EXPECT_EQ(close_and_wait(), ExitStatus::exited(0));
}

// Under a 64 MiB address-space limit, the room for a 100 MiB line cannot be
// had: that ends the client's input like a read error, after the lines
// before it. The bridge exits 0 and says nothing, as at any end of input.
TEST_F(PromisesTest, LineLargerThanTheMemoryAllowedEndsTheSessionNotTheProcess) {
  if (kAddressSanitizer || kThreadSanitizer) {
    GTEST_SKIP() << "the sanitizer's own reservations exceed the address-space limit";
  }
  ChildOptions options;
  options.address_space_limit = size_t{64} << 20;
  start_bridge(options);
  send(request("1", "ping"));
  EXPECT_EQ(next_line(), ping_result("1"));
  // The bridge stops reading partway, so the write may fail.
  bridge_->write(tool_call("2", std::string(100 << 20, 'x')) + "\n", deadline_after(kLongLineWait));
  EXPECT_EQ(bridge_->wait(deadline_after(kLongLineWait)), ExitStatus::exited(0));
  EXPECT_EQ(bridge_->read_stderr_until_eof(), "");
  EXPECT_EQ(bridge_->read_stdout_until_eof(), "");
}

}  // namespace
}  // namespace harlo_test
