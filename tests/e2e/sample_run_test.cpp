// The sample project as a user drives it: validate, compile, ls, run in its
// several shapes, and the files it writes compared with checked files.
#include <gtest/gtest.h>

#include <sstream>

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "tests/e2e/sample.h"

namespace {

using karvo::test::expected;
using karvo::test::Outcome;
using karvo::test::SampleProject;
using karvo::test::SampleServices;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// In sorted order, since it is compared with files(), which sorts. Six files come from seven
// Bindings because top_customers has no destination.
const std::vector<std::string> kDelivered = {"out/archive/orders.parquet", "out/finance/revenue_amer.csv",
                                             "out/finance/revenue_emea.csv", "out/operations/daily_orders.txt",
                                             "out/operations/products.txt", "out/sales/sales.xlsx"};

// A workbook as openpyxl reads it (its zip carries the time it was written):
// one line per sheet and per cell, so a difference names its cell.
std::string workbook_cells(const SampleProject& project, const std::string& file) {
  const auto output = karvo::test::run_command("/usr/bin/python3 '" +
                                               (karvo::test::source_dir() / "tests/formats/read_xlsx.py").string() +
                                               "' '" + (project.root() / file).string() + "'");
  // EXPECT, not ASSERT: a fatal assertion returns without a value and so can't be used in a
  // function that returns a string.
  EXPECT_EQ(output.status, 0) << output.out;
  std::string lines;
  for (const auto& sheet : nlohmann::json::parse(output.out, nullptr, false)) {
    // The keys sort as text, so A10 comes before A2, and the .cells files have to follow that
    // order.
    lines += "sheet " + sheet["name"].get<std::string>() + "\n";
    // nlohmann::json keeps keys sorted, so the cells come in the fixture's order.
    for (const auto& [cell, value] : sheet["cells"].items()) lines += cell + " " + value.dump() + "\n";
  }
  return lines;
}

// Text outputs match their checked files byte for byte, workbooks cell by
// cell; the Parquet file is read back by DuckDB (npm) and compared with the
// orders table, value by value.
void expect_delivered(const SampleProject& project, const std::string& file) {
  // The checked file of a workbook is its cell listing: out/sales/sales.xlsx is compared with
  // expected/out/sales/sales.xlsx.cells.
  if (file.ends_with(".xlsx")) {
    EXPECT_EQ(workbook_cells(project, file), expected(file + ".cells")) << file;
    return;
  }
  if (!file.ends_with(".parquet")) {
    EXPECT_EQ(project.read(file), expected(file)) << file;
    return;
  }
  const auto read = karvo::test::run_command(fmt::format("KARVO_NODE_MODULES='{}' node '{}' duckdb '{}'",
                                                         KARVO_NODE_MODULES, KARVO_PARQUET_ORACLE,
                                                         (project.root() / file).string()));
  // A fatal assertion in this helper leaves the helper alone. The calling loop goes on with its
  // next file, and the test still counts as failed.
  ASSERT_EQ(read.status, 0) << "the DuckDB oracle failed; run scripts/install-deps";
  const auto seen = nlohmann::json::parse(read.out);
  // Compares the whole array, so a column that is renamed, moved or stored with another type fails
  // here, before any value is looked at.
  EXPECT_EQ(seen["columns"], nlohmann::json::parse(R"j([{"name":"order_id","type":"INTEGER"},
      {"name":"region","type":"VARCHAR"},{"name":"customer","type":"VARCHAR"},
      {"name":"amount","type":"DECIMAL(12,2)"},{"name":"ordered_at","type":"DATE"}])j"));
  // Subtracting two dates gives a whole number of days in PostgreSQL, which matches the oracle's
  // form for a DATE: 1970-01-02 is 1 and 2026-06-15 is 20619. The order by is needed because the
  // rows are compared as one text.
  const auto table = SampleServices::get()->psql(
      "select id, region, customer, amount, ordered_at - date '1970-01-01' from orders order by id");
  ASSERT_EQ(table.status, 0) << table.out;
  std::string rows;
  for (const auto& row : seen["rows"]) {
    // Rebuilds psql's unaligned output: the values "7" and "AMER" become `7|AMER` and a line feed.
    // Each value must arrive as a JSON string, since get<std::string>() throws on a number or
    // null.
    for (size_t c = 0; c < row.size(); ++c) rows += (c > 0 ? "|" : "") + row[c].get<std::string>();
    rows += "\n";
  }
  EXPECT_EQ(rows, table.out);
}

TEST(SampleRun, EveryBindingWritesTheExpectedFiles) {
  KARVO_REQUIRE_SAMPLE();
  const SampleProject project;
  const Outcome outcome = project.karvo("run --set all");
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // Seven is five reports with one Binding each plus revenue_by_region with its two Sets, emea and
  // americas.
  EXPECT_TRUE(contains(outcome.out, "   Running  7 Bindings\n")) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, " \u00b7 7 succeeded, 0 failed\n")) << outcome.out;
  // Compares the full list, so an unexpected extra file fails as well as a missing one.
  EXPECT_EQ(project.files("out"), kDelivered);
  for (const std::string& file : kDelivered) expect_delivered(project, file);
  // The unmanaged report stays in the target folder.
  EXPECT_EQ(project.read("target/run/top_customers/default/top_customers.csv"), expected("top_customers.csv"));

  // parse() throws on malformed text here, which fails the test, so the check below has just the
  // top-level type left to prove.
  const auto manifest = nlohmann::json::parse(project.read("target/manifest.json"));
  EXPECT_TRUE(manifest.is_object());
  for (const char* binding : {"daily_orders/default", "orders_archive/default", "products/default",
                              "revenue_by_region/emea", "revenue_by_region/americas", "sales_workbook/default",
                              "top_customers/default"}) {
    // Each Binding keeps its results in target/run/<report>/<Set>, with `default` standing in for
    // the Set where a report has none.
    const auto results = nlohmann::json::parse(project.read(std::string("target/run/") + binding + "/run_results.json"));
    // The date comes from KARVO_RUN_DATE in the shared environment. A run that took the clock's
    // day instead would fail here.
    EXPECT_EQ(results["run_date"], karvo::test::kSampleRunDate) << binding;
  }
}

TEST(SampleRun, SelectorsAndSetsPickTheirBindingsOnly) {
  KARVO_REQUIRE_SAMPLE();
  struct Case {
    std::string arguments;
    std::vector<std::string> delivered;
  };
  // The delivered lists are sorted whatever the order of the arguments: `run products
  // daily_orders` still lists daily_orders.txt first.
  const std::vector<Case> cases = {
      {"run operations", {"out/operations/daily_orders.txt", "out/operations/products.txt"}},
      {"run -s tag:finance --set americas", {"out/finance/revenue_amer.csv"}},
      // Without --set, a report with several Sets runs its default_set.
      {"run revenue_by_region", {"out/finance/revenue_emea.csv"}},
      {"run products daily_orders", {"out/operations/daily_orders.txt", "out/operations/products.txt"}},
      {"run orders_archive", {"out/archive/orders.parquet"}},
  };
  for (const Case& c : cases) {
    // A new copy for each case, because files left in `out` by an earlier case would show up in
    // the next list.
    const SampleProject project;
    const Outcome outcome = project.karvo(c.arguments);
    EXPECT_EQ(outcome.status, 0) << c.arguments << "\n" << outcome.out << outcome.err;
    EXPECT_EQ(project.files("out"), c.delivered) << c.arguments;
    // Walks the files found, not the ones expected. A missing file is caught by the list
    // comparison above, and this loop then checks the contents of what is there.
    for (const std::string& file : project.files("out")) expect_delivered(project, file);
  }
}

TEST(SampleRun, AnAdHocSetTakesItsVariablesFromTheCommandLine) {
  KARVO_REQUIRE_SAMPLE();
  const SampleProject project;
  // The Set apac isn't among those that `--set all` ran, so its region has to come from --var. The
  // file is revenue_apac.csv, in line with the Set americas, whose region AMER gives
  // revenue_amer.csv.
  const Outcome outcome = project.karvo("run revenue_by_region --set apac --var region=APAC");
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // The row covers May because the report's period is the month before the run date, 2026-06-15.
  // The literal stands in for a checked file, CRLF line ends included.
  EXPECT_EQ(project.read("out/finance/revenue_apac.csv"),
            "region,manager,month,orders,revenue,currency\r\nAsia Pacific,Mei Lin,2026-05-01,64,15622.88,EUR\r\n");
}

TEST(SampleRun, DryRunRendersTheSqlAndRunsNothing) {
  KARVO_REQUIRE_SAMPLE();
  const SampleProject project;
  const Outcome outcome = project.karvo("run --set all --dry-run");
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // Both folders have to stay empty: `out` shows that nothing was delivered, target/run that no
  // Binding ran. The compiled SQL is still written, and the checks below read it.
  EXPECT_TRUE(project.files("out").empty());
  EXPECT_TRUE(project.files("target/run").empty()) << ::testing::PrintToString(project.files("target/run"));
  const std::string sql = project.read("target/compiled/revenue_by_region/americas/revenue_by_region.sql");
  // The period of the run date, the Set's and the folder's variables, the macro
  // called directly and through dispatch, and the lookup inlined as rows.
  EXPECT_TRUE(contains(sql, "between '2026-05-01' and '2026-05-31'")) << sql;
  // The Set americas turns into the region code AMER, the same value that names its output file.
  EXPECT_TRUE(contains(sql, "where o.region = 'AMER'")) << sql;
  EXPECT_TRUE(contains(sql, "'EUR' as currency")) << sql;
  EXPECT_TRUE(contains(sql, "round(sum(o.amount)::numeric, 2) as revenue")) << sql;
  EXPECT_TRUE(contains(sql, "date_trunc('month', o.ordered_at)::date as month")) << sql;
  // The quote in O'Neill is joined in as chr(39), so no quote character stands inside a SQL
  // literal. The database puts the three pieces together as Tom O'Neill.
  EXPECT_TRUE(contains(sql, "('AMER', 'Americas', ('Tom O' || chr(39) || 'Neill'))")) << sql;
}

TEST(SampleRun, PreviewLimitsRowsAndDeliversNothing) {
  KARVO_REQUIRE_SAMPLE();
  const SampleProject project;
  const Outcome outcome = project.karvo("run products --preview 2");
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  // The preview is kept under target/run, where the test reads it, and the output tells the user
  // that it went no further.
  EXPECT_TRUE(contains(outcome.out, "not delivered")) << outcome.out;
  EXPECT_TRUE(project.files("out").empty());
  // Two of the four products, in sku order and in the same delimited form with header that a full
  // run writes.
  EXPECT_EQ(project.read("target/run/products/default/products.txt"),
            "sku|name|unit_price\r\nA-100|Desk lamp|24.90\r\nA-200|Office chair|189.00\r\n");
}

TEST(SampleCommands, ValidateCompileAndLsDescribeTheProject) {
  KARVO_REQUIRE_SAMPLE();
  const SampleProject project;
  const Outcome validated = project.karvo("validate");
  EXPECT_EQ(validated.status, 0) << validated.out << validated.err;
  // Searches both streams together, so the test doesn't fix which one carries the summary.
  EXPECT_TRUE(contains(validated.out + validated.err, "0 errors")) << validated.out << validated.err;

  const Outcome compiled = project.karvo("compile");
  EXPECT_EQ(compiled.status, 0) << compiled.out << compiled.err;
  // Eight files for seven Bindings: sales_workbook has two queries, order_lines and
  // region_summary, and each query gets a file of its own.
  EXPECT_EQ(project.files("target/compiled"),
            (std::vector<std::string>{"target/compiled/daily_orders/default/daily_orders.sql",
                                      "target/compiled/orders_archive/default/orders_archive.sql",
                                      "target/compiled/products/default/products.sql",
                                      "target/compiled/revenue_by_region/americas/revenue_by_region.sql",
                                      "target/compiled/revenue_by_region/emea/revenue_by_region.sql",
                                      "target/compiled/sales_workbook/default/order_lines.sql",
                                      "target/compiled/sales_workbook/default/region_summary.sql",
                                      "target/compiled/top_customers/default/top_customers.sql"}));
  EXPECT_TRUE(project.files("out").empty());

  const Outcome listed = project.karvo("ls");
  EXPECT_EQ(listed.status, 0) << listed.out << listed.err;
  // Each row is searched as a substring, column padding included, so a change of column widths
  // fails here. A `-` in the second column marks a report without Sets, in the last one a report
  // without a destination. The revenue_by_region row stops after its format and leaves the
  // destination unchecked.
  for (const char* row : {"daily_orders       -         fixed_width  local:out/operations/daily_orders.txt",
                          "orders_archive     -         parquet      local:out/archive/orders.parquet",
                          "products           -         delimited    local:out/operations/products.txt",
                          "revenue_by_region  americas  csv",
                          "sales_workbook     -         xlsx         local:out/sales/sales.xlsx",
                          "top_customers      -         csv          -"}) {
    EXPECT_TRUE(contains(listed.out, row)) << row << "\n" << listed.out;
  }
}

TEST(SampleRun, JsonLogIsOneEventPerLine) {
  KARVO_REQUIRE_SAMPLE();
  const SampleProject project;
  const Outcome outcome = project.karvo("--log-format json run --set all");
  ASSERT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  std::istringstream lines(outcome.out);
  int ends = 0;
  std::string last;
  for (std::string line; std::getline(lines, line);) {
    // With exceptions off, a bad line gives a discarded value, and the assertion below can then
    // name that line.
    const auto event = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(event.is_discarded()) << line;
    // Overwritten on each line, so after the loop it holds the event of the last one.
    last = event.value("event", "");
    if (last == "binding_end") {
      ++ends;
      EXPECT_EQ(event["status"], "success") << line;
    }
  }
  // One binding_end for each of the seven Bindings that `--set all` runs.
  EXPECT_EQ(ends, 7);
  // The closing event has to be the very last line; anything logged after it would fail here.
  EXPECT_EQ(last, "finished");
}

TEST(SampleRun, SchemaDriftBlocksDeliveryUntilAccepted) {
  KARVO_REQUIRE_SAMPLE();
  const SampleProject project;
  // Drift is measured against the last successful run, so the fresh copy needs one first. The
  // later runs must use this same project, since its state is what they are compared with.
  ASSERT_EQ(project.karvo("run products").status, 0);
  // The added column `extra` changes the schema, while the rows and the other columns stay as they
  // were.
  project.write("reports/operations/products.sql", "select sku, name, unit_price, 1 as extra from products order by sku\n");

  const Outcome blocked = project.karvo("run products");
  EXPECT_EQ(blocked.status, 1) << blocked.out;
  EXPECT_TRUE(contains(blocked.out, "schema drift since the last successful run: `products`: column `extra` added"))
      << blocked.out;
  // The blocked run must leave the first delivery in place, still with its old three columns.
  EXPECT_EQ(project.read("out/operations/products.txt"), expected("out/operations/products.txt"));

  const Outcome accepted = project.karvo("run products --accept-schema-change");
  EXPECT_EQ(accepted.status, 0) << accepted.out;
  // Accepting the change also delivers: the header now carries the fourth column.
  EXPECT_TRUE(project.read("out/operations/products.txt").starts_with("sku|name|unit_price|extra\r\n"));
  // The new schema is the accepted one now.
  EXPECT_EQ(project.karvo("run products").status, 0);
}

TEST(SampleRun, AScheduleRunsTheBindingsItPicks) {
  KARVO_REQUIRE_SAMPLE();
  struct Case {
    std::string schedule;
    std::vector<std::string> delivered;
  };
  const std::vector<Case> cases = {
      // A selector schedule runs every Set of the reports it matches.
      {"monthly_finance", {"out/finance/revenue_amer.csv", "out/finance/revenue_emea.csv"}},
      {"daily_orders", {"out/operations/daily_orders.txt"}},
  };
  for (const Case& c : cases) {
    // One copy per case, so the list of `out` holds what this schedule wrote and nothing else.
    const SampleProject project;
    const Outcome outcome = project.karvo("run --schedule " + c.schedule);
    EXPECT_EQ(outcome.status, 0) << c.schedule << "\n" << outcome.out << outcome.err;
    EXPECT_EQ(project.files("out"), c.delivered) << c.schedule;
    // The schedules here deliver text files alone, so a plain comparison is enough and
    // expect_delivered isn't needed.
    for (const std::string& file : project.files("out")) EXPECT_EQ(project.read(file), expected(file)) << file;
  }
  const SampleProject project;
  const Outcome unknown = project.karvo("run --schedule weekly");
  // Asks for any non-zero status and leaves the exact code open. The message must list the valid
  // schedules so that a mistyped name can be corrected.
  EXPECT_NE(unknown.status, 0);
  EXPECT_TRUE(contains(unknown.out + unknown.err, "no schedule `weekly`; valid names: monthly_finance, daily_orders"))
      << unknown.out << unknown.err;
}

}  // namespace
