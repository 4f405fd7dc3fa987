#include "harlo_mcp_protocol/prefs.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "support/stream.h"
#include "support/temp_dir.h"

namespace harlo_mcp_protocol::prefs {
namespace {

// One preferences file in a fresh directory.
class McpEnabledTest : public ::testing::Test {
 protected:
  bool enabled_with(const std::string& contents) {
    harlo_test::write_file(path_, contents);
    return mcp_enabled(path_);
  }

  harlo_test::TempDir temp_;
  const std::string dir_ = temp_.path();
  const std::string path_ = temp_.file("preferences.json");
};

TEST_F(McpEnabledTest, AnswersFromTheFile) {
  struct Case {
    const char* contents;
    bool enabled;
  };
  const Case cases[] = {
      {R"({"mcp": {"enabled": true}})", true},
      {R"({"theme":"dark","mcp": {"enabled": true, "max_rows": 200, "timeout_secs": 30},"x":[1]})",
       true},
      {" \n\t{\"mcp\":{\"enabled\":true}}\r\n ", true},
      {R"({"mcp": {"enabled": false}})", false},
      {R"({"mcp": {}})", false},
      {R"({"mcp": null})", false},
      {R"({"other": {"enabled": true}})", false},
      {R"({"mcp": {"enabled": "true"}})", false},
      {R"({"mcp": {"enabled": 1}})", false},
      {R"({"mcp": {"enabled": null}})", false},
      {R"({"mcp": {"enabled": true, "timeout_secs": 30.5}})", false},
      {R"({"mcp": {"enabled": true, "timeout_secs": 30.0}})", false},
      {R"({"mcp": {"enabled": true, "max_rows": -1}})", false},
      {R"({"mcp": {"enabled": true, "max_rows": 1e3}})", false},
      {R"({"mcp": {"enabled": true, "max_rows": "200"}})", false},
      {R"({"mcp": {"enabled": true, "max_rows": null}})", false},
      {R"({"mcp": {"enabled": true, "max_rows": 18446744073709551615}})", true},
      {R"({"mcp": {"enabled": true, "max_rows": 18446744073709551616}})", false},
      {R"({"mcp": {"enabled": true, "timeout_secs": 0}})", true},
      {R"({"mcp": {"enabled": true, "Enabled": false, "extra": {"any": [null]}}})", true},
      {R"({"mcp": {"enabled": true}} {})", false},
      {R"({"mcp": {"enabled": true}} x)", false},
      {"\xEF\xBB\xBF{\"mcp\": {\"enabled\": true}}", false},
      {R"([{"mcp": {"enabled": true}}])", false},
      {R"("mcp")", false},
      {R"({"mcp": [true]})", true},
      {R"({"mcp": [true, 200, 30]})", true},
      {R"({"mcp": [true, 200, 30, 0]})", false},
      {R"({"mcp": [true, -1]})", false},
      {R"({"mcp": []})", false},
      {R"({"mcp": true})", false},
      {R"({"mcp": {"enabled": false}, "mcp": {"enabled": true}})", true},
      {R"({"mcp": {"enabled": true}, "mcp": {"enabled": false}})", false},
      {R"({"mcp": {"enabled": false, "enabled": true}})", true},
      {"", false},
      {" \n ", false},
      {"\xC2\xA0", false},
      {"{\"mcp\": {\"enabled\": true}, \"x\": \"\xff\"}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.contents);
    EXPECT_EQ(enabled_with(c.contents), c.enabled);
  }
}

TEST_F(McpEnabledTest, MissingOrUnreadableFileIsOff) {
  EXPECT_FALSE(mcp_enabled(path_));
  EXPECT_FALSE(mcp_enabled(dir_));  // a directory cannot be read as a file
}

TEST_F(McpEnabledTest, FileLargerThanTheBoundIsOff) {
  // A valid record padded with spaces after it to `size` bytes.
  struct Case {
    size_t size;
    bool enabled;
  };
  const Case cases[] = {
      {kMaxPreferencesBytes, true},
      {kMaxPreferencesBytes + 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::string contents = R"({"mcp":{"enabled":true}})";
    contents.resize(c.size, ' ');
    EXPECT_EQ(enabled_with(contents), c.enabled);
  }
}

// Whatever else a user or another program may leave at the preferences
// path: FIFOs, devices, pipes, directories and links to them. A pipe made by
// the test, with both ends held here, can stand behind a link.
class McpEnabledOnSpecialFileTest : public McpEnabledTest {
 protected:
  // mcp_enabled(path_) asked on another thread: its answer, or nothing when
  // none comes within the default wait. A call stuck on the file is then
  // released (a writer opens and closes the FIFO at path_, and the write end
  // of the pipe is closed) so that the test fails rather than hangs; a
  // thread that stays stuck even so is left behind.
  std::optional<bool> answer_in_time() {
    auto answer = std::make_shared<std::promise<bool>>();
    std::future<bool> future = answer->get_future();
    std::thread([answer, path = path_] { answer->set_value(mcp_enabled(path)); }).detach();
    if (future.wait_until(harlo_test::deadline_after()) == std::future_status::ready) {
      return future.get();
    }
    harlo_test::Fd writer(open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    writer.reset();
    pipe_write_.reset();
    future.wait_until(harlo_test::deadline_after());
    return std::nullopt;
  }

  bool link_to(const std::string& target) {
    std::error_code error;
    std::filesystem::create_symlink(target, path_, error);
    return !error;
  }

  harlo_test::Fd pipe_read_;
  harlo_test::Fd pipe_write_;
};

TEST_F(McpEnabledOnSpecialFileTest, AnswersAtOnceAndReadsOnlyARegularFile) {
  const std::string valid = temp_.file("valid.json");
  ASSERT_TRUE(harlo_test::write_file(valid, R"({"mcp":{"enabled":true}})"));
  struct Case {
    const char* what;
    std::function<bool()> make;  // puts it at path_
    bool enabled;
  };
  const Case cases[] = {
      {"a FIFO with no writer", [&] { return mkfifo(path_.c_str(), 0600) == 0; }, false},
      {"a link to /dev/zero", [&] { return link_to("/dev/zero"); }, false},
      {"a directory", [&] { return mkdir(path_.c_str(), 0700) == 0; }, false},
      {"a link to a valid preferences file", [&] { return link_to(valid); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(path_);
    ASSERT_TRUE(c.make());
    EXPECT_EQ(answer_in_time(), c.enabled);
  }
}

TEST_F(McpEnabledOnSpecialFileTest, LinkToAPipeLeavesItsBytesToTheirReader) {
  // As /dev/stdin can be: the bridge's own input, with a client's request
  // waiting in it and the client still there to write more.
  ASSERT_TRUE(harlo_test::make_pipe(&pipe_read_, &pipe_write_));
  const std::string waiting = R"({"mcp":{"enabled":true}})";
  ASSERT_EQ(write(pipe_write_.get(), waiting.data(), waiting.size()),
            static_cast<ssize_t>(waiting.size()));
  ASSERT_TRUE(link_to("/dev/fd/" + std::to_string(pipe_read_.get())));
  EXPECT_EQ(answer_in_time(), false);
  harlo_test::set_nonblocking(pipe_read_.get());
  char left[64];
  const ssize_t n = read(pipe_read_.get(), left, sizeof left);
  EXPECT_EQ(std::string(left, n > 0 ? static_cast<size_t>(n) : 0), waiting);
}

}  // namespace
}  // namespace harlo_mcp_protocol::prefs
