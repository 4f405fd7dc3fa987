#include "harlo_mcp/link.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "harlo_mcp/write_line.h"
#include "harlo_mcp_protocol/ipc.h"
#include "mcp_wire/json.h"
#include "platform/platform.h"
#include "platform/retry.h"

namespace harlo_mcp {
namespace {

namespace ipc = harlo_mcp_protocol::ipc;

// Waits until `fd` has something to read or `deadline` passes.
bool wait_readable(int fd, Clock::TimePoint deadline, Clock& clock) {
  harlo_platform::Watch watch{.fd = fd, .want_read = true};
  return clock.wait(std::span(&watch, 1), deadline) > 0 && watch.readable;
}

// How long to wait before trying again to connect to a listener whose
// queue is full.
constexpr std::chrono::milliseconds kConnectRetry{25};

// Whether the connection that `fd` started has been made, once the socket
// is writable.
bool connection_made(int fd) {
  int error = 0;
  socklen_t size = sizeof error;
  return getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
}

// Connects to the socket at `path` without blocking, by `deadline`. A
// listener whose queue is full refuses a non-blocking connect on Linux with
// EAGAIN, rather than queueing it as a blocking connect would for as long
// as the listener takes no connection; the connect is then tried again
// after a short pause, until the deadline. A connect in progress is awaited
// until the socket is writable.
std::optional<harlo_platform::UniqueFd> connect_socket(const std::string& path,
                                                       Clock::TimePoint deadline, Clock& clock) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, path.data(), path.size());
  harlo_platform::UniqueFd socket(harlo_platform::unix_stream_socket());
  if (!socket.valid()) return std::nullopt;
  const int flags = fcntl(socket.get(), F_GETFL);
  if (flags < 0 || fcntl(socket.get(), F_SETFL, flags | O_NONBLOCK) != 0) return std::nullopt;
  for (;;) {
    if (connect(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
      break;
    }
    if (errno == EINPROGRESS || errno == EINTR) {
      // The connection goes on by itself; writable once it is made or fails.
      harlo_platform::Watch watch{.fd = socket.get(), .want_write = true};
      if (clock.wait(std::span(&watch, 1), deadline) <= 0 || !connection_made(socket.get())) {
        return std::nullopt;
      }
      break;
    }
    if (errno != EAGAIN) return std::nullopt;
    const Clock::TimePoint now = clock.now();
    if (now >= deadline) return std::nullopt;
    clock.pause(std::min<std::chrono::milliseconds>(
        kConnectRetry, std::chrono::ceil<std::chrono::milliseconds>(deadline - now)));
  }
  // The socket may live in a temporary directory that every user shares:
  // only a listener of this very user is the app, anyone else would
  // receive the client's requests.
  if (harlo_platform::peer_user_id(socket.get()) != geteuid()) return std::nullopt;
  return socket;
}

// Reads the handshake reply one byte at a time, so that nothing the app
// sends after it is taken from the socket before the Link's reader exists.
// Nothing when the stream ends, fails or `deadline` passes before the line
// feed; more than kMaxHandshakeReply bytes are read no further.
std::optional<std::string> read_handshake_reply(int fd, Clock::TimePoint deadline, Clock& clock) {
  std::string reply;
  for (;;) {
    if (clock.now() >= deadline) return std::nullopt;
    char byte;
    const ssize_t n = harlo_platform::retry_on_eintr([&] { return read(fd, &byte, 1); });
    if (n == 1) {
      if (byte == '\n') return reply;
      reply += byte;
      if (reply.size() > ipc::kMaxHandshakeReply) return reply;  // judged too long
      continue;
    }
    if (n == 0) return std::nullopt;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
    if (!wait_readable(fd, deadline, clock)) return std::nullopt;
  }
}

OfflineReason reason_for_rejection(const ipc::HandshakeReply& reply) {
  if (reply.version && ipc::is_newer(*reply.version, ipc::kBridgeVersion)) {
    return OfflineReason::BridgeOutdated;
  }
  return OfflineReason::AppOutdated;
}

// What the lines in hand on a new link told of the answer to the replayed
// initialize.
enum class Replay {
  kWaiting,   // no answer yet: every line in hand was skipped
  kAnswered,  // the answer came, and it is not an error
  kFailed,    // an error answer, the end of the stream, a read error, or
              // the deadline passed
};

// Goes through the lines in hand, skipping each one that is not the answer
// to the initialize request with `id` (nothing: skipping them all), and
// looking at the clock before each, so that an app that floods the link
// cannot hold the wait past `deadline`. Only a response (that id, no
// "method") is the answer: the app numbers its own requests independently
// and may well send one with the same id.
Replay look_for_answer(ipc::LineReader& reader, const Json* id, Clock::TimePoint deadline,
                       Clock& clock) {
  for (;;) {
    if (clock.now() >= deadline) return Replay::kFailed;
    std::string_view line;
    switch (reader.next(line)) {
      case ipc::LineReader::Next::kLine: {
        const std::optional<Incoming> incoming = classify_line(reader.scanned());
        if (!incoming) return Replay::kFailed;  // not UTF-8: a read error
        const auto* answer = std::get_if<Response>(&*incoming);
        if (id != nullptr && answer != nullptr && answer->id &&
            mcp_wire::json_equal(*answer->id, *id)) {
          return answer->has_error ? Replay::kFailed : Replay::kAnswered;
        }
        break;
      }
      case ipc::LineReader::Next::kNeedMore:
        return Replay::kWaiting;
      case ipc::LineReader::Next::kEnd:
      case ipc::LineReader::Next::kError:
        return Replay::kFailed;
    }
  }
}

// While the replayed initialize is being written: what the app sends is
// read and skipped, so that an app that writes before it reads neither
// blocks the write nor grows the reader. Nothing it sends before the line
// is whole can be the answer to it.
class SkipWhileReplaying final : public WhileWriting {
 public:
  SkipWhileReplaying(Link& link, Clock::TimePoint deadline, Clock& clock)
      : link_(link), deadline_(deadline), clock_(clock) {}

  int fd() const override { return link_.fd(); }

  bool take() override {
    const ipc::LineReader::Fill got = link_.reader().fill();
    if (got == ipc::LineReader::Fill::kEnd || got == ipc::LineReader::Fill::kError) return false;
    return look_for_answer(link_.reader(), nullptr, deadline_, clock_) == Replay::kWaiting;
  }

 private:
  Link& link_;
  Clock::TimePoint deadline_;
  Clock& clock_;
};

// Replays the client's opening lines on `link`: writes the initialize
// request by `write_deadline`, waits up to `timeout` from then for the
// app's answer to it, and then writes `initialized_line` (if given) within
// that same wait. True when the answer came, is not an error, and every
// line was written.
bool replay_opening_lines(Link& link, const StoredInitialize& initialize,
                          const std::string* initialized_line, Clock::TimePoint write_deadline,
                          std::chrono::milliseconds timeout, Clock& clock) {
  SkipWhileReplaying skip(link, write_deadline, clock);
  if (!link.send_line(initialize.line,
                      {.clock = &clock, .deadline = write_deadline, .meanwhile = &skip})) {
    return false;
  }
  const Clock::TimePoint deadline = clock.now() + timeout;
  ipc::LineReader& reader = link.reader();
  for (;;) {
    switch (look_for_answer(reader, &initialize.id, deadline, clock)) {
      case Replay::kAnswered:
        // Nothing is read meanwhile: what the app sends now is the
        // session's, and a line this short waits only for an app that has
        // stopped reading, which the deadline ends.
        return initialized_line == nullptr ||
               link.send_line(*initialized_line, {.clock = &clock, .deadline = deadline});
      case Replay::kFailed:
        return false;
      case Replay::kWaiting:
        break;
    }
    if (!wait_readable(link.fd(), deadline, clock)) return false;
    if (reader.fill() == ipc::LineReader::Fill::kError) return false;
  }
}

}  // namespace

Link::Link(harlo_platform::UniqueFd socket)
    : socket_(std::move(socket)), reader_(socket_.get(), kEnvelopeMembers) {}

size_t Link::send_lines(std::span<const std::string_view> lines, const WriteWait& wait) {
  return write_lines(socket_.get(), lines, wait);
}

ConnectOutcome connect_link(const std::optional<std::string>& socket_path,
                            const StoredInitialize* initialize, const std::string* initialized_line,
                            Clock::TimePoint handshake_deadline,
                            std::chrono::milliseconds replay_timeout, Clock& clock) {
  if (!socket_path) return OfflineReason::NotRunning;
  auto socket = connect_socket(*socket_path, handshake_deadline, clock);
  if (!socket) return OfflineReason::NotRunning;

  const std::string_view handshake = ipc::kHandshakeLine.substr(0, ipc::kHandshakeLine.size() - 1);
  if (!write_line(socket->get(), handshake, {.clock = &clock, .deadline = handshake_deadline})) {
    return OfflineReason::NotRunning;
  }
  const auto reply_bytes = read_handshake_reply(socket->get(), handshake_deadline, clock);
  if (!reply_bytes) return OfflineReason::NotRunning;
  const ipc::HandshakeReply reply = ipc::judge_handshake_reply(*reply_bytes);
  switch (reply.kind) {
    case ipc::HandshakeReply::Kind::kUnusable:
      return OfflineReason::NotRunning;
    case ipc::HandshakeReply::Kind::kRejected:
      return reason_for_rejection(reply);
    case ipc::HandshakeReply::Kind::kAccepted:
      break;
  }

  Link link(std::move(*socket));
  if (initialize == nullptr) return link;
  link.reader().set_line_limit(kMaxSkippedLineBytes);
  if (!replay_opening_lines(link, *initialize, initialized_line, handshake_deadline, replay_timeout,
                            clock)) {
    return OfflineReason::NotRunning;
  }
  // What comes after the answer is the session's, whole.
  link.reader().set_line_limit(std::nullopt);
  return link;
}

}  // namespace harlo_mcp
