// Retrying a system call that a signal interrupted.
#pragma once

#include <cerrno>

namespace harlo_platform {

// Calls `call` until it returns anything but -1 with errno EINTR, and
// returns what it returned last (errno still set when that is -1). For
// calls that may simply be made again when a signal interrupts them:
// open, read, write, stat, unlink, waitpid. Not for close, whose
// descriptor is gone even when it reports EINTR.
template <typename Call>
auto retry_on_eintr(Call call) {
  for (;;) {
    const auto result = call();
    if (!(result == -1 && errno == EINTR)) return result;
  }
}

}  // namespace harlo_platform
