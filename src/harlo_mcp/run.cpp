#include "harlo_mcp/run.h"

#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "harlo_mcp/launch.h"
#include "harlo_mcp/session.h"
#include "harlo_mcp_protocol/paths.h"
#include "harlo_paths/harlo_paths.h"
#include "platform/retry.h"

namespace harlo_mcp {
namespace {

// For a person who started the bridge by hand.
constexpr std::string_view kBanner =
    "Harlo MCP server (stdio). AI tools start it on their own; set it up in Harlo \u2192 Settings "
    "\u2192 MCP. Press Ctrl+D to exit.\n";

void write_to_stderr(std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = harlo_platform::retry_on_eintr(
        [&] { return write(STDERR_FILENO, text.data(), text.size()); });
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

int run() {
  // Standard input and output are open: main() opened any that was missing
  // on the null device, and ended the process when it could not.
  if (isatty(STDIN_FILENO)) write_to_stderr(kBanner);

  SessionConfig config;
  config.socket_path = harlo_mcp_protocol::paths::endpoint();
  config.preferences_file = harlo_paths::preferences_file;
  const launch::Launch launch = launch::Launch::current();
  Session(STDIN_FILENO, STDOUT_FILENO, launch, system_clock(), std::move(config)).run();
  return 0;
}

}  // namespace harlo_mcp
