// The launch lock: keeps several bridges from starting the app at once.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace harlo_mcp::launch {

// An empty file in the app's data directory whose existence and
// modification time say that a bridge started the app.
inline constexpr std::string_view kLockFileName = "mcp-launch.lock";
// From this age on a lock no longer holds other bridges back.
inline constexpr std::chrono::seconds kStaleLockAge{30};

// The answer of a lock claim: start the app, or leave it to the bridge that
// started it less than kStaleLockAge ago.
enum class Claim { kGo, kSkip };

// Claims the launch lock at `lock_path` at the wall-clock time `now`.
// Creates the file exclusively (mode 0666 less the umask; nothing written)
// and answers kGo. When something by that name exists (a dangling symbolic
// link too), answers kSkip if its modification time is less than
// kStaleLockAge before `now` or later than `now`; otherwise the stale lock
// is deleted and the creation tried once more: kGo when created, kSkip when
// another bridge created it first. Every other failure (no directory, no
// permission, a stale lock that cannot be deleted) answers kGo, so a broken
// data directory never prevents a start. Blocks only for a few file-system
// calls; leaves no descriptor open.
Claim claim_lock(const std::string& lock_path, std::chrono::system_clock::time_point now);

// Deletes the lock at `lock_path`, whoever created it, so that other
// bridges may start the app again at once. A lock that cannot be deleted
// turns stale and is replaced by the next claim.
void release_lock(const std::string& lock_path);

}  // namespace harlo_mcp::launch
