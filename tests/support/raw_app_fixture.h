// A bridge under test beside an app played byte for byte by the test
// (RawApp), for the tests that need an app misbehaving exactly so: the lines
// both sides write, the fixture that runs the app's script on a thread of its
// own, and reading the bridge's memory figures.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bridge_fixture.h"
#include "harlo_mcp_protocol/ipc.h"
#include "harlo_mcp_protocol/paths.h"
#include "harlo_paths/harlo_paths.h"
#include "support/raw_app.h"
#include "support/temp_dir.h"

namespace harlo_test {

// The bridge's handshake line, without its LF.
inline constexpr std::string_view kHandshake = harlo_mcp_protocol::ipc::kHandshakeLine.substr(
    0, harlo_mcp_protocol::ipc::kHandshakeLine.size() - 1);

inline std::string tool_call(const std::string& id, const std::string& sql = "select 1") {
  return request(id, "tools/call", R"({"name":"run_select","arguments":{"sql":")" + sql + R"("}})");
}

// The app's answer to a tool call, with `text` (JSON string content).
inline std::string answer(const std::string& id, const std::string& text) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"content":[{"type":"text","text":")" +
         text + R"("}]}})";
}

inline std::string closed_error(const std::string& id) {
  return error_for(id, harlo_mcp::kClosedConnectionMessage);
}

// Whether this build runs under a sanitizer that keeps freed memory or
// reserves a large address space, so that memory figures say nothing about
// the bridge (GCC says so with macros, Clang through __has_feature).
#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#if defined(__SANITIZE_THREAD__)
inline constexpr bool kThreadSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kThreadSanitizer = __has_feature(thread_sanitizer);
#else
inline constexpr bool kThreadSanitizer = false;
#endif

// A memory figure of process `pid` in MiB, from the line of
// /proc/<pid>/status that starts with `field` ("VmRSS:" for the resident
// memory now, "VmHWM:" for its peak); nothing where there is no /proc
// (macOS).
inline std::optional<double> status_mib(pid_t pid, std::string_view field) {
  const std::optional<std::string> status = read_file("/proc/" + std::to_string(pid) + "/status");
  if (!status) return std::nullopt;
  const size_t at = status->find(field);
  if (at == std::string::npos) return std::nullopt;
  return std::stod(status->substr(at + field.size())) / 1024;  // the figure is in kB
}
inline std::optional<double> resident_mib(pid_t pid) { return status_mib(pid, "VmRSS:"); }
inline std::optional<double> peak_resident_mib(pid_t pid) { return status_mib(pid, "VmHWM:"); }

// A bridge beside a RawApp listening where the bridge looks, played by a
// script on a thread of its own while the test body plays the client.
class RawAppTest : public BridgeTest {
 protected:
  using Script = std::function<void(RawApp&)>;

  // Listens and runs `script`, after the previous script (if any) ended.
  // The script must end by deadlines of its own, and must capture by value
  // (results through shared pointers): an assertion may leave the test body
  // while it still runs.
  void play_app(Script script) {
    join_app();
    raw_app_.reset();
    std::string error;
    raw_app_ = RawApp::listen(harlo_paths::join(harlo_paths::data_dir_in(home()),
                                                harlo_mcp_protocol::paths::kSocketFileName),
                              &error);
    ASSERT_TRUE(raw_app_.has_value()) << error;
    app_thread_ = std::thread([this, script = std::move(script)] { script(*raw_app_); });
  }

  // Waits until the script has ended.
  void join_app() {
    if (app_thread_.joinable()) app_thread_.join();
  }

  void TearDown() override {
    bridge_.reset();  // ends the connections, so a waiting script ends at once
    join_app();
  }

  std::optional<RawApp> raw_app_;
  std::thread app_thread_;
};

// The app's next connection past the handshake; a failure of the test when
// there is none before `deadline`.
inline std::optional<RawConnection> accept_bridge(RawApp& app, Deadline deadline) {
  std::string error;
  std::optional<RawConnection> link = app.accept(kHandshake, deadline, &error);
  EXPECT_TRUE(link.has_value()) << error;
  return link;
}

// Reads one line per entry of `lines` and expects it to be that entry.
inline void expect_lines(RawConnection& link, const std::vector<std::string>& lines,
                         Deadline deadline) {
  for (const std::string& want : lines) EXPECT_EQ(link.read_line(deadline), want);
}

}  // namespace harlo_test
