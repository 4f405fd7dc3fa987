#pragma once

namespace harlo_mcp {

// Runs the bridge for one AI client on standard input and output until
// the client goes away. Descriptors 0 and 1 must be open (main() sees to
// it). Returns the process's exit status: 0 whenever the session ends.
int run();

}  // namespace harlo_mcp
