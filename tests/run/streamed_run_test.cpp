// A Binding whose last query is its only tab writes its output while that
// statement runs, straight from the source to the format plugin. What the
// run shows must not change: the same bytes as through the spool, the same
// steps and run results, and after a failed statement no output file and no
// delivery. A trailing `tab: false` query sends the same result set through
// the spool instead, which the tests use as the reference.
#include <gtest/gtest.h>

#include <algorithm>

#include "karvo-core/run/binding_run.h"
#include "tests/run/run_fixture.h"

namespace karvo_core::run::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

/// Index of the first log line starting with `prefix`; the size when none does.
std::size_t first_with(const std::vector<std::string>& lines, std::string_view prefix) {
  const auto found = std::find_if(lines.begin(), lines.end(),
                                  [&](const std::string& line) { return line.rfind(prefix, 0) == 0; });
  return static_cast<std::size_t>(found - lines.begin());
}

/// A report `sales` of one query, or of that query and a trailing query
/// that makes no tab, which keeps the result set on the spool path.
project::Report& add_sales(TestProject& test, const std::string& sql, const std::string& format, bool spooled) {
  std::vector<std::pair<std::string, std::string>> queries{{"sales", sql}};
  if (spooled) queries.emplace_back("after", "set x");
  auto& report = test.add_report("sales", queries, format);
  if (spooled) report.bindings[0].queries[1].tab = false;
  return report;
}

TEST(StreamedOutput, FormatReceivesBatchesWhileTheStatementRuns) {
  for (const bool spooled : {false, true}) {
    SCOPED_TRACE(spooled ? "spooled" : "streamed");
    TestProject test;
    add_sales(test, "select 5", "fixed_width", spooled);
    RecordingUi ui;
    const RunSummary summary = run(test.project, test.options(), ui);
    ASSERT_EQ(summary.outcomes.size(), 1u);
    EXPECT_EQ(summary.outcomes[0].status, Status::Success) << summary.outcomes[0].error.value_or("");

    const auto requests = test.plugin_requests();
    const std::size_t write = first_with(requests, "fixed_width write");
    const std::size_t execute = first_with(requests, "fake execute limit=none select 5");
    ASSERT_LT(write, requests.size());
    ASSERT_LT(execute, requests.size());
    EXPECT_EQ(write < execute, !spooled) << "the plugin is asked to write before the statement only when streamed";
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "fixed_width batch rows=2"), 2);
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "fixed_width batch rows=1"), 1);

    // The steps, their order and the run results are the spool path's.
    std::vector<std::string> expected_events{"plan 1", "start sales -", "vars - - {}",
                                             "step(debug) Rendered reports/sales.sql",
                                             "step(debug) Executed reports/sales.sql:1  5 rows +t"};
    if (spooled) {
      expected_events.insert(expected_events.end(), {"step(debug) Rendered reports/after.sql",
                                                     "step(debug) Executed reports/after.sql:1  no result set +t"});
    }
    expected_events.insert(expected_events.end(),
                           {"step(debug) Wrote target/run/sales/default/sales.txt (14 B) +t",
                            "step(debug) Kept no destination declared: output stays in target/run/sales/default",
                            "end sales default success"});
    EXPECT_EQ(ui.events, expected_events);
    EXPECT_EQ(test.read("target/run/sales/default/sales.txt"), "sales: 5 rows\n");
    EXPECT_FALSE(test.exists("target/run/sales/default/.spool"));
    const Json results = test.run_results("sales");
    EXPECT_EQ(results["result_sets"].dump(),
              R"([{"name":"sales","query":"sales","rows":5,"columns":["id","label"]}])");
    EXPECT_EQ(results["outputs"][0]["path"], "target/run/sales/default/sales.txt");
    EXPECT_EQ(results["outputs"][0]["size"], 14);
  }
}

TEST(StreamedOutput, WritesTheSameBytesAsTheSpoolPath) {
  // Several batches, one, none (the plugin then gets one empty batch with
  // the schema), another column type, and a preview that cuts the rows.
  const struct {
    const char* name;
    const char* sql;
    std::optional<std::uint64_t> preview;
  } cases[] = {
      {"several batches", "select 9", std::nullopt},
      {"one row", "select 1", std::nullopt},
      {"no rows", "select 0", std::nullopt},
      {"int32 ids", "select 4 narrow", std::nullopt},
      {"preview", "select 9", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string outputs[2];
    Json result_sets[2];
    for (const bool spooled : {false, true}) {
      TestProject test;
      add_sales(test, c.sql, "csv", spooled);
      RunOptions options = test.options();
      options.preview = c.preview;
      RecordingUi ui;
      const RunSummary summary = run(test.project, options, ui);
      ASSERT_EQ(summary.outcomes.size(), 1u);
      ASSERT_EQ(summary.outcomes[0].status, Status::Success) << summary.outcomes[0].error.value_or("");
      outputs[spooled] = test.read("target/run/sales/default/sales.csv");
      result_sets[spooled] = test.run_results("sales")["result_sets"];
    }
    EXPECT_FALSE(outputs[0].empty());
    EXPECT_EQ(outputs[0], outputs[1]);
    EXPECT_EQ(result_sets[0], result_sets[1]);
  }
}

TEST(StreamedOutput, AFailedStatementLeavesNoFileAndDeliversNothing) {
  // `fixed_width` here writes straight to the file it is given; the csv
  // plugin writes under a temporary name. Neither may leave a file under the
  // output's name once the statement fails after some batches went out.
  for (const std::string format : {"fixed_width", "csv"}) {
    SCOPED_TRACE(format);
    TestProject test;
    const std::string file = format == "csv" ? "sales.csv" : "sales.txt";
    add_sales(test, "select 6 broken", format, false)
        .bindings[0]
        .output.destinations.push_back({"local", "out/" + file, Json::object()});
    RecordingUi ui;
    const RunSummary summary = run(test.project, test.options(), ui);

    ASSERT_EQ(summary.outcomes.size(), 1u);
    EXPECT_EQ(summary.outcomes[0].status, Status::Error);
    EXPECT_EQ(summary.outcomes[0].error,
              "reports/sales.sql:1: connection lost in the middle of the result");
    if (format == "fixed_width") {
      const auto requests = test.plugin_requests();
      EXPECT_LT(first_with(requests, "fixed_width batch"), requests.size()) << "rows reached the plugin";
    }
    EXPECT_FALSE(test.exists("target/run/sales/default/" + file));
    EXPECT_FALSE(test.exists("out/" + file));
    EXPECT_TRUE(ui.lines_with("step(debug) Wrote").empty());
    EXPECT_TRUE(ui.lines_with("step(debug) Executed").empty());
    const Json results = test.run_results("sales");
    EXPECT_EQ(results["status"], "error");
    EXPECT_EQ(results["outputs"], Json::array());
    EXPECT_EQ(results["deliveries"], Json::array());
    EXPECT_FALSE(test.exists("target/schema/sales/default/last_success.json"));
  }
}

TEST(StreamedOutput, RefusedSchemaDriftKeepsTheOutputUndelivered) {
  // Drift is judged on the schema alone, after the output is written, as on
  // the spool path: the output stays in the run folder and is not delivered.
  TestProject test;
  add_sales(test, "select 2", "fixed_width", false)
      .bindings[0]
      .output.destinations.push_back({"local", "out/daily.txt", Json::object()});
  RecordingUi first_ui;
  ASSERT_FALSE(run(test.project, test.options(), first_ui).failed());
  const std::string snapshot = test.read("target/schema/sales/default/last_success.json");
  fs::remove(test.project.root / "out/daily.txt");
  fs::remove(test.project.root / "fake.log");

  test.write("reports/sales.sql", "select 3 renamed");
  RecordingUi ui;
  const RunSummary blocked = run(test.project, test.options(), ui);
  ASSERT_EQ(blocked.outcomes.size(), 1u);
  EXPECT_EQ(blocked.outcomes[0].error,
            "schema drift since the last successful run: `sales`: column `label` removed; `sales`: column `name` "
            "added; the output is in target/run/sales/default but was not delivered — pass --accept-schema-change to "
            "deliver it and accept the new schema");
  const auto requests = test.plugin_requests();
  EXPECT_LT(first_with(requests, "fixed_width write"), first_with(requests, "fake execute"));
  EXPECT_EQ(test.read("target/run/sales/default/daily.txt"), "sales: 3 rows\n");
  EXPECT_FALSE(test.exists("out/daily.txt"));
  EXPECT_EQ(test.read("target/schema/sales/default/last_success.json"), snapshot);
  const Json results = test.run_results("sales");
  EXPECT_EQ(results["schema_drift"].dump(), R"(["`sales`: column `label` removed","`sales`: column `name` added"])");
  EXPECT_EQ(results["outputs"][0]["path"], "target/run/sales/default/daily.txt");
  EXPECT_EQ(results["outputs"][0]["delivered_to"], nullptr);
}

}  // namespace
}  // namespace karvo_core::run::test
