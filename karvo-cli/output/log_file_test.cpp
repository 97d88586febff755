/*
 * Checks the parsing of the line limit, the exact text of an entry, and how LogFile counts,
 * rotates and masks on real files in a temporary folder. Each LogFile test opens a log under its
 * own root, some after planting an existing file, then appends and reads the files back from disk.
 * That works while the log is still open because entries go straight to write(2), with no buffer
 * to flush. A fixed time keeps the expected entries constant.
 */
#include "karvo-cli/output/log_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "karvo-base/temp_dir.h"
#include "karvo-core/secrets/secrets.h"

namespace karvo::output {
namespace {

namespace fs = std::filesystem;

// The 5 milliseconds show that the fraction is padded to three digits, `.005`.
const std::chrono::system_clock::time_point kWhen =
    std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours(10) + std::chrono::milliseconds(5);

std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::size_t line_count(const fs::path& path) {
  const std::string text = read(path);
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

TEST(LogMaxLines, AcceptsDigitsWithOptionalPlusOnly) {
  // Spaces and a minus sign are refused rather than skipped, and the twenty-digit number does not
  // fit in 64 bits; each gives the default of 10000.
  const struct {
    std::optional<std::string> value;
    std::uint64_t expected;
  } cases[] = {
      {std::nullopt, 10000}, {"", 10000},   {"0", 10000},   {"abc", 10000},
      {"-5", 10000},         {" 5", 10000}, {"5 ", 10000},  {"+", 10000},
      {"99999999999999999999", 10000},      {"+200", 200},  {"3", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    EXPECT_EQ(log_max_lines(c.value), c.expected);
  }
}

TEST(LogEntry, PadsLevelAndAddsBindingLabel) {
  EXPECT_EQ(log_entry(kWhen, LogLevel::Info, "", "Running 2 Bindings"),
            "2024-05-01T10:00:00.005Z INFO  Running 2 Bindings\n");
  // The label itself contains brackets and is wrapped as it is, not escaped.
  EXPECT_EQ(log_entry(kWhen, LogLevel::Error, "sales [north]", "Failed in 1.00s boom"),
            "2024-05-01T10:00:00.005Z ERROR [sales [north]] Failed in 1.00s boom\n");
  // Line feeds inside a message are kept, so one entry can span several lines of the file.
  EXPECT_EQ(log_entry(kWhen, LogLevel::Debug, "", "SQL a:\n    select 1"),
            "2024-05-01T10:00:00.005Z DEBUG SQL a:\n    select 1\n");
}

TEST(LogFile, KeepsFiveGenerationsOfThreeEntries) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  auto log = LogFile::open(dir->path(), 3);
  ASSERT_TRUE(log);
  // With a limit of 3 these 18 entries cause six rotations, after entries 3, 6, 9, 12, 15 and 18.
  // The sixth drops the file holding entries 1 to 3.
  for (int i = 1; i <= 18; ++i) log->append(kWhen, LogLevel::Info, "", "entry " + std::to_string(i));

  const fs::path base = dir->path() / "logs" / "karvo.log";
  // Entry 18 reached the limit, so the current file has just been replaced by an empty one.
  EXPECT_EQ(read(base), "");
  for (int generation = 1; generation <= 5; ++generation) {
    SCOPED_TRACE(generation);
    const fs::path path = base.string() + "." + std::to_string(generation);
    EXPECT_EQ(line_count(path), 3u);
    // .1 holds entries 16-18, .5 holds 4-6; 1-3 are gone.
    const int last = 18 - 3 * (generation - 1);
    EXPECT_NE(read(path).find("entry " + std::to_string(last) + "\n"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(base.string() + ".6"));
}

TEST(LogFile, RotatesAtOnceWhenOpenedAtTheLimitAndCountsEveryLineOfAnEntry) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  fs::create_directories(dir->path() / "logs");
  const fs::path base = dir->path() / "logs" / "karvo.log";
  // Three lines meet the limit of 3, so opening alone must rotate, before anything is appended.
  std::ofstream(base) << "old 1\nold 2\nold 3\n";

  auto log = LogFile::open(dir->path(), 3);
  ASSERT_TRUE(log);
  EXPECT_EQ(read(base), "");
  EXPECT_EQ(read(base.string() + ".1"), "old 1\nold 2\nold 3\n");

  log->append(kWhen, LogLevel::Info, "", "one");
  // This entry has three line feeds; with the one from before the count goes from 1 to 4, past the
  // limit of 3.
  log->append(kWhen, LogLevel::Debug, "", "SQL x:\n    a\n    b");
  // The four-line entry passed the limit; it stays whole in the rotated file.
  EXPECT_EQ(read(base), "");
  EXPECT_EQ(line_count(base.string() + ".1"), 4u);
  // The second rotation pushed the planted file from `.1` to `.2` with its contents unchanged.
  EXPECT_EQ(read(base.string() + ".2"), "old 1\nold 2\nold 3\n");
}

TEST(LogFile, ContinuesTheCountOfAnExistingFile) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  fs::create_directories(dir->path() / "logs");
  std::ofstream(dir->path() / "logs" / "karvo.log") << "a\nb\n";
  auto log = LogFile::open(dir->path(), 4);
  ASSERT_TRUE(log);
  // The two planted lines count towards the limit of 4, so the two entries below are enough to
  // rotate, and the count returns to 0.
  EXPECT_EQ(log->lines(), 2u);
  log->append(kWhen, LogLevel::Info, "", "c");
  log->append(kWhen, LogLevel::Info, "", "d");
  EXPECT_EQ(log->lines(), 0u);
  EXPECT_EQ(line_count(log->path().string() + ".1"), 4u);
}

TEST(LogFile, MasksSecretsInEntries) {
  const std::string_view environment[] = {"KARVO_SECRET_PW=hunter22"};
  // Must be in place before the append, since masking happens as the entry is written.
  karvo_core::secrets::ScopedSecrets secrets(environment);
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  auto log = LogFile::open(dir->path(), 100);
  ASSERT_TRUE(log);
  log->append(kWhen, LogLevel::Warn, "r", "password hunter22 refused");
  EXPECT_EQ(read(log->path()), "2024-05-01T10:00:00.005Z WARN  [r] password ***** refused\n");
}

TEST(LogFile, IsAbsentWhenTheFolderCannotBeCreated) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  // A plain file takes the folder's name, so create_directories fails and `open` gives no log
  // instead of throwing.
  std::ofstream(dir->path() / "logs") << "a file where the folder should be";
  EXPECT_FALSE(LogFile::open(dir->path(), 10));
}

}  // namespace
}  // namespace karvo::output
