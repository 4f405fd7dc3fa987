#include "harlo_mcp/spawn.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <system_error>

#include "platform/fatal.h"
#include "platform/retry.h"
#include "platform/spawn_descriptors.h"

extern char** environ;

namespace harlo_mcp::launch {
namespace {

constexpr const char* kNullDevice = "/dev/null";

// Owns the spawn attributes and file actions for the length of one start.
class SpawnSetup {
 public:
  SpawnSetup() {
    attributes_ok_ = posix_spawnattr_init(&attributes_) == 0;
    actions_ok_ = posix_spawn_file_actions_init(&actions_) == 0;
  }
  ~SpawnSetup() {
    if (attributes_ok_) posix_spawnattr_destroy(&attributes_);
    if (actions_ok_) posix_spawn_file_actions_destroy(&actions_);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Null standard streams, a new process group, every signal at its
  // default action (the bridge ignores SIGPIPE, and whoever started the
  // bridge may have had it ignore others, which exec would pass on), no
  // blocked signals, no other inherited descriptor: 0, or the error of the
  // call that failed.
  int prepare() {
    if (!attributes_ok_ || !actions_ok_) return ENOMEM;
    sigset_t default_signals;
    sigfillset(&default_signals);
    sigdelset(&default_signals, SIGKILL);  // always at their default action,
    sigdelset(&default_signals, SIGSTOP);  // and no system need be asked to set them
    sigset_t no_signals;
    sigemptyset(&no_signals);
    const short flags = POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    int rc = 0;
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions_, 0, kNullDevice, O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions_, 1, kNullDevice, O_WRONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addopen(&actions_, 2, kNullDevice, O_WRONLY, 0);
    if (rc == 0) rc = posix_spawnattr_setflags(&attributes_, flags);
    if (rc == 0) rc = posix_spawnattr_setpgroup(&attributes_, 0);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attributes_, &default_signals);
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attributes_, &no_signals);
    if (rc == 0) rc = harlo_platform::close_other_descriptors_on_spawn(&attributes_, &actions_);
    return rc;
  }

  const posix_spawnattr_t* attributes() const { return &attributes_; }
  const posix_spawn_file_actions_t* actions() const { return &actions_; }

 private:
  posix_spawnattr_t attributes_{};
  posix_spawn_file_actions_t actions_{};
  bool attributes_ok_ = false;
  bool actions_ok_ = false;
};

// Body of the detached thread that owns one child: waits for it, which
// reaps it, and ends. The exit status and any error are of no interest.
void* reap_child(void* child) {
  const auto pid = static_cast<pid_t>(reinterpret_cast<intptr_t>(child));
  harlo_platform::retry_on_eintr([&] { return waitpid(pid, nullptr, 0); });
  return nullptr;
}

}  // namespace

std::optional<LaunchError> spawn(const Command& command) {
  SpawnSetup setup;
  if (const int rc = setup.prepare(); rc != 0) return LaunchError{rc, {}};

  // posix_spawnp takes non-const strings but does not change them.
  std::vector<char*> argv;
  argv.reserve(command.arguments.size() + 2);
  argv.push_back(const_cast<char*>(command.program.c_str()));
  for (const auto& argument : command.arguments)
    argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);

  pid_t child = 0;
  if (const int rc = posix_spawnp(&child, command.program.c_str(), setup.actions(),
                                  setup.attributes(), argv.data(), environ);
      rc != 0) {
    return LaunchError{rc, {}};
  }

  pthread_t reaper;
  if (const int rc = pthread_create(&reaper, nullptr, reap_child,
                                    reinterpret_cast<void*>(static_cast<intptr_t>(child)));
      rc != 0) {
    harlo_platform::fatal("failed to spawn thread: " +
                          std::error_code(rc, std::system_category()).message());
  }
  pthread_detach(reaper);
  return std::nullopt;
}

}  // namespace harlo_mcp::launch
