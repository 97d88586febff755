/*
 * Runs place_program on real files in temporary folders and checks what is left on disk: contents,
 * modes, number of entries and the text of a failure. Each test makes its own folder, so none
 * depends on another.
 */
#include "karvo-core/manager/place.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "karvo-base/atomic_file.h"
#include "karvo-base/temp_dir.h"

namespace karvo_core::manager {
namespace {

namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(PlaceProgram, ReplacesProgramAtomicallyWithModeAndNoLeftovers) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const fs::path version_dir = dir->path() / "csv" / "1.0.0";
  auto first = place_program(version_dir, "karvo-format-csv", "old");
  ASSERT_TRUE(first) << first.error();
  auto second = place_program(version_dir, "karvo-format-csv", "new");
  ASSERT_TRUE(second) << second.error();
  EXPECT_EQ(*second, version_dir / "karvo-format-csv");
  EXPECT_EQ(read_all(*second), "new");
  EXPECT_EQ(fs::status(*second).permissions() & fs::perms::all, fs::perms(0755));
  // One entry shows two things: the second install replaced the first, and neither run left its
  // temporary file behind.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(version_dir)) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(PlaceProgram, ReportsFolderThatCannotBeCreated) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const fs::path blocker = dir->path() / "file";
  // A regular file stands where a parent folder is needed, so creating the folder fails whatever
  // rights the test runs with.
  ASSERT_TRUE(karvo::write_file_atomically(blocker, "x"));
  auto placed = place_program(blocker / "1.0.0", "karvo-plugin-csv", "x");
  ASSERT_FALSE(placed);
  EXPECT_EQ(placed.error(), "can't create " + (blocker / "1.0.0").string() + ": Not a directory");
}

TEST(PlaceProgram, MakesTheUserFolderPrivateWhenItCreatesIt) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const fs::path user = dir->path() / ".karvo";
  const fs::path version_dir = user / "plugins" / "csv" / "1.0.0";
  // A fixed umask makes the folder modes predictable, since 022 leaves the read bit for others on.
  // The old value is put back before the first assertion, because a failing ASSERT returns from
  // the test at once.
  const mode_t saved = ::umask(022);
  const auto placed = place_program(version_dir, "karvo-plugin-csv", "x", {user});
  ::umask(saved);
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(fs::status(user).permissions() & fs::perms::mask, fs::perms::owner_all);
  // Only the listed folder becomes private; the ones created below it keep the usual mode.
  EXPECT_NE(fs::status(user / "plugins").permissions() & fs::perms::others_read, fs::perms::none);
}

}  // namespace
}  // namespace karvo_core::manager
