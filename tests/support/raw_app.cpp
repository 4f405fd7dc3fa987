/*
 * Plays the server side of a Unix-domain stream socket for tests. RawApp::listen binds a
 * non-blocking listener at a path; accept takes one connection, checks its first line against the
 * expected handshake and answers with a fixed JSON line; RawConnection then lets the test read
 * lines, wait for bytes or the end, write and close. Each connection uses two descriptors of one
 * socket, writer_ for writing and shutdown and one inside inbox_ for reading. fill_queue fills the
 * listener's pending queue, and stop_listening closes the listener and removes the path.
 */
#include "support/raw_app.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "support/temp_dir.h"

namespace harlo_test {
namespace {

constexpr std::string_view kAcceptedReply = "{\"ok\":true}\n";

// Milliseconds until `deadline` for poll(), rounded up; 0 once it passed.
int poll_timeout(Deadline deadline) {
  // Rounded up so a wait never ends early: 1.2 ms left becomes 2, a passed deadline 0, and
  // anything over 60000 is capped, leaving longer waits to the callers' loops.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, 60'000));
}

std::string describe_errno(std::string_view what) {
  return std::string(what) + ": " + std::strerror(errno);
}

}  // namespace

std::optional<std::string> RawConnection::read_line(Deadline deadline) {
  pump({&inbox_}, deadline, [this] { return inbox_.has_line(); });
  return inbox_.take_line();
}

bool RawConnection::wait_for_bytes(Deadline deadline) {
  // Buffered bytes or an ended stream count as ready without polling; nothing is read here.
  if (!inbox_.buffered().empty() || inbox_.ended()) return true;
  for (;;) {
    pollfd watch{inbox_.fd(), POLLIN, 0};
    const int ready = ::poll(&watch, 1, poll_timeout(deadline));
    if (ready > 0) return true;
    // EINTR and timeouts loop back, and the deadline check ends the loop.
    if (ready < 0 && errno != EINTR) return false;
    if (Clock::now() >= deadline) return false;
  }
}

bool RawConnection::wait_for_end(Deadline deadline) {
  return pump({&inbox_}, deadline, [this] { return inbox_.ended(); });
}

bool RawConnection::write(std::string_view bytes, Deadline deadline) {
  if (!writer_.valid()) return false;
  // No inboxes are given, so nothing is read while the write waits.
  return write_all(writer_.get(), bytes, {}, deadline);
}

void RawConnection::close() {
  writer_.reset();
  // Replacing the inbox drops its buffered bytes and its read descriptor.
  inbox_ = Inbox();
}

// shutdown acts on the socket rather than the descriptor, so the inbox's reader sees it too.
void RawConnection::shut_reading() { ::shutdown(writer_.get(), SHUT_RD); }

// Connections the listener queues before it accepts them.
constexpr int kBacklog = 16;

std::optional<RawApp> RawApp::listen(const std::string& socket_path, std::string* error) {
  const auto fail = [error](std::string why) -> std::optional<RawApp> {
    if (error != nullptr) *error = std::move(why);
    return std::nullopt;
  };
  ignore_sigpipe();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // sun_path must keep a terminating zero, which the zeroed address supplies when the path is
  // shorter.
  if (socket_path.size() >= sizeof address.sun_path) {
    return fail("socket path too long: " + socket_path);
  }
  std::memcpy(address.sun_path, socket_path.data(), socket_path.size());
  const size_t slash = socket_path.find_last_of('/');
  // slash > 0 skips a path directly under the root; the unlink below removes a leftover socket
  // file, on which bind would fail.
  if (slash != std::string::npos && slash > 0 && !make_dirs(socket_path.substr(0, slash))) {
    return fail(describe_errno("cannot create the directory of " + socket_path));
  }
  ::unlink(socket_path.c_str());

  Fd listener(::socket(AF_UNIX, SOCK_STREAM, 0));
  if (!listener.valid()) return fail(describe_errno("socket"));
  set_cloexec(listener.get());
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return fail(describe_errno("bind " + socket_path));
  }
  if (::listen(listener.get(), kBacklog) != 0) return fail(describe_errno("listen"));
  // Non-blocking, so accept returns EAGAIN and waits in poll under the deadline instead of
  // blocking.
  set_nonblocking(listener.get());
  return RawApp(std::move(listener), socket_path);
}

std::optional<RawConnection> RawApp::accept(std::string_view expected_handshake, Deadline deadline,
                                            std::string* error) {
  const auto fail = [error](std::string why) -> std::optional<RawConnection> {
    if (error != nullptr) *error = std::move(why);
    return std::nullopt;
  };
  if (!listener_.valid()) return fail("not listening");
  Fd socket;
  while (!socket.valid()) {
    socket.reset(::accept(listener_.get(), nullptr, nullptr));
    if (socket.valid()) break;
    // Transient failures retry after polling for a pending connection; any other errno ends the
    // accept.
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK && errno != ECONNABORTED) {
      return fail(describe_errno("accept"));
    }
    if (Clock::now() >= deadline) return fail("no connection before the deadline");
    pollfd watch{listener_.get(), POLLIN, 0};
    ::poll(&watch, 1, poll_timeout(deadline));
  }
  set_cloexec(socket.get());
  set_nonblocking(socket.get());  // the accepted socket need not inherit it
  // The duplicate becomes the connection's read descriptor, leaving socket as the writer.
  Fd reader(::fcntl(socket.get(), F_DUPFD_CLOEXEC, 0));
  if (!reader.valid()) return fail(describe_errno("dup"));
  RawConnection connection(std::move(socket), std::move(reader));

  const std::optional<std::string> handshake = connection.read_line(deadline);
  if (!handshake) return fail("no handshake line before the deadline or the end");
  // The line must match exactly, LF removed.
  if (*handshake != expected_handshake) return fail("unexpected handshake: " + *handshake);
  if (!connection.write(kAcceptedReply, deadline)) return fail("cannot answer the handshake");
  return connection;
}

// True only when a connect is refused with EAGAIN or ECONNREFUSED, meaning the queue is full;
// false if 64 connects all succeed or a socket cannot be made.
bool RawApp::fill_queue() {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::memcpy(address.sun_path, socket_path_.data(), socket_path_.size());
  // The queue holds a little more than the backlog the listener asked for.
  for (int i = 0; i < 64; ++i) {
    Fd connection(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (!connection.valid()) return false;
    set_cloexec(connection.get());
    set_nonblocking(connection.get());
    if (::connect(connection.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) ==
        0) {
      // Kept in queued_ so each connection keeps holding its place in the queue.
      queued_.push_back(std::move(connection));
      continue;
    }
    return errno == EAGAIN || errno == ECONNREFUSED;
  }
  return false;
}

void RawApp::stop_listening() {
  // A second call does nothing, so the path is unlinked only once.
  if (!listener_.valid()) return;
  listener_.reset();
  ::unlink(socket_path_.c_str());
}

}  // namespace harlo_test
