#include "harlo_mcp/launch.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "harlo_mcp/child_report.h"
#include "support/temp_dir.h"

namespace harlo_mcp::launch {
namespace {

using harlo_test::TempDir;
using harlo_test::write_file;

bool exists_without_following(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

// ---------------------------------------------------------------------------
// Where the app and the lock are.

TEST(LaunchLocateTest, LockLivesInTheDataDirectory) {
  const std::string want = "/Users/ann/Library/Application Support/Harlo/mcp-launch.lock";
  EXPECT_EQ(Launch::locate(std::nullopt, "/Users/ann/Library/Application Support/Harlo").lock,
            want);
  EXPECT_EQ(Launch::locate(std::nullopt, "/Users/ann/Library/Application Support/Harlo/").lock,
            want);
  EXPECT_EQ(Launch::locate(std::nullopt, std::nullopt).lock, std::nullopt);
}

TEST(LaunchCurrentTest, OwnExecutableAndTheLockBelowHome) {
  const char* saved = std::getenv("HOME");
  const std::optional<std::string> saved_home =
      saved ? std::optional<std::string>(saved) : std::nullopt;
  setenv("HOME", "/Users/ann", 1);
  const Launch launch = Launch::current();
  if (saved_home) {
    setenv("HOME", saved_home->c_str(), 1);
  } else {
    unsetenv("HOME");
  }

  EXPECT_EQ(launch.lock, "/Users/ann/Library/Application Support/Harlo/mcp-launch.lock");
  // This test program is not named harlo-mcp, so it would start itself.
  ASSERT_TRUE(launch.executable.has_value());
  EXPECT_EQ(launch.executable->front(), '/');
  EXPECT_EQ(std::filesystem::path(*launch.executable).filename(), "harlo_mcp_launch_test");
}

// ---------------------------------------------------------------------------
// The command that starts the app.

TEST(CommandForTest, BundleThroughOpenElseTheExecutableItself) {
  const auto direct = [](const char* executable) { return Command{executable, {"--background"}}; };
  const auto open = [](const char* bundle) {
    return Command{"open", {"-g", "-j", "-a", bundle, "--args", "--background"}};
  };
  struct Case {
    const char* executable;
    Command want;
  };
  const Case cases[] = {
      {"/Applications/Harlo.app/Contents/MacOS/Harlo", open("/Applications/Harlo.app")},
      {"/opt/harlo/bin/harlo", direct("/opt/harlo/bin/harlo")},
      {"/x/Harlo.APP/Contents/MacOS/Harlo", direct("/x/Harlo.APP/Contents/MacOS/Harlo")},
      {"/x/Harlo/Contents/MacOS/Harlo", direct("/x/Harlo/Contents/MacOS/Harlo")},
      {"/x/Harlo.app/contents/MacOS/Harlo", direct("/x/Harlo.app/contents/MacOS/Harlo")},
      {"/x/Harlo.app/Contents/macOS/Harlo", direct("/x/Harlo.app/Contents/macOS/Harlo")},
      {"/x/.app/Contents/MacOS/Harlo", direct("/x/.app/Contents/MacOS/Harlo")},
      {"/x/Harlo.app.bak/Contents/MacOS/Harlo", direct("/x/Harlo.app.bak/Contents/MacOS/Harlo")},
      // The parents run out at the root before a bundle is reached.
      {"/MacOS/Harlo", direct("/MacOS/Harlo")},
      {"/Contents/MacOS/Harlo", direct("/Contents/MacOS/Harlo")},
      {"/a.b.app/Contents/MacOS/harlo", open("/a.b.app")},
      {"/Users/ann/My Apps/Harlo.app/Contents/MacOS/Harlo", open("/Users/ann/My Apps/Harlo.app")},
      {"/x/\xff\xfe.app/Contents/MacOS/Harlo", open("/x/\xff\xfe.app")},
      {"/x/Harlo.app//Contents/./MacOS/Harlo", open("/x/Harlo.app")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    EXPECT_EQ(command_for(c.executable), c.want);
  }
}

// ---------------------------------------------------------------------------
// Launch::launch, from the lock to the started program.

class LaunchTest : public ::testing::Test {
 protected:
  TempDir dir_;
  const std::string lock_ = dir_.file("mcp-launch.lock");
};

TEST_F(LaunchTest, WithoutExecutableFailsAndLeavesTheLockAlone) {
  const auto error = Launch(std::nullopt, lock_).launch();
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(error->os_error, 0);
  EXPECT_EQ(error->message, "cannot locate the Harlo executable");
  EXPECT_FALSE(exists_without_following(lock_));
}

TEST_F(LaunchTest, FreshLockStartsNothing) {
  // A start of this program would fail; success shows nothing was tried.
  write_file(lock_, "");
  EXPECT_EQ(Launch(dir_.file("missing-app"), lock_).launch(), std::nullopt);
}

TEST_F(LaunchTest, ProgramThatCannotStartGivesTheSystemErrorAndKeepsTheLock) {
  write_file(dir_.file("not-executable"), "#!/bin/sh\n");
  ASSERT_EQ(chmod((dir_.file("not-executable")).c_str(), 0644), 0);
  struct Case {
    std::string executable;
    int want;
  };
  const Case cases[] = {
      {dir_.file("missing-app"), ENOENT},
      {dir_.file("not-executable"), EACCES},
      {"harlo-launch-test-no-such-program", ENOENT},  // looked for through PATH
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.executable);
    const auto error = Launch(c.executable, lock_).launch();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->os_error, c.want);
    EXPECT_TRUE(exists_without_following(lock_)) << "the lock ages out instead";
    ASSERT_EQ(unlink(lock_.c_str()), 0);
  }
}

TEST_F(LaunchTest, StartsTheExecutableWithTheBackgroundSwitchAndHoldsTheLock) {
  const std::string script = dir_.file("record-child");
  ASSERT_TRUE(harlo_test::write_reporting_script(script));

  EXPECT_EQ(Launch(script, lock_).launch(), std::nullopt);

  EXPECT_TRUE(exists_without_following(lock_));
  auto report = harlo_test::wait_for_child_report(dir_.file("report"));
  ASSERT_TRUE(report.has_value()) << "the app was not started";
  EXPECT_EQ(report->args, std::vector<std::string>{"--background"});
}

}  // namespace
}  // namespace harlo_mcp::launch
