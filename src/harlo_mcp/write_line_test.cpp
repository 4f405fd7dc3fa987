#include "harlo_mcp/write_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "harlo_mcp_protocol/line_reader.h"
#include "support/stream.h"

namespace harlo_mcp {
namespace {

using harlo_mcp_protocol::ipc::LineReader;

std::string read_exactly(int fd, size_t size) {
  std::string bytes(size, '\0');
  size_t done = 0;
  while (done < size) {
    const ssize_t n = read(fd, bytes.data() + done, size - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  bytes.resize(done);
  return bytes;
}

TEST(WriteLine, WritesTextAndOneLineFeed) {
  std::signal(SIGPIPE, SIG_IGN);  // as the bridge runs: a gone reader is an error, not a signal
  int fds[2];
  ASSERT_TRUE(harlo_test::make_socket_pair(fds));
  ASSERT_TRUE(write_line(fds[0], "hello"));
  ASSERT_TRUE(write_line(fds[0], ""));
  EXPECT_EQ(read_exactly(fds[1], 7), "hello\n\n");
  close(fds[1]);
  EXPECT_FALSE(write_line(fds[0], "to nobody"));  // the reader is gone
  close(fds[0]);
}

// More lines than one writev takes, empty ones among them: all arrive, in
// order, each with its LF.
TEST(WriteLine, ManyLinesArriveInOrder) {
  int fds[2];
  ASSERT_TRUE(harlo_test::make_socket_pair(fds));
  std::vector<std::string> texts;
  std::string expected;
  for (int i = 0; i < 1300; ++i) {
    texts.push_back(i % 7 == 0 ? "" : std::string(static_cast<size_t>(i % 50), 'a' + i % 26));
    expected += texts.back() + "\n";
  }
  const std::vector<std::string_view> lines(texts.begin(), texts.end());
  std::string got;
  std::thread reader([&] { got = read_exactly(fds[1], expected.size()); });
  EXPECT_EQ(write_lines(fds[0], lines), lines.size());
  reader.join();
  EXPECT_EQ(got, expected);
  close(fds[0]);
  close(fds[1]);
}

// Both sides write a large line at once, and each reads only after its own
// write is done: the bridge must take the peer's bytes while it waits.
TEST(WriteLine, TakesIncomingBytesWhileTheOtherSideIsFull) {
  int fds[2];
  ASSERT_TRUE(harlo_test::make_socket_pair(fds));
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  const std::string ours(8 << 20, 'b');
  const std::string theirs(8 << 20, 'p');

  std::string peer_got;
  std::thread peer([&] {
    std::string line = theirs + "\n";
    size_t done = 0;
    while (done < line.size()) {
      const ssize_t n = write(fds[1], line.data() + done, line.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
    peer_got = read_exactly(fds[1], ours.size() + 1);
  });

  // Takes the peer's bytes into a reader while the write waits.
  struct Fill final : WhileWriting {
    explicit Fill(int fd) : reader(fd) {}
    int fd() const override { return reader.fd(); }
    bool take() override { return reader.fill() != LineReader::Fill::kError; }
    LineReader reader;
  } fill(fds[0]);
  LineReader& incoming = fill.reader;
  ASSERT_TRUE(
      write_line(fds[0], ours, {.clock = nullptr, .deadline = std::nullopt, .meanwhile = &fill}));
  std::string_view line;
  while (incoming.next(line) == LineReader::Next::kNeedMore) {
    ASSERT_NE(incoming.fill(), LineReader::Fill::kError);
  }
  EXPECT_EQ(line.size(), theirs.size());
  peer.join();
  EXPECT_EQ(peer_got.size(), ours.size() + 1);
  close(fds[0]);
  close(fds[1]);
}

// A peer that takes no bytes holds a write no longer than its deadline; and
// what a write serves meanwhile can stop it.
TEST(WriteLine, EndsAtItsDeadlineOrWhenWhatItServesStopsIt) {
  int fds[2];
  ASSERT_TRUE(harlo_test::make_socket_pair(fds));
  ASSERT_EQ(fcntl(fds[0], F_SETFL, O_NONBLOCK), 0);
  const std::string line(8 << 20, 'x');  // more than the socket holds
  EXPECT_FALSE(
      write_line(fds[0], line, {.clock = nullptr, .deadline = std::chrono::steady_clock::now()}));

  struct Stop final : WhileWriting {
    int fd() const override { return peer; }
    bool take() override { return false; }
    int peer = -1;
  } stop;
  stop.peer = fds[0];  // readable once the peer writes
  ASSERT_EQ(write(fds[1], "x", 1), 1);
  EXPECT_FALSE(
      write_line(fds[0], line, {.clock = nullptr, .deadline = std::nullopt, .meanwhile = &stop}));
  close(fds[0]);
  close(fds[1]);
}

}  // namespace
}  // namespace harlo_mcp
