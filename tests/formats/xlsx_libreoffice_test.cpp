#include <fmt/format.h>

#include <algorithm>
#include <fstream>

#include "tests/formats/xlsx_fixture.h"
#include "tests/support/paths.h"

namespace karvo::test {
namespace {

using karvo_arrow::DataType;
using karvo_arrow::TimeUnit;

// LibreOffice opens the workbook, recalculates it and saves it again as
// XLSX; openpyxl reads that copy. A strict reader that had to repair the
// file, or that computes other values than the cached ones, fails here.
class LibreOfficeTest : public XlsxTest {
 protected:
  Json reopened(const std::string& file) { return read(libreoffice_copy(file)); }
};

TEST_F(LibreOfficeTest, OpensAndRecalculatesToTheCachedValues) {
  const auto rows = batch({
      {"item", texts({"a", "_x0041_", "=1+1", "tab\there"})},
      {"price", floats({1.5, 2.25, 1e21, std::nullopt})},
      {"qty", ints({2, 4, 9007199254740993, -1})},
      {"line", floats({0, 0, 0, 0})},
      {"day", ints({19723, -25509, 19724, 0}, DataType::date32())},
      {"at", ints({1704067200000000, 0, 86400000000, 1}, DataType::timestamp(TimeUnit::Microsecond))},
      {"ok", bools({true, false, std::nullopt, true})},
  });
  const std::string options = R"({"max_rows_per_sheet": 3, "columns": {"price": {"format": "#,##0.00"},
      "line": {"formula": "={price}*2", "total": "=SUM({line:*})/2"}}})";
  const auto sales = meta("Sales", "B3", std::nullopt,
                           R"({"price": {"total": "sum"}, "qty": {"total": "count"}, "day": {"total": "min"},
                               "at": {"total": "max"}})");
  const Outcome outcome = write(options, {{sales, {rows}}, {meta("Plain", "C2", false), {rows.slice(0, 2)}}});
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const Json ours = read();
  const Json theirs = reopened("book.xlsx");
  ASSERT_EQ(theirs.size(), ours.size());
  for (size_t sheet = 0; sheet < ours.size(); ++sheet) {
    SCOPED_TRACE(ours[sheet]["name"].get<std::string>());
    EXPECT_EQ(theirs[sheet]["name"], ours[sheet]["name"]);
    const Json& their_cells = theirs[sheet]["cells"];
    for (const auto& [cell, our] : ours[sheet]["cells"].items()) {
      SCOPED_TRACE(cell);
      ASSERT_TRUE(their_cells.contains(cell));
      const Json& their = their_cells[cell];
      EXPECT_EQ(their.value("bold", false), our.value("bold", false));
      EXPECT_EQ(their.value("top", ""), our.value("top", ""));
      // LibreOffice escapes the separators of the number formats it saves.
      std::string format = their["f"];
      format.erase(std::remove(format.begin(), format.end(), '\\'), format.end());
      EXPECT_EQ(format, our["f"]);
      if (our["t"] == "b") {
        EXPECT_EQ(their["cached"], our["v"]);  // saved back as =TRUE() or =FALSE()
      } else {
        EXPECT_EQ(their["v"], our["v"]);
      }
    }
  }
  // The totals as LibreOffice computes them, and as the workbook had cached them.
  const struct {
    size_t sheet;
    const char* cell;
    Json computed;
    const char* cached;
  } totals[] = {
      {0, "C7", 1e21, "1000000000000000000000"},
      {0, "D7", 3, "3"},
      {0, "F7", "2024-01-01T00:00:00", "45292"},
      {0, "G7", "2024-01-01T00:00:00", "45292"},
      {1, "C5", 0, "0"},
      {1, "D5", 1, "1"},
      {1, "F5", "1970-01-01T00:00:00", "25569"},
      {0, "E7", 1e21, nullptr},
      {2, "F4", 3.75, nullptr},
      {0, "E4", 3, "0"},  // a row formula caches its column's own value
  };
  for (const auto& total : totals) {
    SCOPED_TRACE(total.cell);
    EXPECT_EQ(theirs[total.sheet]["cells"][total.cell]["cached"], total.computed);
    const Json& cached = ours[total.sheet]["cells"][total.cell]["cached"];
    EXPECT_EQ(cached, total.cached == nullptr ? Json() : Json(total.cached));
  }
}

}  // namespace
}  // namespace karvo::test
