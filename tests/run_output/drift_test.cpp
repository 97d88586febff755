// Schema drift and snapshots across runs of one Binding: the first run
// records, a changed shape blocks delivery unless accepted, previews never
// compare or record, and a damaged snapshot never blocks forever.
#include <gtest/gtest.h>

#include "tests/run_output/output_fixture.h"

namespace karvo_core::run::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// The path is built from the report and its Binding, here `sales` and `default`.
constexpr const char* kSnapshot = "target/schema/sales/default/last_success.json";

// Wraps the joined list of changes in the complete message, so the tests pin the advice about the
// flag as well as the changes.
std::string drift_error(const std::string& texts) {
  return "schema drift since the last successful run: " + texts +
         "; the output is in target/run/sales/default but was not delivered — pass --accept-schema-change to "
         "deliver it and accept the new schema";
}

class SchemaDrift : public ::testing::Test {
 protected:
  // The local destination makes delivery visible: `out/sales.txt` changes if a run delivered and
  // keeps its old content if it was blocked.
  SchemaDrift() {
    project::Report& report = test.add_report("sales", {{"sales", "select 2"}}, "record");
    report.bindings[0].output.destinations.push_back({"local", "out/sales.txt", Json::object()});
  }

  // Rewrites the query file and runs the same Binding again. The snapshot on disk and the events
  // in `ui` carry over from earlier calls in the same test.
  BindingOutcome rerun(const std::string& sql, bool accept = false) {
    test.write("reports/sales.sql", sql);
    RunOptions options = test.options();
    options.accept_schema_change = accept;
    return test.run_report("sales", ui, options);
  }

  OutputProject test;
  RecordingUi ui;
};

TEST_F(SchemaDrift, FirstRunDeliversAndRecordsTheShape) {
  EXPECT_FALSE(test.exists(kSnapshot));
  const BindingOutcome outcome = rerun("select 2");
  ASSERT_EQ(outcome.status, Status::Success) << outcome.error.value_or("");
  // The whole text is compared, so key order and indentation matter. The shape consists of names
  // and types, without row counts.
  EXPECT_EQ(test.read(kSnapshot), R"({
  "result_sets": [
    {
      "name": "sales",
      "columns": [
        {
          "name": "id",
          "type": "Int64"
        },
        {
          "name": "label",
          "type": "Utf8"
        }
      ]
    }
  ]
})");
  // No drift is an empty list, not null, also on a first run with nothing to compare.
  EXPECT_EQ(test.run_results("sales")["schema_drift"], Json::array());
}

TEST_F(SchemaDrift, RenamedColumnBlocksDeliveryUntilAccepted) {
  ASSERT_EQ(rerun("select 2").status, Status::Success);
  const std::string first_snapshot = test.read(kSnapshot);

  // This query returns `name` where the first returned `label`. Columns are matched by name, so a
  // rename counts as two changes, one removal and one addition.
  const BindingOutcome blocked = rerun("select 3 renamed");
  EXPECT_EQ(blocked.status, Status::Error);
  EXPECT_EQ(blocked.error, drift_error("`sales`: column `label` removed; `sales`: column `name` added"));
  // A blocked run must leave the snapshot alone; recording the new shape here would let the next
  // run pass without anyone accepting it.
  EXPECT_EQ(test.read(kSnapshot), first_snapshot);
  // Still the two rows of the first run, which proves that the three new ones weren't delivered.
  EXPECT_EQ(test.read("out/sales.txt"), "sales: 2 rows in 1 batches\n");
  const Json results = test.run_results("sales");
  EXPECT_EQ(results["schema_drift"].size(), 2u);
  EXPECT_EQ(results["outputs"][0]["delivered_to"], nullptr);
  EXPECT_EQ(results["deliveries"], Json::array());

  const BindingOutcome accepted = rerun("select 3 renamed", true);
  ASSERT_EQ(accepted.status, Status::Success) << accepted.error.value_or("");
  // `ui` holds the events of all runs so far, so the newest warning is the last one.
  EXPECT_EQ(events_with(ui, "warn").back(),
            "warn   schema changed since the last successful run (accepted): `sales`: column `label` removed; "
            "`sales`: column `name` added");
  EXPECT_EQ(test.read("out/sales.txt"), "sales: 3 rows in 2 batches\n");
  EXPECT_NE(test.read(kSnapshot).find(R"("name": "name")"), std::string::npos);
  // The accepted shape is the new baseline, so the flag is no longer needed. One row instead of
  // three makes no difference.
  EXPECT_EQ(rerun("select 1 renamed").status, Status::Success);
}

TEST_F(SchemaDrift, ReportsTypeChangesAndResultSetsComingAndGoing) {
  ASSERT_EQ(rerun("select 2").status, Status::Success);
  // This run is blocked, so the checks below still compare with the shape from the first run.
  EXPECT_EQ(rerun("select 2 narrow").error, drift_error("`sales`: column `id` changed type from Int64 to Int32"));

  test.write("reports/extra.sql", "select 1");
  project::QueryEntry extra;
  extra.query = "extra";
  extra.file = "reports/extra.sql";
  project::Binding& binding = test.binding_of("sales");
  binding.queries.push_back(extra);
  EXPECT_EQ(rerun("select 2").error, drift_error("result set `extra` is new"));
  // Result sets are matched by their tab name, not their query: renaming the tab of the same query
  // makes one set go and another appear.
  binding.queries[0].tab_name = "renamed";
  binding.queries.pop_back();
  EXPECT_EQ(rerun("select 2").error, drift_error("result set `sales` is gone; result set `renamed` is new"));
}

TEST_F(SchemaDrift, DamagedSnapshotsNeverBlockForever) {
  // A snapshot that can't be parsed counts as none, so the run succeeds and writes a good one over
  // it.
  test.write(kSnapshot, "{ not json");
  ASSERT_EQ(rerun("select 2").status, Status::Success);
  EXPECT_EQ(Json::parse(test.read(kSnapshot))["result_sets"][0]["name"], "sales");

  // Valid JSON without `result_sets` reads as a snapshot with no sets, which makes `sales` new.
  // Accepting once replaces it, and the following run passes without the flag.
  test.write(kSnapshot, R"({"something": "else"})");
  EXPECT_EQ(rerun("select 2").error, drift_error("result set `sales` is new"));
  ASSERT_EQ(rerun("select 2", true).status, Status::Success);
  EXPECT_EQ(rerun("select 2").status, Status::Success);
}

TEST_F(SchemaDrift, PreviewNeitherComparesNorRecords) {
  RunOptions options = test.options();
  options.preview = 1;
  // The preview runs twice with this shape: first with no snapshot, then against one that has
  // `label`. The second would be blocked in a normal run.
  test.write("reports/sales.sql", "select 2 renamed");
  EXPECT_EQ(test.run_report("sales", ui, options).status, Status::Success);
  EXPECT_FALSE(test.exists(kSnapshot));
  EXPECT_FALSE(test.exists("out/sales.txt"));
  ASSERT_EQ(rerun("select 2").status, Status::Success);
  const std::string stored = test.read(kSnapshot);
  test.write("reports/sales.sql", "select 2 renamed");
  EXPECT_EQ(test.run_report("sales", ui, options).status, Status::Success);
  EXPECT_EQ(test.read(kSnapshot), stored);
}

}  // namespace
}  // namespace karvo_core::run::test
