// What a child started with posix_spawn inherits of the bridge's
// descriptors: the one part of starting a process that differs between
// macOS and Linux. Defined in platform_darwin.cpp and platform_linux.cpp.
#pragma once

#include <spawn.h>

namespace harlo_platform {

// Arranges that a child started with `attributes` and `actions` keeps no
// descriptor above 2: each is closed in the child, even one the bridge holds
// without close-on-exec. Descriptors 0, 1 and 2 must be set up by file
// actions (an open or a dup2 into place), or the child may lose them too.
// Call it after the flags of `attributes` are set, since it may add one.
// Returns 0, or the error number of the call that failed.
int close_other_descriptors_on_spawn(posix_spawnattr_t* attributes,
                                     posix_spawn_file_actions_t* actions);

}  // namespace harlo_platform
