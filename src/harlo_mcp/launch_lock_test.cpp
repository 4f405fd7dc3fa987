#include "harlo_mcp/launch_lock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform/platform.h"
#include "support/temp_dir.h"

namespace harlo_mcp::launch {
namespace {

using namespace std::chrono_literals;
using std::chrono::system_clock;

using harlo_test::TempDir;
using harlo_test::write_file;

void set_modification_time(const std::string& path, system_clock::time_point when) {
  const auto since_epoch =
      std::chrono::duration_cast<std::chrono::nanoseconds>(when.time_since_epoch());
  timespec times[2];
  times[0].tv_sec = times[1].tv_sec =
      static_cast<time_t>(std::chrono::duration_cast<std::chrono::seconds>(since_epoch).count());
  times[0].tv_nsec = times[1].tv_nsec = static_cast<long>((since_epoch % 1s).count());
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

bool exists_without_following(const std::string& path) {
  struct stat status {};
  return lstat(path.c_str(), &status) == 0;
}

class LockClaimTest : public ::testing::Test {
 protected:
  TempDir dir_;
  const std::string lock_ = dir_.file("mcp-launch.lock");
};

TEST_F(LockClaimTest, NoLockCreatesAnEmptyFileUnderTheUmaskAndGoes) {
  const mode_t saved_mask = umask(022);
  const Claim claim = claim_lock(lock_, system_clock::now());
  umask(saved_mask);

  EXPECT_EQ(claim, Claim::kGo);
  struct stat status {};
  ASSERT_EQ(lstat(lock_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode));
  EXPECT_EQ(status.st_size, 0);
  EXPECT_EQ(status.st_mode & 0777, 0644u);
}

TEST_F(LockClaimTest, SecondClaimSoonAfterSkips) {
  EXPECT_EQ(claim_lock(lock_, system_clock::now()), Claim::kGo);
  EXPECT_EQ(claim_lock(lock_, system_clock::now()), Claim::kSkip);
}

TEST_F(LockClaimTest, ExistingLockIsJudgedByItsAge) {
  struct Case {
    const char* name;
    system_clock::duration age;  // negative: modified after the claim's now
    Claim want;
  };
  const Case cases[] = {
      {"10 seconds old", 10s, Claim::kSkip},
      {"a millisecond short of 30 seconds", 30s - 1ms, Claim::kSkip},
      {"exactly 30 seconds old", 30s, Claim::kGo},
      {"an hour old", 1h, Claim::kGo},
      {"5 seconds in the future", -5s, Claim::kSkip},
      {"an hour in the future", -1h, Claim::kSkip},
  };
  // Half a second past a whole second, so that a lock age computed from
  // whole seconds only would misjudge the 29.999-second lock.
  const auto now = std::chrono::time_point_cast<std::chrono::seconds>(system_clock::now()) + 500ms;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(lock_, "");
    set_modification_time(lock_, now - c.age);

    EXPECT_EQ(claim_lock(lock_, now), c.want);

    const auto modified = harlo_platform::file_modification_time(lock_);
    ASSERT_TRUE(modified.has_value());
    if (c.want == Claim::kSkip) {
      EXPECT_EQ(*modified, now - c.age) << "a fresh lock is left untouched";
    } else {
      // Replaced by a new file whose time is the moment of the claim.
      const auto real_now = system_clock::now();
      EXPECT_GT(*modified, real_now - 5s);
      EXPECT_LE(*modified, real_now + 1s);
    }
    ASSERT_EQ(unlink(lock_.c_str()), 0);
  }
}

TEST_F(LockClaimTest, NoPlaceForTheLockGoesEveryTime) {
  write_file(dir_.file("file"), "");
  for (const char* parent : {"absent", "file"}) {
    SCOPED_TRACE(parent);
    const std::string lock = dir_.file(parent) + "/mcp-launch.lock";
    EXPECT_EQ(claim_lock(lock, system_clock::now()), Claim::kGo);
    EXPECT_EQ(claim_lock(lock, system_clock::now()), Claim::kGo);
  }
  EXPECT_FALSE(exists_without_following(dir_.file("absent")));
}

TEST_F(LockClaimTest, DanglingSymlinkIsAStaleLockAndIsReplaced) {
  ASSERT_EQ(symlink(dir_.file("nowhere").c_str(), lock_.c_str()), 0);

  EXPECT_EQ(claim_lock(lock_, system_clock::now()), Claim::kGo);

  struct stat status {};
  ASSERT_EQ(lstat(lock_.c_str(), &status), 0);
  EXPECT_TRUE(S_ISREG(status.st_mode)) << "the link itself is replaced by the lock";
  EXPECT_FALSE(exists_without_following(dir_.file("nowhere")))
      << "the link's target is not created";
}

TEST_F(LockClaimTest, UndeletableStaleLockDoesNotHoldBackEveryStart) {
  // A directory by the lock's name cannot be unlinked; a claim that then
  // found it "existing again" would skip forever.
  ASSERT_EQ(mkdir(lock_.c_str(), 0755), 0);
  write_file(lock_ + "/content", "");
  const auto now = system_clock::now();

  set_modification_time(lock_, now - 5s);
  EXPECT_EQ(claim_lock(lock_, now), Claim::kSkip) << "still fresh";

  set_modification_time(lock_, now - 60s);
  EXPECT_EQ(claim_lock(lock_, now), Claim::kGo);
  EXPECT_TRUE(exists_without_following(lock_ + "/content"));
}

}  // namespace
}  // namespace harlo_mcp::launch
