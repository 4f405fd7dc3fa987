#include <sys/stat.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/retry.h"

namespace harlo_platform {
namespace {

// The modification time in a file's status: the one field here whose name
// differs between the systems.
const timespec& modification_time(const struct stat& status) {
#if defined(__APPLE__)
  return status.st_mtimespec;
#else
  return status.st_mtim;
#endif
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> file_modification_time(
    const std::string& path) {
  struct stat status {};
  if (retry_on_eintr([&] { return stat(path.c_str(), &status); }) != 0) return std::nullopt;
  const timespec& modified = modification_time(status);
  const auto since_epoch =
      std::chrono::seconds(modified.tv_sec) + std::chrono::nanoseconds(modified.tv_nsec);
  return std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(since_epoch));
}

}  // namespace harlo_platform
