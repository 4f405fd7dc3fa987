// Starting the desktop app for the session: where the app is
// (app_location.h), the lock that keeps several bridges from starting it at
// once (launch_lock.h), and the child process that runs it (spawn.h).
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "harlo_mcp/host.h"
#include "harlo_mcp/spawn.h"

namespace harlo_mcp::launch {

// The one argument the app is started with.
inline constexpr std::string_view kBackgroundSwitch = "--background";
// The system command that starts an app bundle (found through PATH), and
// the switches given to it before the bundle's path: stay in the
// background, start hidden, name the application.
inline constexpr std::string_view kOpenProgram = "open";
inline constexpr std::array<std::string_view, 3> kOpenSwitches = {"-g", "-j", "-a"};
// What separates the arguments of "open" from those it passes to the app.
inline constexpr std::string_view kOpenArgsSeparator = "--args";

// The error of a launch without an executable.
inline constexpr std::string_view kNotLocatedMessage = "cannot locate the Harlo executable";

// How the app at `executable` is started: through kOpenProgram when it lies
// in an app bundle (<bundle>.app/Contents/MacOS/<executable>, as bundle_of()
// finds it), with the bundle's path byte for byte; otherwise the executable
// itself. The app receives kBackgroundSwitch either way.
Command command_for(std::string_view executable);

// Where the app and the launch lock are, fixed once per bridge process.
struct Launch : Host {
  // The program a launch starts; nothing when it cannot be located.
  std::optional<std::string> executable;
  // The launch lock file; nothing when the data directory is unknown, and
  // then launches are not coordinated between bridges.
  std::optional<std::string> lock;

  Launch(std::optional<std::string> executable, std::optional<std::string> lock);

  // The record for a bridge whose own executable is at `own_path` (absolute,
  // symbolic links not resolved) and whose app keeps its files in
  // `data_dir`: the app as locate_app() finds it, and kLockFileName in
  // `data_dir`. Never fails.
  static Launch locate(const std::optional<std::string>& own_path,
                       const std::optional<std::string>& data_dir);

  // locate() with own_executable_path() and harlo_paths::data_dir().
  static Launch current();

  // Without an executable, the error kNotLocatedMessage and nothing else.
  // Otherwise claims the lock (when there is one) and, unless it answers
  // kSkip, spawns command_for(executable). A lock this call created stays in
  // place, also when the start fails, until app_reached() or until it turns
  // stale.
  std::optional<LaunchError> launch() const override;
  // Deletes the lock (when there is one), whoever created it, so that other
  // bridges may start the app again at once; a failure leaves it to age.
  void app_reached() const override;
};

}  // namespace harlo_mcp::launch
