#include "standin_app/connection.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <thread>
#include <utility>

#include "mcp_wire/json.h"

namespace harlo_standin {
namespace {

using mcp_wire::Json;

// Sent back only when initialize's params carry no string protocolVersion; otherwise the client's
// own version is echoed.
constexpr std::string_view kDefaultProtocolVersion = "2025-06-18";
// Reported as serverInfo.version, so the answer always names the same version that the bridge was
// built with.
constexpr std::string_view kAppVersion = HARLO_MCP_VERSION;  // the bridge's own

// Reads LF-terminated lines from a socket. A last line without LF at the end
// of the stream is still delivered.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}

  // The next line without its LF (a CR before it is kept), or nothing at the
  // end of the stream or on a read error. Blocks until then.
  std::optional<std::string> next() {
    for (;;) {
      // Lines already buffered are handed out before any further read, so one read that holds
      // several lines serves several calls without blocking.
      const size_t lf = buffer_.find('\n');
      if (lf != std::string::npos) {
        std::string line = buffer_.substr(0, lf);
        buffer_.erase(0, lf + 1);
        return line;
      }
      // After the end, a trailing piece without LF is returned exactly once (std::exchange leaves
      // the buffer empty), and every later call gets nullopt; for example "cut off" followed by a
      // close.
      if (ended_) {
        if (buffer_.empty()) return std::nullopt;
        return std::exchange(buffer_, {});
      }
      char chunk[8192];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      // Only EINTR is retried; any other error is treated the same as a zero-byte read, as the end
      // of the stream.
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ended_ = true;
        continue;
      }
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
  bool ended_ = false;
};

Json result_response(const Json& id, Json result) {
  Json response = Json::object();
  response["jsonrpc"] = "2.0";
  response["id"] = id;
  response["result"] = std::move(result);
  return response;
}

Json error_response(const Json& id, int code, std::string_view message) {
  Json error = Json::object();
  error["code"] = code;
  error["message"] = message;
  Json response = Json::object();
  response["jsonrpc"] = "2.0";
  response["id"] = id;
  response["error"] = std::move(error);
  return response;
}

// params {"protocolVersion":"2025-03-26"} gives back "2025-03-26"; missing params, or a
// protocolVersion that is a number, gives the default.
Json initialize_result(const Json& params) {
  Json result = Json::object();
  const bool asked = params.is_object() && params.contains("protocolVersion") &&
                     params["protocolVersion"].is_string();
  result["protocolVersion"] = asked ? params["protocolVersion"] : Json(kDefaultProtocolVersion);
  result["capabilities"] = Json::object({{"tools", Json::object()}});
  result["serverInfo"] = Json::object({{"name", "Harlo"}, {"version", kAppVersion}});
  return result;
}

Json tools_list_result() {
  Json schema = Json::object({{"type", "object"}, {"properties", Json::object()}});
  Json tool = Json::object();
  tool["name"] = "list_connections";
  tool["description"] = "List the connections the user has opened to AI access.";
  tool["inputSchema"] = std::move(schema);
  return Json::object({{"tools", Json::array({std::move(tool)})}});
}

// A missing or non-string name still succeeds, with the text "called " and nothing after it.
Json tools_call_result(const Json& params) {
  std::string name;
  if (params.is_object() && params.contains("name") && params["name"].is_string()) {
    name = params["name"].get<std::string>();
  }
  Json text = Json::object({{"type", "text"}, {"text", "called " + name}});
  return Json::object({{"content", Json::array({std::move(text)})}});
}

// The answer to one request; the id is copied, never converted.
Json answer(const Options& options, const std::string& method, const Json& id, const Json& params) {
  // initialize is matched first, so initialize_error affects only initialize; any method not
  // listed below gets -32601.
  if (method == "initialize") {
    if (options.initialize_error) return error_response(id, -32603, "initialize failed");
    return result_response(id, initialize_result(params));
  }
  if (method == "ping") return result_response(id, Json::object());
  if (method == "tools/list") return result_response(id, tools_list_result());
  if (method == "tools/call") return result_response(id, tools_call_result(params));
  return error_response(id, -32601, "method not found");
}

// never_answer withholds every request; otherwise initialize_silent applies only to initialize,
// and unanswered_methods names further methods one by one.
bool withheld(const Options& options, const std::string& method) {
  if (options.never_answer) return true;
  if (method == "initialize" && options.initialize_silent) return true;
  return options.unanswered_methods.count(method) != 0;
}

class Connection {
 public:
  Connection(const Options& options, Recorder& recorder, int fd)
      : options_(options), recorder_(recorder), fd_(fd), reader_(fd) {}

  ~Connection() {
    // The shutdown ends the stream for the bridge at once and refuses its
    // further writes. What it sent before and was never read is emptied
    // out: closing a socket with unread data would make the bridge's next
    // read fail (ECONNRESET) instead of showing it the end of the stream.
    ::shutdown(fd_, SHUT_RDWR);
    // Drains without blocking until recv reports the end (0) or that nothing is left; only EINTR
    // restarts the loop early.
    for (;;) {
      char unread[4096];
      const ssize_t n = ::recv(fd_, unread, sizeof unread, MSG_DONTWAIT);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      break;
    }
    ::close(fd_);
  }

  // A stream that ends before any handshake line does nothing. The handshake is recorded before
  // the switch, so every mode keeps it in the record.
  void serve() {
    const std::optional<std::string> handshake = reader_.next();
    if (!handshake) return;
    recorder_.record(*handshake);
    switch (options_.handshake_mode) {
      case HandshakeMode::kClose:
        return;
      // Keeps reading and recording without ever replying, until the bridge closes its side.
      case HandshakeMode::kSilent:
        record_until_end();
        return;
      case HandshakeMode::kReplyAndClose:
        send_line(options_.handshake_reply);
        return;
      case HandshakeMode::kReplyAndServe:
        // Only this mode goes on to the on_connect lines and JSON-RPC; a failed write of the reply
        // ends the connection.
        if (!send_line(options_.handshake_reply)) return;
        break;
    }
    for (const std::string& line : options_.on_connect) {
      if (!send_line(line)) return;
    }
    // close_after 0 closes right after the handshake reply and the on_connect lines, before any
    // request is read.
    if (options_.close_after && *options_.close_after == 0) return;
    speak_json_rpc();
  }

 private:
  // Writes `line` and its terminator as one piece.
  bool send_line(std::string_view line) {
    // Built as one string so that a single write_all carries the line and its terminator together.
    std::string text(line);
    text += options_.crlf ? "\r\n" : "\n";
    return write_all(fd_, text);
  }

  bool send_lines(const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      if (!send_line(line)) return false;
    }
    return true;
  }

  void record_until_end() {
    while (const std::optional<std::string> line = reader_.next()) recorder_.record(*line);
  }

  void speak_json_rpc() {
    // Counts only requests actually answered; withheld requests never bring close_after nearer.
    long answered = 0;
    while (const std::optional<std::string> line = reader_.next()) {
      recorder_.record(*line);
      std::string_view text = *line;
      // The CR is dropped only for parsing; the record above keeps the line as received.
      if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
      const std::optional<Json> message = mcp_wire::read_json(text);
      if (!message || !message->is_object()) continue;
      if (!message->contains("method") || !(*message)["method"].is_string()) continue;
      // Responses (no method) and notifications (no id) stop here, recorded but never answered.
      if (!message->contains("id")) continue;  // a notification
      const std::string method = (*message)["method"].get<std::string>();
      const Json& id = (*message)["id"];
      const Json params = message->contains("params") ? (*message)["params"] : Json();

      // The delay and the before-lines come before the withheld check, so a withheld request still
      // waits and still gets its before-lines.
      if (options_.delay.count() > 0) std::this_thread::sleep_for(options_.delay);
      const bool is_initialize = method == "initialize";
      if (!send_lines(is_initialize ? options_.before_initialize_reply : options_.before_reply)) {
        return;
      }
      if (withheld(options_, method)) continue;

      const std::string reply = mcp_wire::write_json(answer(options_, method, id, params));
      ++answered;
      // With close_after 2, the second answer is the last: it is written and the loop returns, and
      // the destructor closes the socket.
      const bool last = options_.close_after && answered >= *options_.close_after;
      // Writes only the first half of the reply, with no terminator; a 36-byte reply sends 18
      // bytes and then the connection closes.
      if (last && options_.close_mid_line) {
        write_all(fd_, std::string_view(reply).substr(0, reply.size() / 2));
        return;
      }
      if (!send_line(reply) || last) return;
    }
  }

  const Options& options_;
  Recorder& recorder_;
  int fd_;
  LineReader reader_;
};

}  // namespace

// Loops over partial writes until every byte is out; any error other than EINTR gives false, with
// part of the data possibly already written.
bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

bool Recorder::open(const std::string& path) {
  // Appends to an existing file, and on failure leaves fd_ negative, so record() then writes
  // nothing.
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

void Recorder::record(std::string_view line) {
  if (fd_ < 0) return;
  std::string text(line);
  text += '\n';
  // The lock is held around the whole write, so lines from connections served at once never
  // interleave within a line.
  const std::lock_guard<std::mutex> lock(mutex_);
  write_all(fd_, text);
}

void serve_connection(const Options& options, Recorder& recorder, int fd) {
  // The temporary Connection is destroyed at the end of this statement, which shuts down and
  // closes fd once serve returns.
  Connection(options, recorder, fd).serve();
}

}  // namespace harlo_standin
