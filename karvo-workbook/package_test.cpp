/*
 * Writes a package to a temporary folder and reads it back, checking part order, replaced bytes
 * and the cap on the total size.
 */
#include "karvo-workbook/package.h"

#include <gtest/gtest.h>

#include "karvo-base/temp_dir.h"

namespace karvo_workbook {
namespace {

TEST(Package, SavesPartsInOrderAndCapsTheWhole) {
  auto folder = karvo::TempDir::create();
  ASSERT_TRUE(folder);
  Package made;
  made.put("b.xml", "<b/>");
  made.put("a/", "");
  made.put("a/c.xml", std::string(1000, 'c'));
  // Replaces the bytes in place, so b.xml keeps its first position.
  made.put("b.xml", "<b>again</b>");
  const auto file = folder->path() / "book.xlsx";
  ASSERT_TRUE(made.save(file));

  auto read = Package::read(file);
  ASSERT_TRUE(read) << read.error();
  std::vector<std::string> names;
  for (const PackagePart& part : read->parts()) names.push_back(part.name);
  EXPECT_EQ(names, (std::vector<std::string>{"b.xml", "a/", "a/c.xml"}));
  EXPECT_EQ(read->find("b.xml")->bytes, "<b>again</b>");

  // The parts hold 12 + 1000 bytes, so only their sum breaks the cap.
  auto capped = Package::read(file, 1000);
  ASSERT_FALSE(capped);
  EXPECT_EQ(capped.error(), "the workbook is larger than 1000 bytes uncompressed");
}

}  // namespace
}  // namespace karvo_workbook
