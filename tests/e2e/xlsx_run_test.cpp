// A `karvo run` with an XLSX output against the sample database: several
// result sets at anchors, formats, a row formula, totals, a continuation
// sheet and values Excel can't hold, read back by openpyxl and opened by
// LibreOffice.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/sample.h"

namespace {

using karvo::test::Outcome;
using karvo::test::SampleProject;
using nlohmann::json;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

json read_workbook(const std::filesystem::path& file) {
  const auto output = karvo::test::run_command(fmt::format(
      "/usr/bin/python3 '{}' '{}'", (karvo::test::source_dir() / "tests/formats/read_xlsx.py").string(), file.string()));
  // Reports without stopping, because this function returns a value. A failed read gives an empty
  // array, and the callers' ASSERT on three sheets then ends the test before any sheet is indexed.
  EXPECT_EQ(output.status, 0) << output.out;
  return output.status == 0 ? json::parse(output.out) : json::array();
}

// The numbers below fix where cells land. Regions starts at C3: header in row 3, three regions in
// rows 4 to 6, totals in row 7. Orders holds four rows per sheet: header in row 1, data in rows 2
// to 5, totals in row 6. The two remaining orders go to a second sheet, in rows 2 and 3, with
// totals in row 4.
constexpr const char* kReport = R"(name: book
queries:
  - query: book_regions
    tab_name: Regions
    anchor: C3
    columns:
      revenue: {format: "#,##0.00", total: sum}
  - query: book_orders
    tab_name: Orders
    header: true
    columns:
      doubled: {formula: "={amount}*2", total: "=SUM({doubled:*})/2"}
output:
  format: xlsx
  max_rows_per_sheet: 4
  totals_label: All
  columns:
    amount: {format: "0.00", total: max}
  destination:
    profile: local
    path: out/book.xlsx
)";

TEST(XlsxRun, WritesAWorkbookThatReadersOpenAsWritten) {
  KARVO_REQUIRE_SAMPLE();
  const SampleProject project;
  project.write("reports/book/book.yml", kReport);
  // `big` has 17 digits and `long_ago` lies before March 1900, so both columns must fall back to
  // text. The group by leaves three rows, which is the count of 3 in both messages below.
  project.write("reports/book/book_regions.sql",
                "select region, count(*) as orders, sum(amount)::numeric(14, 2) as revenue, 12345678901234567 as big,\n"
                "       date '1899-12-31' as long_ago\n"
                "from orders where id <= 30 group by region order by region\n");
  // `doubled` is selected as a plain 0 to give the column a place; the report's formula then
  // replaces the value in each row.
  project.write("reports/book/book_orders.sql",
                "select id, customer, amount, 0::numeric as doubled, ordered_at\n"
                "from orders where id <= 6 order by id\n");
  const Outcome outcome = project.karvo("run book");
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  const std::string shown = outcome.out + outcome.err;
  EXPECT_TRUE(contains(shown, "xlsx format: column `big`: 3 value(s) have more than Excel's 15 significant digits and "
                              "were written as text, keeping every digit"))
      << shown;
  EXPECT_TRUE(contains(shown, "xlsx format: column `long_ago`: 3 date(s) before 1900-03-01 or after 9999-12-31, "
                              "which Excel can't show as dates, were written as ISO text"))
      << shown;
  ASSERT_TRUE(project.exists("out/book.xlsx"));
  const json book = read_workbook(project.root() / "out/book.xlsx");
  // Fatal, because the lines below index all three sheets.
  ASSERT_EQ(book.size(), 3u);
  EXPECT_EQ(book[0]["name"], "Regions");
  EXPECT_EQ(book[1]["name"], "Orders");
  EXPECT_EQ(book[2]["name"], "Orders (2)");
  const json& regions = book[0]["cells"];
  EXPECT_EQ(regions["C3"], json::parse(R"({"v": "region", "t": "s", "f": "General", "bold": true})"));
  // Five columns from C on put revenue in E, and row 4 is the first region.
  EXPECT_EQ(regions["E4"], json::parse(R"({"v": 2466.45, "t": "n", "f": "#,##0.00"})"));
  EXPECT_EQ(regions["F4"]["v"], "12345678901234567");
  EXPECT_EQ(regions["G4"]["v"], "1899-12-31");
  EXPECT_EQ(regions["C7"]["v"], "All");
  // The total is a formula with its result stored beside it. The range E4:E6 covers the data rows
  // without the header.
  EXPECT_EQ(regions["E7"], json::parse(R"j({"v": "=SUM(E4:E6)", "t": "f", "f": "#,##0.00", "bold": true,
                                           "top": "thin", "cached": "7509.65"})j"));
  // Four orders per sheet, each sheet with its own header and totals.
  const json& orders = book[1]["cells"];
  // {amount} turns into its column and the current row, so row 2 reads C2.
  EXPECT_EQ(orders["D2"]["v"], "=C2*2");
  EXPECT_EQ(orders["C6"]["v"], "=MAX(C2:C5)");
  EXPECT_EQ(orders["C6"]["cached"], "158.04");
  // {doubled:*} turns into the data range of this sheet alone, D2:D5.
  EXPECT_EQ(orders["D6"]["v"], "=SUM(D2:D5)/2");
  EXPECT_EQ(orders["E2"], json::parse(R"({"v": "2026-03-14T00:00:00", "t": "d", "f": "yyyy-mm-dd"})"));
  const json& rest = book[2]["cells"];
  EXPECT_EQ(rest["A1"]["v"], "id");
  // Ids 5 and 6 are what is left for the second sheet, so row 3 holds the last order.
  EXPECT_EQ(rest["A3"]["v"], 6);
  EXPECT_EQ(rest["A4"]["v"], "All");
  EXPECT_EQ(rest["C4"]["v"], "=MAX(C2:C3)");
  EXPECT_FALSE(rest.contains("A5"));

  // LibreOffice opens the delivered workbook as it is.
  const auto profile = karvo::TempDir::create();
  // HOME and the user installation both point into a temp folder, so the conversion neither uses
  // nor changes the profile of the person running the tests.
  const auto converted = karvo::test::run_command(fmt::format(
      "HOME='{0}' soffice -env:UserInstallation=file://{0} --headless --norestore --convert-to xlsx --outdir '{0}/out' "
      "'{1}' 2>&1",
      profile->path().string(), (project.root() / "out/book.xlsx").string()));
  ASSERT_EQ(converted.status, 0) << converted.out;
  const json reopened = read_workbook(profile->path() / "out/book.xlsx");
  ASSERT_EQ(reopened.size(), 3u);
  for (size_t sheet = 0; sheet < 3; ++sheet) EXPECT_EQ(reopened[sheet]["name"], book[sheet]["name"]);
  // One number from the first sheet and one from the continuation sheet show that values survive
  // the conversion, not just sheet names.
  EXPECT_EQ(reopened[0]["cells"]["E4"]["v"], 2466.45);
  EXPECT_EQ(reopened[2]["cells"]["C3"]["v"], 232.06);
}

}  // namespace
