/*
 * Starts child processes with pipes on their standard input and output and talks to them under
 * deadlines, ending the run through fatal() when a child stalls, fails or closes early. fatal()
 * prints under the name set by set_program_name(), runs the single cleanup set by on_failure(),
 * and exits with status 1. spawn() hands back non-blocking parent ends, and send_all(), finish()
 * and Inbox wait on them through wait_ready(), each operation drawing a fresh kPatience deadline.
 * Inbox reads a child's output into a line buffer and gives it back as whole lines, skipped lines
 * or skipped bytes.
 */
#include "child.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>

namespace harlo_bench {
namespace {

std::function<void()>& failure_cleanup() {
  // A function-local static is built on the first call, not at program load.
  static std::function<void()> cleanup;
  return cleanup;
}

std::string& program_name() {
  static std::string name = "relay_bench";
  return name;
}

void set_nonblocking(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) fatal(errno_text("fcntl"));
}

// A pipe whose two ends close on exec; the spawn actions give the child
// its end under a standard number.
void make_pipe(int ends[2]) {
  if (pipe(ends) != 0) fatal(errno_text("pipe"));
  for (int i = 0; i < 2; ++i) {
    if (fcntl(ends[i], F_SETFD, FD_CLOEXEC) != 0) fatal(errno_text("fcntl"));
  }
}

int milliseconds_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  // Rounds up and floors at 0: 2.1 ms left gives 3, and a passed deadline gives 0.
  return static_cast<int>(std::max<int64_t>(0, left.count()));
}

// Waits until `fd` is ready for `events`; false when `deadline` passes.
bool wait_ready(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd watch{fd, events, 0};
    const int timeout = milliseconds_until(deadline);
    const int ready = poll(&watch, 1, timeout);
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) fatal(errno_text("poll"));
    // Only a poll that ran with a zero timeout ends the wait. With 0.4 ms left, the first poll
    // waits 1 ms and returns 0; the next pass computes 0, polls once more, and returns false.
    if (ready == 0 && timeout == 0) return false;
  }
}

}  // namespace

void fatal(const std::string& what) {
  std::cerr << program_name() << ": " << what << std::endl;
  // std::endl flushes the message before the cleanup runs, so the reason is printed first.
  if (failure_cleanup()) failure_cleanup()();
  std::exit(1);
}

void on_failure(std::function<void()> cleanup) { failure_cleanup() = std::move(cleanup); }

void set_program_name(std::string name) { program_name() = std::move(name); }

std::string errno_text(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

void send_all(int fd, std::string_view data, std::string_view who) {
  // One deadline covers the whole send, so a reader that takes bytes slowly but steadily still
  // fails once kPatience has passed.
  const Clock::time_point deadline = Clock::now() + kPatience;
  while (!data.empty()) {
    const ssize_t n = write(fd, data.data(), data.size());
    if (n > 0) {
      data.remove_prefix(static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_ready(fd, POLLOUT, deadline)) fatal(std::string(who) + " stopped reading");
      continue;
    }
    fatal(errno_text(std::string(who) + ": write"));
  }
}

Child spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int in[2];
  int out[2];
  make_pipe(in);
  make_pipe(out);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // dup2 gives the child copies at 0 and 1 without close-on-exec, while the original ends, still
  // marked, close at exec, so the child keeps only its standard ends.
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  // The child starts with no signal blocked and with SIGPIPE at its default action, whatever this
  // process blocks or ignores; an ignored disposition would otherwise pass through exec.
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigaddset(&signals, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  std::vector<char*> vars;
  for (const std::string& var : env) vars.push_back(const_cast<char*>(var.c_str()));
  vars.push_back(nullptr);

  Child child;
  const int error =
      posix_spawn(&child.pid, args[0], &actions, &attributes, args.data(), vars.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(in[0]);
  // Closing the parent's copies of the child's ends lets the parent read end of file once the
  // child exits, and lets the child read end of file once child.in is closed.
  close(out[1]);
  if (error != 0) {
    errno = error;
    fatal(errno_text("cannot start " + argv[0]));
  }
  child.in = in[1];
  child.out = out[0];
  set_nonblocking(child.in);
  set_nonblocking(child.out);
  return child;
}

void finish(Child& child, std::string_view who) {
  if (child.pid < 0) return;
  close(child.in);
  const Clock::time_point deadline = Clock::now() + kPatience;
  char sink[65536];
  for (;;) {
    const ssize_t n = read(child.out, sink, sizeof sink);
    if (n > 0) continue;
    if (n == 0) break;
    if (errno == EINTR) continue;
    // Any read error other than EAGAIN or EWOULDBLOCK counts as the end of the output.
    if (errno != EAGAIN && errno != EWOULDBLOCK) break;
    if (!wait_ready(child.out, POLLIN, deadline)) {
      // The kill comes before fatal(), so the stalled child does not outlive the run.
      kill(child.pid, SIGKILL);
      fatal(std::string(who) + " did not end after its input closed");
    }
  }
  close(child.out);
  int status;
  // Once the output has ended, reaping waits with no deadline.
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  child.pid = -1;
}

Inbox::Inbox(int fd, std::string who) : fd_(fd), who_(std::move(who)), buffer_(1 << 20) {}

std::string_view Inbox::line() {
  const Clock::time_point deadline = Clock::now() + kPatience;
  for (;;) {
    if (const std::optional<std::string_view> line = buffer_.take_line()) return *line;
    fill(deadline);
  }
}

// Unlike line(), this drops bytes from the buffer as they arrive instead of holding the whole
// line, keeping only its start in `head`.
size_t Inbox::skip_line(std::string& head) {
  const Clock::time_point deadline = Clock::now() + kPatience;
  head.clear();
  size_t length = 0;
  for (;;) {
    const std::string_view buffered = buffer_.pending();
    // Up to 64 bytes are taken from what is buffered before the newline is looked for. With a
    // 10-byte line followed by more data, `head` gets those 10 bytes, the newline and what
    // follows, up to 64 bytes.
    if (head.size() < 64) head.append(buffered.substr(0, 64 - head.size()));
    const size_t newline = buffered.find('\n');
    if (newline != std::string_view::npos) {
      buffer_.take(newline + 1);
      // The count includes the newline: a 5-byte line returns 6.
      return length + newline + 1;
    }
    length += buffered.size();
    buffer_.take(buffered.size());
    fill(deadline);
  }
}

size_t Inbox::skip_lines(size_t lines) {
  const Clock::time_point deadline = Clock::now() + kPatience;
  size_t bytes = 0;
  while (lines > 0) {
    const std::string_view buffered = buffer_.pending();
    size_t taken = 0;
    while (lines > 0) {
      const size_t newline = buffered.find('\n', taken);
      if (newline == std::string_view::npos) break;
      // `taken` moves past each newline in turn, so several lines in one buffer are counted in a
      // single pass and dropped with one take().
      taken = newline + 1;
      --lines;
    }
    bytes += taken;
    buffer_.take(taken);
    if (lines > 0) fill(deadline);
  }
  return bytes;
}

void Inbox::fill(Clock::time_point deadline) {
  const std::span<char> room = buffer_.room();
  for (;;) {
    const ssize_t n = read(fd_, room.data(), room.size());
    if (n > 0) {
      buffer_.add(static_cast<size_t>(n));
      return;
    }
    // End of file is fatal here because every caller waits for more output than has arrived.
    if (n == 0) fatal(who_ + " closed its output");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) fatal(errno_text(who_ + ": read"));
    // The deadline comes from the caller and is shared by every fill() of one line(), skip_line()
    // or skip_lines() call.
    if (!wait_ready(fd_, POLLIN, deadline)) fatal(who_ + " gave no answer in time");
  }
}

}  // namespace harlo_bench
