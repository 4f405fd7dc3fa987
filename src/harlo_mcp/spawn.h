// Starting a program in the background, cut off from the bridge's streams,
// descriptors and signal settings.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "harlo_mcp/host.h"

namespace harlo_mcp::launch {

// A program and the arguments after its name.
struct Command {
  std::string program;
  std::vector<std::string> arguments;

  bool operator==(const Command&) const = default;
};

// Starts `command` as a child process: the program is looked for through
// PATH when its name has no "/"; the environment and the working directory
// are the bridge's; standard input, output and error are the null device
// and no other descriptor of the bridge is inherited; the child leads a new
// process group, starts with SIGPIPE at its default action and no signal
// blocked. A detached thread then waits for the child, reaps it and ends.
// Returns at once, without waiting for the child to run: nothing on
// success, else the error number of the start (os_error, no message). Ends
// the process through harlo_platform::fatal when the thread cannot be made.
std::optional<LaunchError> spawn(const Command& command);

}  // namespace harlo_mcp::launch
