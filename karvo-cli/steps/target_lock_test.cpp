/*
 * Checks that `TargetLock::take` refuses a folder already held, frees it when the lock is
 * destroyed, and creates no lock file unless asked to.
 */
#include "karvo-cli/steps/target_lock.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fmt/format.h>

#include "karvo-base/temp_dir.h"

namespace karvo::steps {
namespace {

// An flock belongs to the open file, so a second take in this same process
// stands in for a second command.
TEST(TargetLock, RefusesASecondHolderNamingTheFirstUntilItLetsGo) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  {
    // `first` lives only in this block; its destruction at the closing brace is what lets the take
    // after it succeed.
    auto first = TargetLock::take(dir->path(), true);
    ASSERT_TRUE(first) << first.error();
    EXPECT_TRUE(first->holds());
    auto second = TargetLock::take(dir->path(), true);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), fmt::format("another karvo command (process {}) is using the target folder {}/; wait "
                                          "for it to finish, or give this one its own --target-path",
                                          ::getpid(), dir->path().string()));
    // The lock file exists by now, so leaving out `create` doesn't lead to an empty lock: the call
    // reaches the flock and is refused.
    EXPECT_FALSE(TargetLock::take(dir->path(), false)) << "clean waits for no one either";
  }
  auto again = TargetLock::take(dir->path(), true);
  ASSERT_TRUE(again) << again.error();
  EXPECT_TRUE(again->holds());
}

TEST(TargetLock, WithoutCreateAFolderWithoutLockFileHoldsNothing) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  auto lock = TargetLock::take(dir->path(), false);
  // A missing lock file is a success that holds nothing, not an error.
  ASSERT_TRUE(lock) << lock.error();
  EXPECT_FALSE(lock->holds());
  EXPECT_FALSE(std::filesystem::exists(dir->path() / kTargetLockName));
}

}  // namespace
}  // namespace karvo::steps
