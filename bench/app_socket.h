// The desktop app's end of its MCP socket, played by a benchmark in its own
// process: a listener at the app's socket path, the connections it accepts,
// and the handshake answered as the app answers it. Nothing here runs on a
// thread of its own, and every wait takes a deadline.
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "child.h"
#include "line_io.h"

namespace harlo_bench {

// One connection from the bridge, accepted by an AppListener. Owns its
// socket (non-blocking) and closes it when destroyed.
class AppConnection {
 public:
  explicit AppConnection(int fd);
  AppConnection(AppConnection&& other) noexcept;
  AppConnection& operator=(AppConnection&&) = delete;
  AppConnection(const AppConnection&) = delete;
  ~AppConnection() { close(); }

  // Reads the bridge's first line and, when it is a handshake
  // ({"harlo":"<version>"}), answers {"ok":true}. False when the line is
  // something else, the bridge hangs up or `deadline` passes first; then
  // `problem` says which.
  bool answer_handshake(Clock::time_point deadline, std::string& problem);

  // What the bridge sends, line by line. Reads only when asked to: while
  // nobody asks, the bridge's writes pile up in the socket until it is full.
  LineInbox& inbox() { return inbox_; }

  // Waits until the bridge has sent bytes that no line took yet, without
  // reading them: a send of the bridge that the socket cannot take whole
  // stays stuck. True also when the bridge hung up (the next read tells);
  // false when `deadline` passes first.
  bool wait_for_bytes(Clock::time_point deadline) {
    return inbox_.holds_bytes() || wait_until_ready(fd_, POLLIN, deadline);
  }

  // Asks for room for `bytes` not yet read in the socket, beyond the
  // system's limit where the process may (SO_SNDBUFFORCE, Linux, as root),
  // else up to that limit (net.core.wmem_max on Linux). Returns the room
  // granted as the system reports it (Linux reports twice the bytes asked,
  // the rest being its own overhead); nothing when it cannot tell.
  std::optional<int> deepen_send_queue(int bytes);

  // Writes `bytes` as write_until() does, reading nothing meanwhile.
  Outcome write(std::string_view bytes, Clock::time_point deadline, size_t* written = nullptr) {
    return write_until(fd_, bytes, deadline, written);
  }

  // Shuts the app's reading side and keeps the socket open: the bridge's
  // writes fail with EPIPE from now on, and its socket never turns
  // writable again.
  void shut_reading() { ::shutdown(fd_, SHUT_RD); }

  // Closes the socket. The bridge reads the end of the stream, or a reset
  // once it has read everything, when bytes it sent were never read.
  void close();

 private:
  int fd_;
  LineInbox inbox_;
};

class AppListener {
 public:
  // Listens at `path`, replacing a file left there, with room for
  // `backlog` connections not yet accepted (0: the least the system
  // allows). Its directory must exist. Fatal when it cannot.
  AppListener(std::string path, int backlog);
  AppListener(const AppListener&) = delete;
  AppListener& operator=(const AppListener&) = delete;
  // Closes the listener and the connections of fill_queue(), and removes
  // the socket file.
  ~AppListener();

  // The next connection; nothing when `deadline` passes or cancel() is
  // called first. May run on another thread than cancel().
  std::optional<AppConnection> accept(Clock::time_point deadline);

  // Ends a wait in accept(), now or later, with nothing: for a bridge that
  // will not come.
  void cancel();

  // Connects sockets of its own, without blocking and without accepting
  // them, until a connect is refused with EAGAIN: the queue is full, and a
  // connect that blocks would wait for as long as nobody accepts. Keeps
  // them open until the listener closes. Returns how many were queued;
  // nothing when `most` connects did not fill the queue (a system that
  // queues without limit, or refuses otherwise).
  std::optional<int> fill_queue(int most);

 private:
  std::string path_;
  int fd_ = -1;
  int cancel_[2] = {-1, -1};  // a pipe: readable once cancel() was called
  std::vector<int> queued_;
};

}  // namespace harlo_bench
