/*
 * Runs describe() and find() over the known formats and two unknown names, to pin what the table
 * says and what is assumed of a name outside it.
 */
#include "karvo-core/formats/formats.h"

#include <gtest/gtest.h>

namespace karvo_core::formats {
namespace {

TEST(Describe, KnownFormatsByExactNameAndUnknownOnesAsOneFile) {
  const struct {
    const char* name;
    const char* extension;
    Files files;
    bool workbook;
  } cases[] = {
      {"csv", "csv", Files::OnePerResultSet, false},
      {"fixed_width", "txt", Files::OnePerResultSet, false},
      {"delimited", "txt", Files::OnePerResultSet, false},
      {"parquet", "parquet", Files::OnePerResultSet, false},
      {"xlsx", "xlsx", Files::AllInOne, true},
      // Names are exact: another spelling is a plugin the host doesn't know.
      {"XLSX", "XLSX", Files::AllInOne, false},
      {"record", "record", Files::AllInOne, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Format format = describe(c.name);
    EXPECT_EQ(format.name, c.name);
    // For an unknown name the extension is the name itself, with its case kept: "XLSX" gives
    // "XLSX".
    EXPECT_EQ(format.extension, c.extension);
    EXPECT_EQ(format.files, c.files);
    EXPECT_EQ(format.excel_workbook, c.workbook);
    // The workbook column serves here too, since among these formats only xlsx takes a template.
    EXPECT_EQ(format.takes_template, c.workbook);
    // describe() answers for unknown names as well, so only find() shows that these two aren't in
    // the table.
    EXPECT_EQ(find(c.name).has_value(), std::string_view(c.name) != "XLSX" && std::string_view(c.name) != "record");
  }
  // An output without a format relies on the default being a known one.
  EXPECT_TRUE(find(kDefaultFormat));
}

}  // namespace
}  // namespace karvo_core::formats
