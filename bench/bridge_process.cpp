/*
 * Drives the bridge as a child process. The constructor spawns it with pipes, send() and
 * send_patiently() feed its standard input, and out_ reads its output. running(), wait_exit(),
 * kill_now() and finish() end and reap it, and reaped_ keeps waitpid from being called again on a
 * pid already reaped. RssGuard samples the process's memory from its own thread, under a mutex,
 * and kills the process past a limit.
 */
#include "bridge_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "process_stats.h"

namespace harlo_bench {

using namespace std::chrono_literals;

BridgeProcess::BridgeProcess(const std::string& program, const std::string& home)
    : child_(spawn({program}, {"HOME=" + home, "PATH=/usr/bin:/bin"})), out_(child_.out) {}

BridgeProcess::~BridgeProcess() {
  // finish() closes only the input, so the output pipe is closed here, after the bridge has exited
  // or been killed.
  finish(10s);
  close(child_.out);
}

Outcome BridgeProcess::send(std::string_view bytes, Clock::time_point deadline) {
  if (child_.in < 0) return Outcome::kEnded;
  return write_until(child_.in, bytes, deadline);
}

Outcome BridgeProcess::send_patiently(std::string_view bytes, Clock::duration stall,
                                      Clock::time_point deadline) {
  constexpr size_t kPiece = 1 << 20;
  for (size_t at = 0; at < bytes.size(); at += kPiece) {
    // Each piece gets its own stall window, cut short by the overall deadline: 3 MiB with a 1 s
    // stall may take up to 3 s, but never runs past `deadline`.
    const Outcome sent = send(bytes.substr(at, kPiece), std::min(deadline, Clock::now() + stall));
    if (sent != Outcome::kDone) return sent;
  }
  return Outcome::kDone;
}

bool BridgeProcess::running() {
  if (reaped_) return false;
  int status;
  const pid_t done = waitpid(child_.pid, &status, WNOHANG);
  // An error other than EINTR, such as a child that is no longer there to wait for, also counts as
  // reaped, so no later call waits on that pid.
  if (done == child_.pid || (done < 0 && errno != EINTR)) reaped_ = true;
  return !reaped_;
}

void BridgeProcess::close_input() {
  if (child_.in < 0) return;
  close(child_.in);
  child_.in = -1;
}

bool BridgeProcess::wait_exit(Clock::time_point deadline) {
  char sink[65536];
  bool output_ended = false;
  while (!reaped_) {
    int status;
    const pid_t done = waitpid(child_.pid, &status, WNOHANG);
    if (done == child_.pid || (done < 0 && errno != EINTR)) {
      reaped_ = true;
      break;
    }
    if (Clock::now() >= deadline) return false;
    if (output_ended) {
      // Once the pipe has ended, poll would report it ready at once, so the loop sleeps 1 ms
      // between waitpid checks instead.
      std::this_thread::sleep_for(1ms);
      continue;
    }
    // The output ends as the bridge exits: wait for that, a little at a
    // time, so that the exit is seen soon after.
    if (wait_until_ready(child_.out, POLLIN, std::min(deadline, Clock::now() + 50ms))) {
      const ssize_t n = read(child_.out, sink, sizeof sink);
      output_ended = n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN);
    }
  }
  return true;
}

void BridgeProcess::kill_now() {
  if (reaped_) return;
  kill(child_.pid, SIGKILL);
  int status;
  while (waitpid(child_.pid, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
}

void BridgeProcess::finish(Clock::duration patience) {
  close_input();
  if (!wait_exit(Clock::now() + patience)) kill_now();
}

// watcher_ is initialized last, so the thread starts only after the fields that watch() reads are
// set.
RssGuard::RssGuard(pid_t pid, double limit_mib)
    : pid_(pid), limit_mib_(limit_mib), watcher_([this] { watch(); }) {}

void RssGuard::stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

std::optional<double> RssGuard::peak_seen() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}

void RssGuard::watch() {
  std::unique_lock<std::mutex> lock(mutex_);
  // wait_for returns true only once stopping_ is set, so each 10 ms timeout runs one more sample,
  // with the mutex held.
  while (!wake_.wait_for(lock, 10ms, [this] { return stopping_; })) {
    if (const auto peak = memory_mib(pid_, "VmHWM")) peak_ = std::max(peak_.value_or(0), *peak);
    const auto rss = memory_mib(pid_, "VmRSS");
    if (rss && *rss > limit_mib_) {
      kill(pid_, SIGKILL);
      // Returning ends the thread right after the kill; stop() then only joins it.
      tripped_ = true;
      return;
    }
  }
}

}  // namespace harlo_bench
