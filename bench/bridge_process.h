// The bridge under test as its client sees it: a child process with pipes
// on its standard input and output, its end, and a watch on its memory.
// Every wait takes a deadline; nothing here is fatal but starting it.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "child.h"
#include "line_io.h"

namespace harlo_bench {

class BridgeProcess {
 public:
  // Starts `program` with HOME set to `home`, a plain PATH and nothing else
  // in its environment, as an AI client would. Fatal when it cannot.
  BridgeProcess(const std::string& program, const std::string& home);
  BridgeProcess(const BridgeProcess&) = delete;
  BridgeProcess& operator=(const BridgeProcess&) = delete;
  // Ends the bridge as finish() does, with 10 s of patience.
  ~BridgeProcess();

  pid_t pid() const { return child_.pid; }
  // The bridge's standard output, line by line.
  LineInbox& out() { return out_; }

  // Writes `bytes` to the bridge's standard input, as write_until() does;
  // kEnded once the input is closed.
  Outcome send(std::string_view bytes, Clock::time_point deadline);
  // Sends `bytes` in pieces of 1 MiB, each of which the bridge must take
  // within `stall`, and all of them by `deadline`.
  Outcome send_patiently(std::string_view bytes, Clock::duration stall, Clock::time_point deadline);

  // Whether the bridge still runs; reaps it when it has exited.
  bool running();

  // Closes the bridge's standard input: the end of the session.
  void close_input();

  // Waits until the bridge has exited and reaps it, reading and dropping
  // what it still writes meanwhile. False when `deadline` passes first.
  bool wait_exit(Clock::time_point deadline);

  // Kills the bridge, if it has not been reaped yet, and reaps it.
  void kill_now();

  // Closes the bridge's input, waits up to `patience` for it to exit, and
  // kills it after that.
  void finish(Clock::duration patience);

 private:
  Child child_;
  LineInbox out_;
  bool reaped_ = false;
};

// Watches a process's memory from a thread of its own and kills the
// process once its RSS passes `limit_mib`, so that a bridge that holds
// everything cannot take the machine down. Looks every 10 ms. Stop it (or
// destroy it) before the process is reaped: it signals the process by id.
class RssGuard {
 public:
  RssGuard(pid_t pid, double limit_mib);
  RssGuard(const RssGuard&) = delete;
  RssGuard& operator=(const RssGuard&) = delete;
  ~RssGuard() { stop(); }

  // Stops watching; returns once the watch has ended.
  void stop();

  // Whether the process was killed for its memory.
  bool tripped() const { return tripped_; }
  // The highest peak (VmHWM) seen so far, for a process no longer there
  // to ask.
  std::optional<double> peak_seen() const;

 private:
  void watch();

  const pid_t pid_;
  const double limit_mib_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<bool> tripped_ = false;
  std::optional<double> peak_;
  std::thread watcher_;  // last: starts once the rest is ready
};

}  // namespace harlo_bench
