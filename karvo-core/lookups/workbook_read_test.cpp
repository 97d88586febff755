// Spreadsheet lookups against workbooks that python3-openpyxl and
// python3-xlwt write at test time, so the reader meets files it didn't make.
#include <gtest/gtest.h>

#include <fstream>

#include "karvo-base/temp_dir.h"
#include "karvo-core/lookups/lookups.h"
#include "tests/support/paths.h"

namespace karvo_core::lookups {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

// Both books get the same Data rows, so one expected table serves for both. The rows hold the
// awkward cases on purpose: a blank and a missing header at the end, a row whose sole value lies
// under the missing header, a name with spaces around it, and a last row with just an id. The xls
// loop skips None, so those cells are never written. Cover comes first in each book, so a test
// that wants Data has to name it.
constexpr const char* kMakeWorkbooks = R"PY(
import datetime, sys
import openpyxl, xlwt

folder = sys.argv[1]
rows = [
    ["id", "name", "qty", "price", "active", "day", " ", None],
    [1, "  Ann ", 3.0, 2.5, True, datetime.datetime(2024, 3, 1), None, None],
    [None, None, None, None, None, None, None, "beyond the names"],
    [2, "Bob", 4, 1e-7, False, datetime.datetime(1999, 12, 31), None, None],
    [3, None, None, None, None, None, None, None],
]

book = openpyxl.Workbook()
first = book.active
first.title = "Cover"
first["B2"] = "not the data"
data = book.create_sheet("Data")
for row in rows:
    data.append(row)
stamps = book.create_sheet("Stamps")
stamps.append(["at", "err"])
stamps.append([datetime.datetime(2024, 3, 1, 13, 45, 30, 900000), "x"])
stamps.append([None, "#DIV/0!"])
book.create_sheet("Empty")
moved = book.create_sheet("Moved")
moved["C3"] = "code"
moved["C4"] = "a"
book.save(folder + "/book.xlsx")

xls = xlwt.Workbook()
xls.add_sheet("Cover").write(1, 1, "not the data")
sheet = xls.add_sheet("Data")
date_style = xlwt.easyxf(num_format_str="yyyy-mm-dd")
for r, row in enumerate(rows):
    for c, value in enumerate(row):
        if value is None:
            continue
        if isinstance(value, datetime.datetime):
            sheet.write(r, c, value, date_style)
        else:
            sheet.write(r, c, value)
xls.save(folder + "/book.xls")
)PY";

// SetUp runs before each test, so every test has its own folder with freshly written books and may
// add files to it without disturbing the others.
class WorkbookLookup : public ::testing::Test {
 protected:
  void SetUp() override {
    auto dir = karvo::TempDir::create();
    ASSERT_TRUE(dir);
    dir_.emplace(std::move(*dir));
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // script before Python runs it.
    std::ofstream(dir_->path() / "make.py") << kMakeWorkbooks;
    const auto made =
        karvo::test::run_command("/usr/bin/python3 " + (dir_->path() / "make.py").string() + " " +
                                 dir_->path().string() + " 2>&1");
    // The command sends stderr to stdout, so a Python traceback, such as one for a missing module,
    // shows up in this message.
    ASSERT_EQ(made.status, 0) << made.out;
  }

  // Reads through the public read function, so column types and name checks apply as well as the
  // workbook code. Passing no sheet leaves the choice to the reader.
  karvo::Result<Table> read_book(const std::string& file, std::optional<std::string> sheet,
                                 std::map<std::string, ColType> columns = {}) const {
    return read(dir_->path(),
                Lookup{"book", file, std::move(sheet), {}, std::move(columns), LoadMode::Auto});
  }

  // Optional because the folder doesn't exist until SetUp has created it.
  std::optional<karvo::TempDir> dir_;
};

// The id column is left out of the types, so its numbers come back as the text 1, 2 and 3. The
// quantity written as 3.0 has to pass as the integer 3, and 1e-7 has to come back as the same
// double.
TEST_F(WorkbookLookup, BothFormatsReadTheSameTable) {
  const std::map<std::string, ColType> types = {{"qty", ColType::Integer},
                                                {"price", ColType::Number},
                                                {"active", ColType::Boolean},
                                                {"day", ColType::Date}};
  // Three rows are expected from four data rows. The last keeps its id and has nulls for the cells
  // that were never written, while the spaces around Ann survive because data cells aren't
  // trimmed.
  const std::vector<std::vector<Cell>> expected = {
      {std::string("1"), std::string("  Ann "), std::int64_t{3}, 2.5, true,
       year_month_day{year(2024), month(3), day(1)}},
      {std::string("2"), std::string("Bob"), std::int64_t{4}, 1e-7, false,
       year_month_day{year(1999), month(12), day(31)}},
      {std::string("3"), Null{}, Null{}, Null{}, Null{}, Null{}},
  };
  for (const char* file : {"book.xlsx", "book.xls"}) {
    SCOPED_TRACE(file);
    auto table = read_book(file, "Data", types);
    ASSERT_TRUE(table) << table.error();
    // Trailing blank header cells are dropped; the row with values only beyond the names is
    // skipped.
    EXPECT_EQ(table->columns,
              (std::vector<std::string>{"id", "name", "qty", "price", "active", "day"}));
    EXPECT_EQ(table->rows, expected);
  }
}

TEST_F(WorkbookLookup, CellTextsAndSheetChoice) {
  auto stamps = read_book("book.xlsx", "Stamps");
  // The error cell fails the whole read. Its label counts sheet rows from 1 with the header
  // included, so the second data row is row 3.
  ASSERT_FALSE(stamps);
  EXPECT_EQ(stamps.error(), "row 3: cell error Div0");

  // Without a sheet the first one is read, whatever its name.
  EXPECT_EQ(read_book("book.xlsx", std::nullopt).error(),
            "column `not the data`: names must be letters, digits and `_`, not starting with a "
            "digit, so SQL can use "
            "them unquoted");
  // The table on this sheet starts at C3, so the blank rows and columns before it must not become
  // names or rows.
  auto moved = read_book("book.xlsx", "Moved");
  ASSERT_TRUE(moved) << moved.error();
  EXPECT_EQ(moved->columns, std::vector<std::string>{"code"});
  EXPECT_EQ(moved->rows, (std::vector<std::vector<Cell>>{{std::string("a")}}));

  // A sheet without cells is an empty table, not an error.
  auto empty = read_book("book.xlsx", "Empty");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->columns.empty());

  // A fraction isn't rounded to fit an integer column: 2.5 is refused, and the message names the
  // row, the column and the text.
  auto qty_as_int = read_book("book.xls", "Data", {{"price", ColType::Integer}});
  ASSERT_FALSE(qty_as_int);
  EXPECT_EQ(qty_as_int.error(), "row 2, column `price`: `2.5` isn't an integer");
}

// The 900000 microseconds are dropped, not rounded up, so the time stays 13:45:30 and doesn't
// become 13:45:31. A datetime at midnight loses its time and reads as a plain date.
TEST_F(WorkbookLookup, DateTimesKeepWholeSeconds) {
  std::ofstream(dir_->path() / "one.py") << R"PY(
import datetime, sys, openpyxl
book = openpyxl.Workbook()
book.active.append(["at"])
book.active.append([datetime.datetime(2024, 3, 1, 13, 45, 30, 900000)])
book.active.append([datetime.datetime(2024, 3, 2)])
book.save(sys.argv[1])
)PY";
  const auto made =
      karvo::test::run_command("/usr/bin/python3 " + (dir_->path() / "one.py").string() + " " +
                               (dir_->path() / "one.xlsx").string() + " 2>&1");
  ASSERT_EQ(made.status, 0) << made.out;
  auto table = read_book("one.xlsx", std::nullopt);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->rows, (std::vector<std::vector<Cell>>{{std::string("2024-03-01 13:45:30")},
                                                         {std::string("2024-03-02")}}));
}

// Sheet names match by exact case, so data doesn't find Data, and the message lists the sheets in
// book order. The fake files are CSV text under workbook extensions; they show that content which
// doesn't fit the extension is an error.
TEST_F(WorkbookLookup, BadWorkbooksAndSheets) {
  std::ofstream(dir_->path() / "fake.xlsx") << "id,name\n1,a\n";
  std::ofstream(dir_->path() / "fake.xls") << "id,name\n1,a\n";
  const struct {
    const char* name;
    const char* file;
    std::optional<std::string> sheet;
    std::string error;
  } cases[] = {
      {"missing sheet", "book.xlsx", "data",
       "no sheet `data` (sheets: Cover, Data, Stamps, Empty, Moved)"},
      {"missing xls sheet", "book.xls", "Nope", "no sheet `Nope` (sheets: Cover, Data)"},
      {"not a zip", "fake.xlsx", std::nullopt,
       "cannot open `{dir}/fake.xlsx` as an XLSX workbook: Not a zip archive"},
      {"not an xls", "fake.xls", std::nullopt,
       "cannot open `{dir}/fake.xls` as an XLS workbook: not an XLS workbook"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = read_book(c.file, c.sheet);
    ASSERT_FALSE(table);
    // The temporary folder's path is known only at run time, so the table holds {dir} and its five
    // characters are replaced here.
    std::string expected = c.error;
    if (auto at = expected.find("{dir}"); at != std::string::npos)
      expected.replace(at, 5, dir_->path().string());
    EXPECT_EQ(table.error(), expected);
  }
}

}  // namespace
}  // namespace karvo_core::lookups
