#include "harlo_mcp/launch.h"

#include <chrono>
#include <utility>

#include "harlo_mcp/app_location.h"
#include "harlo_mcp/launch_lock.h"
#include "harlo_paths/harlo_paths.h"

namespace harlo_mcp::launch {

Command command_for(std::string_view executable) {
  if (const auto bundle = bundle_of(executable)) {
    Command command{std::string(kOpenProgram), {}};
    command.arguments.assign(kOpenSwitches.begin(), kOpenSwitches.end());
    command.arguments.emplace_back(*bundle);
    command.arguments.emplace_back(kOpenArgsSeparator);
    command.arguments.emplace_back(kBackgroundSwitch);
    return command;
  }
  return Command{std::string(executable), {std::string(kBackgroundSwitch)}};
}

Launch::Launch(std::optional<std::string> executable, std::optional<std::string> lock)
    : executable(std::move(executable)), lock(std::move(lock)) {}

Launch Launch::locate(const std::optional<std::string>& own_path,
                      const std::optional<std::string>& data_dir) {
  std::optional<std::string> lock;
  if (data_dir) lock = harlo_paths::join(*data_dir, kLockFileName);
  return Launch(locate_app(own_path), std::move(lock));
}

Launch Launch::current() { return locate(own_executable_path(), harlo_paths::data_dir()); }

std::optional<LaunchError> Launch::launch() const {
  if (!executable) return LaunchError{0, std::string(kNotLocatedMessage)};
  if (lock && claim_lock(*lock, std::chrono::system_clock::now()) == Claim::kSkip) {
    return std::nullopt;
  }
  return spawn(command_for(*executable));
}

void Launch::app_reached() const {
  if (lock) release_lock(*lock);
}

}  // namespace harlo_mcp::launch
