// A report whose output fills a template workbook, run by the built `karvo`
// program against the loopback PostgreSQL: the product list fills a block
// under a styled header with a totals row, a summary sheet gets a rendered
// value and a single-cell count, and openpyxl reads the delivered workbook.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "tests/e2e/sample.h"

namespace karvo::test {
namespace {

using Json = nlohmann::json;

constexpr const char* kReport = R"(name: product_book
queries: [product_list, product_count]
output:
  format: xlsx
  template:
    file: book.xlsx
    bindings:
      - {sheet: Data, query: product_list, anchor: A5}
      - {sheet: Summary, cell: B2, value: "{{ var('company') }} products"}
      - {sheet: Summary, cell: B3, query: product_count, column: n}
  destination:
    profile: local
    path: out/product_book.xlsx
)";

Json sheet_cells(const Json& book, const std::string& name) {
  for (const Json& sheet : book["sheets"]) {
    if (sheet["name"] == name) return sheet["cells"];
  }
  return Json::object();
}

TEST(TemplateRun, FillsTheTemplateFromPostgres) {
  KARVO_REQUIRE_SAMPLE();
  const SampleProject project;
  // The sample's plugins in a folder of this test's own.
  const auto plugins = karvo::TempDir::create();
  karvo::test::link_sample_plugins(plugins->path());
  std::filesystem::create_directories(project.root() / "templates");
  const auto made = run_command(fmt::format("/usr/bin/python3 '{}' report '{}'",
                                            (source_dir() / "tests/formats/make_template.py").string(),
                                            (project.root() / "templates/book.xlsx").string()));
  ASSERT_EQ(made.status, 0) << made.out;
  project.write("reports/finance/product_book.yml", kReport);
  project.write("reports/finance/product_list.sql", "select name, 1 as qty, unit_price as amount from products order by sku\n");
  project.write("reports/finance/product_count.sql", "select count(*) as n from products\n");

  const Outcome outcome = project.karvo("run product_book", "KARVO_PLUGINS_DIR=" + plugins->path().string());
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  const auto read = run_command(fmt::format("/usr/bin/python3 '{}' '{}'",
                                            (source_dir() / "tests/formats/read_template.py").string(),
                                            (project.root() / "out/product_book.xlsx").string()));
  ASSERT_EQ(read.status, 0) << read.out;
  const Json book = Json::parse(read.out);
  const Json data = sheet_cells(book, "Data");
  EXPECT_EQ(data["A5"]["v"], "name");
  EXPECT_EQ(data["A6"]["v"], "Desk lamp");
  EXPECT_EQ(data["A9"]["v"], "Monitor arm \"pro\"");
  EXPECT_EQ(data["C9"], Json::parse(R"({"v": 79.99, "t": "n", "f": "#,##0.00"})"));
  EXPECT_EQ(data["C10"]["v"], "=SUM(C6:C9)");
  const Json summary = sheet_cells(book, "Summary");
  EXPECT_EQ(summary["A1"]["v"], "=Data!C10");
  EXPECT_EQ(summary["B1"]["v"], "=SUM(Data!C6:C9)");
  EXPECT_EQ(summary["B2"]["v"], "Acme Trading products");
  EXPECT_EQ(summary["B3"]["v"], 4);
}

}  // namespace
}  // namespace karvo::test
