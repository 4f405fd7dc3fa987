// Finding the desktop app's executable from where the bridge itself is
// installed.
//
// Paths are byte strings as the system gives them; none needs to be UTF-8
// except the bridge's own file name, which is compared with "harlo-mcp".
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace harlo_mcp::launch {

// The bridge's own file name when it is installed beside the app, and the
// names of the app's executable looked for beside it, in order.
inline constexpr std::string_view kBridgeFileName = "harlo-mcp";
inline constexpr std::array<std::string_view, 2> kAppFileNames = {"Harlo", "harlo"};

// The program a launch starts, for a bridge whose own executable is at
// `own_path` (absolute, symbolic links not resolved). A bridge file named
// exactly kBridgeFileName looks for the app's regular file (links followed)
// under kAppFileNames beside it; a bridge under any other name starts
// itself, its path unchecked. No `own_path`, or a final component that is
// missing or not UTF-8, locates nothing. Blocks only for a few file-system
// calls.
std::optional<std::string> locate_app(const std::optional<std::string>& own_path);

// This process's own executable path, made absolute against the current
// directory (the bridge never changes it, so it is where the bridge
// started). Nothing when the system reports no path, or the path is
// relative and the current directory cannot be read.
std::optional<std::string> own_executable_path();

// The bundle directory, a view into `executable`, when `executable` is
// <bundle>.app/Contents/MacOS/<name> (names compared exactly); otherwise
// nothing.
std::optional<std::string_view> bundle_of(std::string_view executable);

// `path` when absolute, else `path` below the directory `working_dir`.
std::string absolute_path(std::string_view path, std::string_view working_dir);

}  // namespace harlo_mcp::launch
