/*
 * Builds small gzipped tar archives in memory and checks what the two search functions take from
 * them, what they skip and which errors they give. Entries are listed in the order they are
 * written, which matters because one search takes the first match and the other the last. Damage
 * is made by cutting a finished archive in half, with data that doesn't compress so that the cut
 * falls inside a file's content.
 */
#include "karvo-core/manager/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <vector>

namespace karvo_core::manager {
namespace {

// The tests fill this by position, so the field order is part of their meaning: a third value of
// true makes a symlink, a fourth a folder, a fifth a hard link.
struct Entry {
  std::string path;
  // The content of a regular file, or the target of a symlink or hard link. Folders ignore it.
  std::string bytes;
  bool symlink = false;
  /// A folder entry, or a hard link to `bytes`.
  bool folder = false;
  bool hardlink = false;
};

std::string tar_gz(const std::vector<Entry>& entries) {
  // A fixed 1 MiB is all the writer may fill. The largest entry used here is 256 KiB of data that
  // barely compresses, so there is room to spare.
  std::vector<char> buffer(1 << 20);
  std::size_t used = 0;
  archive* writer = archive_write_new();
  archive_write_add_filter_gzip(writer);
  archive_write_set_format_pax_restricted(writer);
  archive_write_open_memory(writer, buffer.data(), buffer.size(), &used);
  for (const Entry& item : entries) {
    archive_entry* entry = archive_entry_new();
    archive_entry_set_pathname(entry, item.path.c_str());
    archive_entry_set_perm(entry, 0755);
    if (item.symlink) {
      archive_entry_set_filetype(entry, AE_IFLNK);
      archive_entry_set_symlink(entry, item.bytes.c_str());
      archive_write_header(writer, entry);
    } else if (item.folder) {
      archive_entry_set_filetype(entry, AE_IFDIR);
      archive_write_header(writer, entry);
    } else if (item.hardlink) {
      // In libarchive a hard link is a regular entry with a link target set, so it has no file
      // type of its own. It carries no data here.
      archive_entry_set_filetype(entry, AE_IFREG);
      archive_entry_set_hardlink(entry, item.bytes.c_str());
      archive_write_header(writer, entry);
    } else {
      archive_entry_set_filetype(entry, AE_IFREG);
      // The size goes into the tar header, so it has to be set before the header is written.
      archive_entry_set_size(entry, static_cast<la_int64_t>(item.bytes.size()));
      archive_write_header(writer, entry);
      archive_write_data(writer, item.bytes.data(), item.bytes.size());
    }
    archive_entry_free(entry);
  }
  // Closing flushes the compressor and writes the end of the archive, so used isn't final before
  // this call.
  archive_write_close(writer);
  archive_write_free(writer);
  // Copies just the bytes written, not the whole 1 MiB buffer.
  return std::string(buffer.data(), used);
}

// Bytes that deflate can't shrink, so a cut in the compressed archive lands
// inside the entry's data.
std::string incompressible(std::size_t size) {
  std::string bytes(size, '\0');
  // A fixed start value makes the bytes the same on every run, so the cut archive is the same as
  // well.
  std::uint32_t state = 1;
  for (char& c : bytes) {
    state = state * 1103515245u + 12345u;
    // Takes the top byte because the low bits of such a generator repeat after few steps. The
    // first state is 1103527590, which gives 65.
    c = static_cast<char>(state >> 24);
  }
  return bytes;
}

// The first case holds two matching programs and expects the earlier one, although the later one
// has the package's own name. The last case shows that a program of another package is passed
// over, not treated as an error.
TEST(FindProgram, TakesFirstMatchingEntry) {
  const struct {
    const char* name;
    std::vector<Entry> entries;
    std::string file_name;
    std::string bytes;
  } cases[] = {
      {"single plugin in a folder",
       {{"README", "x"}, {"bin/karvo-format-csv", "program"}, {"karvo-plugin-csv", "later"}},
       "karvo-format-csv", "program"},
      {"package program", {{"karvo-plugin-csv", "pkg"}}, "karvo-plugin-csv", "pkg"},
      {"other package skipped",
       {{"karvo-format-tsv", "no"}, {"dir/karvo-destinations-csv", "yes"}},
       "karvo-destinations-csv", "yes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = find_program(tar_gz(c.entries), "csv");
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(found->file_name, c.file_name);
    EXPECT_EQ(found->bytes, c.bytes);
  }
}

// In the path cases the bad entry is refused when it is reached, whether or not it has anything to
// do with the wanted program.
TEST(FindProgram, RefusesMissingAndHostileEntries) {
  const struct {
    const char* name;
    std::vector<Entry> entries;
    std::string error;
    /// The archive is cut in half, inside the program's data.
    bool cut_short = false;
  } cases[] = {
      {"no program", {{"karvo-format-tsv", "x"}}, "the archive doesn't contain `karvo-plugin-csv`"},
      {"absolute path", {{"/tmp/evil", "x"}, {"karvo-plugin-csv", "x"}},
       "the archive entry `/tmp/evil` points outside its folder"},
      {"parent folder", {{"bin/../../evil", "x"}}, "the archive entry `bin/../../evil` points outside its folder"},
      {"link as program", {{"karvo-plugin-csv", "/usr/bin/env", true}},
       "the archive entry `karvo-plugin-csv` isn't a regular file"},
      // With no digest to check, a damaged entry must not pass as a shorter program.
      {"damaged program", {{"karvo-plugin-csv", incompressible(256 * 1024)}}, "truncated gzip input",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string archive = tar_gz(c.entries);
    // The compressed archive is about as long as the program's 256 KiB, so half of it ends well
    // inside the program's data.
    if (c.cut_short) archive.resize(archive.size() / 2);
    auto found = find_program(archive, "csv");
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), c.error);
  }
  // Checks just that plain text fails, leaving the message open.
  EXPECT_FALSE(find_program("not an archive at all", "csv"));
}

// A link under a wanted name is skipped here, whereas find_program fails on it. An archive without
// entries gives an empty map, not an error, so a caller has to check for the names it needs.
TEST(FindFiles, TakesTheLastNonEmptyRegularFileOfEachName) {
  using Found = std::map<std::string, std::string, std::less<>>;
  const struct {
    const char* name;
    std::vector<Entry> entries;
    Found expected;
  } cases[] = {
      {"program in a folder, receipt beside it",
       {{"karvo-0.0.2/", "", false, true}, {"karvo-0.0.2/karvo", "new"}, {"karvo-0.0.2/karvo-receipt.json", "{}"}},
       {{"karvo", "new"}, {"karvo-receipt.json", "{}"}}},
      {"later entry wins", {{"a/karvo", "first"}, {"b/karvo", "second"}}, {{"karvo", "second"}}},
      {"other names skipped", {{"karvo.exe", "x"}, {"karvo-plugin-csv", "x"}, {"KARVO", "x"}}, {}},
      {"link, hard link and folder don't count",
       {{"bin/karvo", "/usr/bin/env", true}, {"karvo", "bin/other", false, false, true}, {"x/karvo/", "", false, true}},
       {}},
      {"a link after the program leaves it", {{"karvo", "program"}, {"bin/karvo", "/usr/bin/env", true}},
       {{"karvo", "program"}}},
      {"empty file doesn't replace", {{"karvo", "program"}, {"again/karvo", ""}}, {{"karvo", "program"}}},
      {"empty archive", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto found = find_files(tar_gz(c.entries), {"karvo", "karvo-receipt.json"});
    ASSERT_TRUE(found) << found.error();
    EXPECT_EQ(*found, c.expected);
  }
  // The file's name and header survive the cut, so the failure comes from reading its content.
  std::string cut = tar_gz({{"karvo", incompressible(256 * 1024)}});
  cut.resize(cut.size() / 2);
  // These cases hold finished archives, not entry lists, because the first one is damaged after it
  // was built.
  const struct {
    const char* name;
    std::string archive;
    std::string error;
  } broken[] = {
      {"cut short", cut, "truncated gzip input"},
      {"leaves its folder", tar_gz({{"../karvo", "x"}}), "the archive entry `../karvo` points outside its folder"},
  };
  for (const auto& c : broken) {
    SCOPED_TRACE(c.name);
    auto found = find_files(c.archive, {"karvo"});
    ASSERT_FALSE(found);
    EXPECT_EQ(found.error(), c.error);
  }
  EXPECT_FALSE(find_files("not an archive at all", {"karvo"}));
}

// An address with a query after the file name doesn't count as an archive, since nothing is parsed
// out of the URL.
TEST(IsArchiveAddress, LooksOnlyAtTheEnd) {
  EXPECT_TRUE(is_archive_address("https://x/a.tar.gz"));
  EXPECT_TRUE(is_archive_address("/tmp/a.tgz"));
  EXPECT_FALSE(is_archive_address("https://x/a.tar.gz?download=1"));
  EXPECT_FALSE(is_archive_address("https://x/karvo-plugin-csv"));
}

}  // namespace
}  // namespace karvo_core::manager
