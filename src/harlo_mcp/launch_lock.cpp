#include "harlo_mcp/launch_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/retry.h"

namespace harlo_mcp::launch {
namespace {

// Creates the lock file exclusively and closes it at once: 0, or the error.
int create_exclusively(const std::string& path) {
  const int fd = harlo_platform::retry_on_eintr(
      [&] { return open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666); });
  if (fd < 0) return errno;
  close(fd);  // nothing was written; an error here loses nothing
  return 0;
}

// 0, or the error of the deletion.
int remove_file(const std::string& path) {
  const int rc = harlo_platform::retry_on_eintr([&] { return unlink(path.c_str()); });
  return rc == 0 ? 0 : errno;
}

}  // namespace

Claim claim_lock(const std::string& lock_path, std::chrono::system_clock::time_point now) {
  const int created = create_exclusively(lock_path);
  if (created != EEXIST) return Claim::kGo;  // created, or no lock can be made

  const auto modified = harlo_platform::file_modification_time(lock_path);
  const bool fresh = modified && (*modified > now || now - *modified < kStaleLockAge);
  if (fresh) return Claim::kSkip;

  // A stale lock that stays would hold every bridge back for good; without
  // a lock to renew, start unguarded. Gone already means another bridge
  // removed it, and the retry below settles who recreates it.
  if (const int removed = remove_file(lock_path); removed != 0 && removed != ENOENT) {
    return Claim::kGo;
  }
  return create_exclusively(lock_path) == EEXIST ? Claim::kSkip : Claim::kGo;
}

void release_lock(const std::string& lock_path) { remove_file(lock_path); }

}  // namespace harlo_mcp::launch
