/*
 * Checks on the real file system that TempDir deletes its tree and that AtomicFile shows its
 * target only once committed. Each AtomicFile test works in a TempDir of its own, so several can
 * look for leftovers by listing that folder. Failing writes are provoked with FileSizeLimit and
 * file modes are tested under different umasks. Both settings belong to the whole process, so they
 * are put back before the assertions that follow, which may leave the test early.
 */
#include "karvo-base/temp_dir.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <iterator>

#include "karvo-base/atomic_file.h"

namespace {

std::string read_all(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(TempDir, RemovesEverythingOnDestruction) {
  std::filesystem::path kept;
  {
    auto dir = karvo::TempDir::create("karvo-test-");
    ASSERT_TRUE(dir) << dir.error();
    kept = dir->path();
    std::filesystem::create_directories(kept / "a" / "b");
    std::ofstream(kept / "a" / "b" / "f.txt") << "x";
    // After the move the TempDir inside `dir` has an empty path. `moved` is destroyed first and
    // removes the folder; `dir` then has nothing to remove.
    karvo::TempDir moved = std::move(*dir);
    EXPECT_EQ(moved.path(), kept);
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
}

TEST(AtomicFile, IsInvisibleUntilCommitted) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  auto target = dir->path() / "manifest.json";
  {
    auto file = karvo::AtomicFile::create(target);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(file->write("half"));
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  // Abandoned without commit: no file and no temporary left behind.
  EXPECT_TRUE(std::filesystem::is_empty(dir->path()));

  ASSERT_TRUE(karvo::write_file_atomically(target, "whole"));
  EXPECT_EQ(read_all(target), "whole");
  // The second write meets an existing target, which has to be replaced and not refused.
  ASSERT_TRUE(karvo::write_file_atomically(target, "replaced"));
  EXPECT_EQ(read_all(target), "replaced");
}

TEST(AtomicFile, CommitsWhatAnotherWriterPutAtItsTemporaryName) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const auto target = dir->path() / "book.xlsx";
  {
    auto file = karvo::AtomicFile::create(target, karvo::Sync::No);
    ASSERT_TRUE(file) << file.error().message;
    EXPECT_EQ(file->temporary_path().parent_path(), dir->path());
    // Nothing goes through file->write() here: a second stream truncates the temporary file by its
    // path, and commit() has to move that content into place.
    std::ofstream(file->temporary_path(), std::ios::binary | std::ios::trunc) << "written by name";
    EXPECT_FALSE(std::filesystem::exists(target));
    ASSERT_TRUE(file->commit());
  }
  EXPECT_EQ(read_all(target), "written by name");
  // One entry means that the target is there and the temporary name is gone.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir->path()), {}), 1);
}

// Sets a file-size limit and ignores SIGXFSZ (which would end the process)
// for one scope, so writes past the limit fail with EFBIG.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_limit_);
    saved_handler_ = std::signal(SIGXFSZ, SIG_IGN);
    // Only the soft limit is lowered. The hard limit stays as it was, so an unprivileged process
    // can raise the soft one again in the destructor.
    rlimit limit = saved_limit_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_limit_);
    std::signal(SIGXFSZ, saved_handler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit saved_limit_{};
  void (*saved_handler_)(int) = nullptr;
};

TEST(AtomicFile, FailedWriteFailsAndLeavesNothingBehind) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const auto target = dir->path() / "out.csv";
  // Declared outside the block so that the result outlives the limit and is checked with normal
  // settings back in force.
  karvo::Result<void> written;
  {
    // The first write stops short at the limit; the next one fails outright.
    FileSizeLimit limit(4096);
    // 12288 bytes against a limit of 4096: the first write can put down 4096, and the next has no
    // room left and gets EFBIG.
    written = karvo::write_file_atomically(target, std::string(3 * 4096, 'x'));
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "can't write `" + target.string() + "`: File too large");
  EXPECT_TRUE(std::filesystem::is_empty(dir->path()));
}

TEST(AtomicFile, CreatedFileTakesTheUsualMode) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const auto target = dir->path() / "out.csv";
  // The expected modes are 0666 without the masked bits: 022 leaves 0644, 002 leaves 0664 and 077
  // leaves 0600.
  const std::pair<mode_t, mode_t> cases[] = {{022, 0644}, {002, 0664}, {077, 0600}};
  for (const auto& [mask, mode] : cases) {
    SCOPED_TRACE(mask);
    const mode_t saved = ::umask(mask);
    auto written = karvo::write_file_atomically(target, "x");
    ::umask(saved);
    ASSERT_TRUE(written) << written.error();
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    // st_mode also holds the file type; the mask 07777 keeps just the permission and set-id bits.
    EXPECT_EQ(status.st_mode & 07777, mode);
  }
}

TEST(AtomicFile, GivesARequestedModeWhateverTheUmask) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const auto target = dir->path() / "program";
  using std::filesystem::perms;
  // The first case asks for 0755 under mask 077, which would normally cut it to 0700. The second
  // asks for 0600 under mask 0, where nothing is cut, so a wider default would show.
  const struct {
    mode_t mask;
    perms mode;
  } cases[] = {{077, perms::owner_all | perms::group_read | perms::group_exec | perms::others_read | perms::others_exec},
               {0, perms::owner_read | perms::owner_write},
               {022, perms::owner_read | perms::owner_write | perms::group_read | perms::others_read}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    const mode_t saved = ::umask(c.mask);
    auto file = karvo::AtomicFile::create(target, karvo::Sync::OnCommit, c.mode);
    ::umask(saved);
    ASSERT_TRUE(file) << file.error().message;
    // The bits hold from creation on, so the content is never readable more widely.
    EXPECT_EQ(std::filesystem::status(file->temporary_path()).permissions(), c.mode);
    ASSERT_TRUE(file->write("x"));
    ASSERT_TRUE(file->commit());
    EXPECT_EQ(std::filesystem::status(target).permissions(), c.mode);
  }
}

TEST(AtomicFile, FailuresCarryTheSystemError) {
  // The parent folder doesn't exist, so creation itself fails, before there is anything to write.
  auto file = karvo::AtomicFile::create("/nonexistent-karvo-folder/x.json");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().message,
            "can't create a temporary file for `/nonexistent-karvo-folder/x.json`: No such file or directory");
  EXPECT_EQ(file.error().code, std::errc::no_such_file_or_directory);

  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const auto target = dir->path() / "out.csv";
  auto big = karvo::AtomicFile::create(target);
  ASSERT_TRUE(big);
  karvo::Result<void, karvo::FileError> written;
  {
    FileSizeLimit limit(4096);
    written = big->write(std::string(3 * 4096, 'x'));
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().code, std::errc::file_too_large);

  // A folder where the file should go can't be replaced by it.
  std::filesystem::create_directory(target);
  // create() still succeeds because the temporary file has a name of its own; the folder gets in
  // the way only when commit() moves the file.
  auto blocked = karvo::AtomicFile::create(target);
  ASSERT_TRUE(blocked);
  auto committed = blocked->commit();
  ASSERT_FALSE(committed);
  EXPECT_EQ(committed.error().message, "can't move into place `" + target.string() + "`: Is a directory");
  EXPECT_EQ(committed.error().code, std::errc::is_a_directory);
}

}  // namespace
