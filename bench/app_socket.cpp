/*
 * Plays the accepting end of a Unix stream socket. AppListener binds and listens at a path, hands
 * out AppConnections from accept(), and can end a wait early through a self-pipe that cancel()
 * writes to. Every socket it makes or accepts is non-blocking and close-on-exec, so each wait goes
 * through poll with a deadline instead of a blocking call. An AppConnection owns its descriptor
 * and a LineInbox reading it; answer_handshake() takes the bridge's first line, so it comes before
 * any other read of the inbox. fill_queue() parks connections of the listener's own in its
 * backlog, held in queued_ until the destructor closes them.
 */
#include "app_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <utility>

namespace harlo_bench {
namespace {

constexpr std::string_view kHandshakeStart = "{\"harlo\":\"";
constexpr std::string_view kAcceptedReply = "{\"ok\":true}\n";

// Makes the socket `fd` close on exec and not block.
void set_socket_flags(int fd) {
  const int flags = fcntl(fd, F_GETFL);
  if (fcntl(fd, F_SETFD, FD_CLOEXEC) != 0 || flags < 0 ||
      fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    fatal(errno_text("fcntl"));
  }
}

// A Unix stream socket that closes on exec and does not block.
int make_socket() {
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) fatal(errno_text("socket"));
  set_socket_flags(fd);
  return fd;
}

sockaddr_un address_of(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The check leaves at least one zero byte at the end: `address` starts zeroed and memcpy copies
  // no terminator, so a path of sizeof sun_path bytes or more would leave sun_path unterminated.
  if (path.size() >= sizeof address.sun_path) fatal("socket path too long: " + path);
  std::memcpy(address.sun_path, path.data(), path.size());
  return address;
}

}  // namespace

AppConnection::AppConnection(int fd) : fd_(fd), inbox_(fd) {}

AppConnection::AppConnection(AppConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), inbox_(std::move(other.inbox_)) {}

bool AppConnection::answer_handshake(Clock::time_point deadline, std::string& problem) {
  std::string_view line;
  switch (inbox_.next(line, deadline)) {
    case Outcome::kDone:
      break;
    case Outcome::kTimedOut:
      problem = "no handshake from the bridge in time";
      return false;
    case Outcome::kEnded:
      problem = "the bridge hung up before its handshake";
      return false;
  }
  // Only this prefix is checked; the version after it and the rest of the line are not looked at.
  if (line.substr(0, kHandshakeStart.size()) != kHandshakeStart) {
    problem = "not a handshake: " + std::string(line.substr(0, 200));
    return false;
  }
  if (write(kAcceptedReply, deadline) != Outcome::kDone) {
    problem = "the bridge did not take the handshake reply";
    return false;
  }
  return true;
}

std::optional<int> AppConnection::deepen_send_queue(int bytes) {
  bool granted = false;
#ifdef SO_SNDBUFFORCE
  // When the force is refused, for example without privilege, SO_SNDBUF is tried and its own
  // failure is ignored: getsockopt then reports whatever size the socket ended up with.
  granted = setsockopt(fd_, SOL_SOCKET, SO_SNDBUFFORCE, &bytes, sizeof bytes) == 0;
#endif
  if (!granted) setsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &bytes, sizeof bytes);
  int room = 0;
  socklen_t size = sizeof room;
  if (getsockopt(fd_, SOL_SOCKET, SO_SNDBUF, &room, &size) != 0) return std::nullopt;
  return room;
}

void AppConnection::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

AppListener::AppListener(std::string path, int backlog) : path_(std::move(path)) {
  const sockaddr_un address = address_of(path_);
  // Removing an old socket file first is what lets bind succeed when an earlier run left one at
  // the path.
  unlink(path_.c_str());
  fd_ = make_socket();
  if (bind(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    fatal(errno_text("bind " + path_));
  }
  if (listen(fd_, backlog) != 0) fatal(errno_text("listen"));
  // Only accept() watches the read end, and the byte that cancel() writes is never read, so the
  // pipe stays readable and every later wait in accept() ends at once.
  if (pipe(cancel_) != 0) fatal(errno_text("pipe"));
  for (const int end : cancel_) {
    if (fcntl(end, F_SETFD, FD_CLOEXEC) != 0) fatal(errno_text("fcntl"));
  }
}

AppListener::~AppListener() {
  for (const int fd : queued_) close(fd);
  close(cancel_[0]);
  close(cancel_[1]);
  close(fd_);
  unlink(path_.c_str());
}

std::optional<AppConnection> AppListener::accept(Clock::time_point deadline) {
  for (;;) {
    // Each pass tries accept before looking at the cancel pipe, so a connection already queued is
    // still returned after cancel().
    const int fd = ::accept(fd_, nullptr, nullptr);
    if (fd >= 0) {
      // The accepted socket need not inherit the listener's flags.
      set_socket_flags(fd);
      return AppConnection(fd);
    }
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED) {
      fatal(errno_text("accept"));
    }
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd watches[2] = {{fd_, POLLIN, 0}, {cancel_[0], POLLIN, 0}};
    // Each poll waits at most 60 s. On a timeout, a signal or a ready listener, the loop tries
    // accept again and recomputes the time left; ceil makes 0.3 ms left wait 1 ms instead of 0.
    const int timeout = static_cast<int>(std::min<int64_t>(left.count(), 60'000));
    if (poll(watches, 2, timeout) > 0 && watches[1].revents != 0) return std::nullopt;
  }
}

void AppListener::cancel() {
  const char byte = 0;
  while (write(cancel_[1], &byte, 1) < 0 && errno == EINTR) {
  }
}

std::optional<int> AppListener::fill_queue(int most) {
  const sockaddr_un address = address_of(path_);
  for (int i = 0; i < most; ++i) {
    const int fd = make_socket();
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 ||
        errno == EINPROGRESS) {
      queued_.push_back(fd);
      continue;
    }
    const int error = errno;
    close(fd);
    // EAGAIN from this non-blocking connect means the backlog is full. The count returned includes
    // every socket queued so far, those of earlier calls too.
    if (error == EAGAIN) return static_cast<int>(queued_.size());
    errno = error;
    fatal(errno_text("connect " + path_));
  }
  return std::nullopt;
}

}  // namespace harlo_bench
