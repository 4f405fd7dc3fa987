// The harlo-mcp executable: prepares the process and runs the bridge.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "harlo_mcp/run.h"

namespace {

constexpr const char* kCannotStart = "Harlo MCP bridge: cannot start runtime: ";

// Makes sure descriptors 0, 1 and 2 exist, so that nothing the bridge opens
// later lands on a standard stream number: each missing one is opened on
// the null device. Returns 0, or the error number when standard input or
// output cannot be so opened: the session waits on the one and writes to
// the other, and cannot run without them.
int open_missing_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    const int null_fd = open("/dev/null", O_RDWR);
    if (null_fd < 0 && fd != STDERR_FILENO) return errno;
    if (null_fd > fd) close(null_fd);  // cannot happen: the lowest free number is fd
  }
  return 0;
}

}  // namespace

int main() {
  if (const int error = open_missing_standard_streams(); error != 0) {
    std::fprintf(stderr, "%s%s\n", kCannotStart, std::strerror(error));
    std::_Exit(1);
  }
  // A client that goes away turns writes to stdout into ordinary errors,
  // which end the session, instead of killing the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::_Exit(harlo_mcp::run());
}
