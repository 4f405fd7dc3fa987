#include "harlo_mcp/spawn.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "harlo_mcp/child_report.h"
#include "support/temp_dir.h"

namespace harlo_mcp::launch {
namespace {

using namespace std::chrono_literals;

using harlo_test::TempDir;
using harlo_test::write_file;

// Runs each test from a bridge-like parent: SIGPIPE ignored, as the bridge
// has it, and the signals an AI client may have the bridge ignore (nohup, a
// shell's background job), a signal blocked, and a descriptor open without
// close-on-exec. Restores all of them.
class SpawnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(harlo_test::write_reporting_script(script_));
    write_file(marker_, "");

    for (const int signal_number : kIgnoredByTheParent) {
      saved_actions_[signal_number] = signal(signal_number, SIG_IGN);
    }
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR2);
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &blocked, &saved_mask_), 0);
    inherited_fd_ = open(marker_.c_str(), O_RDONLY);  // deliberately without O_CLOEXEC
    ASSERT_GE(inherited_fd_, 0);
  }
  void TearDown() override {
    if (inherited_fd_ >= 0) close(inherited_fd_);
    pthread_sigmask(SIG_SETMASK, &saved_mask_, nullptr);
    for (const auto& [signal_number, action] : saved_actions_) signal(signal_number, action);
  }

  // Whether `pid` is gone, zombie included, within 10 seconds.
  static bool reaped_in_time(pid_t pid) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
      if (kill(pid, 0) != 0 && errno == ESRCH) return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  static constexpr int kIgnoredByTheParent[] = {SIGPIPE, SIGHUP, SIGINT, SIGQUIT, SIGCHLD};

  TempDir dir_;
  const std::string script_ = dir_.file("record-child");
  const std::string report_path_ = dir_.file("report");
  const std::string marker_ = dir_.file("inherited-marker");
  int inherited_fd_ = -1;

 private:
  std::map<int, void (*)(int)> saved_actions_;
  sigset_t saved_mask_{};
};

TEST_F(SpawnTest, ChildGetsItsArgumentsAndItsOwnProcessGroupAndIsReaped) {
  ASSERT_EQ(spawn(Command{script_, {"--background", "two words", ""}}), std::nullopt);

  auto report = harlo_test::wait_for_child_report(report_path_);
  ASSERT_TRUE(report.has_value()) << "the child never wrote its report";
  EXPECT_EQ(report->args, (std::vector<std::string>{"--background", "two words", ""}));
  ASSERT_FALSE(report->values["pid"].empty());
  EXPECT_EQ(report->values["pgrp"], report->values["pid"]) << "the child leads a new group";
  EXPECT_NE(report->values["pgrp"], std::to_string(getpgrp()));
  EXPECT_TRUE(reaped_in_time(std::stoi(report->values["pid"]))) << "nobody waited for the child";
}

TEST_F(SpawnTest, ChildInheritsNoIgnoredSignalsNoBlockedSignalsAndNoDescriptors) {
  if (access("/proc/self/status", R_OK) != 0) GTEST_SKIP() << "needs /proc";

  ASSERT_EQ(spawn(Command{script_, {}}), std::nullopt);

  auto report = harlo_test::wait_for_child_report(report_path_);
  ASSERT_TRUE(report.has_value()) << "the child never wrote its report";
  const auto ignored = std::stoull(report->values["sigign"], nullptr, 16);
  const auto blocked = std::stoull(report->values["sigblk"], nullptr, 16);
  for (const int signal_number : kIgnoredByTheParent) {
    EXPECT_EQ(ignored & (1ull << (signal_number - 1)), 0u) << strsignal(signal_number);
  }
  EXPECT_EQ(blocked, 0u) << "signals still blocked";

  EXPECT_EQ(report->streams,
            (std::map<int, std::string>{{0, "/dev/null"}, {1, "/dev/null"}, {2, "/dev/null"}}));
  // Later, only what the shell opened itself: the script, the report it
  // writes and its saved copy of the null standard output.
  for (const auto& [fd, target] : report->descriptors) {
    SCOPED_TRACE(fd);
    EXPECT_TRUE(target == script_ || target == report_path_ + ".tmp" || target == "/dev/null")
        << "inherited " << target;
  }
}

}  // namespace
}  // namespace harlo_mcp::launch
