#include "harlo_mcp_protocol/prefs.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "mcp_wire/utf8.h"
#include "platform/retry.h"
#include "platform/unique_fd.h"

namespace harlo_mcp_protocol::prefs {
namespace {

using mcp_wire::Json;

// The whole text of preferences.json, or nothing when it cannot be read,
// is not a regular file, or holds more than kMaxPreferencesBytes. The path
// is the user's to point anywhere, so the file is opened without waiting (a
// FIFO with no writer would hold open() for ever) and without becoming the
// controlling terminal, and only a regular file is read: a device, a pipe
// such as /dev/stdin, or a directory answers nothing without one byte read.
// Reads at most one byte past the bound, so a file that grows while it is
// read costs no more memory than one that is too large to begin with.
std::optional<std::string> read_preferences_text(const std::string& path) {
  const harlo_platform::UniqueFd fd(
      open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd.valid()) return std::nullopt;
  struct stat status;
  if (fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return std::nullopt;
  if (status.st_size < 0 || static_cast<uint64_t>(status.st_size) > kMaxPreferencesBytes) {
    return std::nullopt;
  }
  std::string contents;
  contents.reserve(static_cast<size_t>(status.st_size) + 1);
  char buffer[8192];
  for (;;) {
    const size_t room = kMaxPreferencesBytes + 1 - contents.size();
    const ssize_t n = harlo_platform::retry_on_eintr(
        [&] { return read(fd.get(), buffer, std::min(sizeof buffer, room)); });
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    contents.append(buffer, static_cast<size_t>(n));
    if (contents.size() > kMaxPreferencesBytes) return std::nullopt;  // grew while read
  }
  return contents;
}

bool read_flag(const Json& value, bool& out) {
  if (!value.is_boolean()) return false;
  out = value.get<bool>();
  return true;
}

// Parsed non-negative integers without fraction or exponent are exactly the
// unsigned kind; negatives are signed and everything else is a double.
bool read_count(const Json& value, uint64_t& out) {
  if (!value.is_number_unsigned()) return false;
  out = value.get<uint64_t>();
  return true;
}

}  // namespace

std::optional<McpPreferences> McpPreferences::from_json(const Json& value) {
  McpPreferences prefs;
  if (value.is_object()) {
    for (const auto& [name, field] : value.items()) {
      const bool ok = name == "enabled"        ? read_flag(field, prefs.enabled)
                      : name == "max_rows"     ? read_count(field, prefs.max_rows)
                      : name == "timeout_secs" ? read_count(field, prefs.timeout_secs)
                                               : true;
      if (!ok) return std::nullopt;
    }
    return prefs;
  }
  if (value.is_array()) {
    if (value.size() > 3) return std::nullopt;
    if (value.size() > 0 && !read_flag(value[0], prefs.enabled)) return std::nullopt;
    if (value.size() > 1 && !read_count(value[1], prefs.max_rows)) return std::nullopt;
    if (value.size() > 2 && !read_count(value[2], prefs.timeout_secs)) return std::nullopt;
    return prefs;
  }
  return std::nullopt;
}

bool mcp_enabled(const std::string& preferences_path) {
  const auto text = read_preferences_text(preferences_path);
  if (!text || !mcp_wire::is_valid_utf8(*text)) return false;
  // An empty or all-whitespace text, a byte-order mark and trailing text
  // all fail to read as one JSON value.
  const auto document = mcp_wire::read_json(*text);
  if (!document || !document->is_object()) return false;
  const auto mcp = document->find("mcp");
  if (mcp == document->end() || mcp->is_null()) return false;
  const auto prefs = McpPreferences::from_json(*mcp);
  return prefs && prefs->enabled;
}

}  // namespace harlo_mcp_protocol::prefs
