/*
 * Runs create_folders in a fresh temporary directory and checks the permissions of what it made,
 * then the error for a path that is blocked by a file.
 */
#include "karvo-base/folders.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "karvo-base/temp_dir.h"

namespace {

namespace fs = std::filesystem;

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

TEST(CreateFolders, MakesOnlyTheNamedFoldersPrivateAndOnlyWhenItCreatesThem) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const fs::path home = dir->path() / "home";
  const fs::path user = home / ".karvo";
  const fs::path deep = user / "plugins" / "csv" / "1.0.0";
  // The umask is fixed so that the expected modes don't depend on the environment: 0777 less 022
  // is 0755, the value of usual.
  const mode_t saved = ::umask(022);
  // The empty last component adds a trailing separator, which must not count as another folder.
  const auto created = karvo::create_folders(deep / "", {user});
  const fs::perms usual = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
  ASSERT_TRUE(created) << created.error().message();
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_EQ(mode_of(home), usual);
  EXPECT_EQ(mode_of(user), fs::perms::owner_all);
  EXPECT_EQ(mode_of(user / "plugins"), usual);

  // An existing folder keeps its mode, private or not.
  fs::permissions(user, usual);
  // The user folder is listed as private but already exists with 0755 and keeps it, while the new
  // folder inside gets 0700.
  ASSERT_TRUE(karvo::create_folders(user / "other", {user, user / "other"}));
  ::umask(saved);
  EXPECT_EQ(mode_of(user), usual);
  EXPECT_EQ(mode_of(user / "other"), fs::perms::owner_all);
  EXPECT_TRUE(karvo::create_folders(user / "other"));
}

TEST(CreateFolders, FailsWithTheSystemError) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  std::ofstream(dir->path() / "file") << "x";
  // The climb from sub stops at a regular file, so nothing is created.
  const auto blocked = karvo::create_folders(dir->path() / "file" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), std::errc::not_a_directory);
  EXPECT_EQ(blocked.error().message(), "Not a directory");
}

}  // namespace
