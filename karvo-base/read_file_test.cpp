/*
 * Checks read_file against real files: a large binary file must come back byte for byte, an empty
 * one as an empty string, and a missing path or a folder must give the system's own message.
 */
#include "karvo-base/read_file.h"

#include <gtest/gtest.h>

#include <fstream>

#include "karvo-base/temp_dir.h"

namespace {

TEST(ReadFile, ReadsEveryByteOrGivesTheSystemsReason) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir) << dir.error();
  // Larger than one read, with NUL and invalid UTF-8 bytes kept as they are.
  std::string bytes(200'000, 'x');
  bytes[7] = '\0';
  bytes[100'000] = '\xff';
  std::ofstream(dir->path() / "f.bin", std::ios::binary) << bytes;
  // The unnamed stream opens and closes within this statement, which leaves a zero-byte file.
  std::ofstream(dir->path() / "empty.txt");

  auto read = karvo::read_file(dir->path() / "f.bin");
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, bytes);
  EXPECT_EQ(*karvo::read_file(dir->path() / "empty.txt"), "");

  auto missing = karvo::read_file(dir->path() / "nope.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "No such file or directory");
  auto folder = karvo::read_file(dir->path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Is a directory");
}

}  // namespace
