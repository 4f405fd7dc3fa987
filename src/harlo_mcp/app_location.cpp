#include "harlo_mcp/app_location.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "harlo_paths/harlo_paths.h"
#include "mcp_wire/utf8.h"
#include "platform/platform.h"
#include "platform/retry.h"

namespace harlo_mcp::launch {
namespace {

// `path` without trailing separators and "." components; the root stays.
std::string_view trim_end(std::string_view path) {
  while (path.size() > 1) {
    if (path.back() == '/') {
      path.remove_suffix(1);
    } else if (path.ends_with("/.")) {
      path.remove_suffix(1);
    } else {
      break;
    }
  }
  return path;
}

// The last component of `path`; nothing for the root, an empty path, or a
// path ending in "." or "..".
std::optional<std::string_view> final_component(std::string_view path) {
  path = trim_end(path);
  if (path.empty() || path == "/") return std::nullopt;
  const auto slash = path.rfind('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "." || name == "..") return std::nullopt;
  return name;
}

// `path` without its last component; nothing for the root or an empty path.
// A bare name's parent is the empty path.
std::optional<std::string_view> parent(std::string_view path) {
  path = trim_end(path);
  if (path.empty() || path == "/") return std::nullopt;
  const auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return std::string_view();
  if (slash == 0) return path.substr(0, 1);
  return trim_end(path.substr(0, slash));
}

// The text after the last "." of a file name; nothing when there is no
// ".", or the only one begins the name.
std::optional<std::string_view> extension(std::string_view name) {
  if (name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

bool is_regular_file(const std::string& path) {
  struct stat status {};
  const int rc = harlo_platform::retry_on_eintr([&] { return stat(path.c_str(), &status); });
  return rc == 0 && S_ISREG(status.st_mode);
}

std::optional<std::string> working_directory() {
  std::string dir(256, '\0');
  while (getcwd(dir.data(), dir.size()) == nullptr) {
    if (errno != ERANGE) return std::nullopt;
    dir.resize(dir.size() * 2);
  }
  dir.resize(dir.find('\0'));
  return dir;
}

}  // namespace

std::optional<std::string> locate_app(const std::optional<std::string>& own_path) {
  if (!own_path) return std::nullopt;
  const auto own_name = final_component(*own_path);
  if (!own_name || !mcp_wire::is_valid_utf8(*own_name)) return std::nullopt;
  if (*own_name != kBridgeFileName) return *own_path;

  const auto dir = parent(*own_path);
  if (!dir) return std::nullopt;
  for (const std::string_view name : kAppFileNames) {
    std::string candidate = harlo_paths::join(*dir, name);
    if (is_regular_file(candidate)) return candidate;
  }
  return std::nullopt;
}

std::optional<std::string> own_executable_path() {
  std::optional<std::string> path = harlo_platform::executable_path();
  if (!path || path->starts_with('/')) return path;
  const auto dir = working_directory();
  if (!dir) return std::nullopt;
  return absolute_path(*path, *dir);
}

std::optional<std::string_view> bundle_of(std::string_view executable) {
  const auto macos = parent(executable);
  if (!macos) return std::nullopt;
  const auto contents = parent(*macos);
  if (!contents) return std::nullopt;
  const auto bundle = parent(*contents);
  if (!bundle) return std::nullopt;
  if (final_component(*macos) != "MacOS" || final_component(*contents) != "Contents") {
    return std::nullopt;
  }
  const auto bundle_name = final_component(*bundle);
  if (!bundle_name || extension(*bundle_name) != "app") return std::nullopt;
  return bundle;
}

std::string absolute_path(std::string_view path, std::string_view working_dir) {
  if (path.starts_with('/')) return std::string(path);
  return harlo_paths::join(working_dir, path);
}

}  // namespace harlo_mcp::launch
