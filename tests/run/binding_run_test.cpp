// Bindings run end to end through the fake plugin package: the layout under
// the target folder, run_results.json, the order of the Ui calls, and the
// failures that must stop a Binding before (or while) statements run.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>

#include <fmt/format.h>

#include "karvo-core/run/binding_run.h"
#include "karvo-core/secrets/secrets.h"
#include "karvo-core/slash.h"
#include "tests/run/run_fixture.h"

namespace karvo_core::run::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

// Matches a whole line, not a part of it, so an expected request or event must be spelled out to
// its last character.
bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Searching backwards from position 0 can only match at the start of the line. Counting "fake
// execute" therefore skips "fake check" and "plain execute" lines.
std::size_t count_prefix(const std::vector<std::string>& lines, std::string_view prefix) {
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.rfind(prefix, 0) == 0; }));
}

// Pins everything a plain successful run leaves behind: the Ui calls in order, the compiled SQL,
// the output file and run_results.json. Without a destination the output stays in the target
// folder and the run still counts as a success.
TEST(BindingRun, NormalRunWritesOutputRunResultsAndNoSpool) {
  TestProject test;
  test.add_report("sales", {{"sales", "-- daily\n-- totals\nselect 3\n"}});
  RecordingUi ui;
  const RunSummary summary = run(test.project, test.options(), ui);

  ASSERT_EQ(summary.outcomes.size(), 1u);
  const BindingOutcome& outcome = summary.outcomes[0];
  EXPECT_FALSE(summary.failed());
  EXPECT_EQ(outcome.status, Status::Success) << outcome.error.value_or("");
  EXPECT_EQ(outcome.binding, "default");
  EXPECT_EQ(outcome.summary, "1 result set, 3 rows → sales.lines");
  EXPECT_EQ(outcome.timezone, "UTC");
  ASSERT_EQ(outcome.files.size(), 1u);
  EXPECT_EQ(outcome.files[0], test.project.target_path / "run/sales/default/sales.lines");

  // Comparing the full list fixes the order as well as the content. The "Wrote" entry is looked up
  // in the recorder itself, so only its place in the sequence is checked, not its wording.
  EXPECT_EQ(ui.events, (std::vector<std::string>{
                           "plan 1",
                           "start sales -",
                           "vars - - {}",
                           "step(debug) Rendered reports/sales.sql",
                           "step(debug) Executed reports/sales.sql:3  3 rows +t",
                           ui.lines_with("step(debug) Wrote").at(0),
                           "step(debug) Kept no destination declared: output stays in target/run/sales/default",
                           "end sales default success",
                       }));
  EXPECT_EQ(ui.sql_labels(), std::vector<std::string>{"reports/sales.sql:3"});
  EXPECT_EQ(test.read("target/compiled/sales/default/sales.sql"), "-- daily\n-- totals\nselect 3\n");
  EXPECT_EQ(test.read("target/run/sales/default/sales.lines"), "sales: 3 rows\n");
  EXPECT_FALSE(test.exists("target/run/sales/default/.spool"));

  const Json results = test.run_results("sales");
  // The keys go into a vector because ordered_json keeps them in the order they were written. The
  // comparison thus fails on a moved key as well as on a missing or an extra one.
  std::vector<std::string> keys;
  for (const auto& [key, value] : results.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"report", "set", "binding", "managed", "profile", "target", "schedule",
                                            "schedule_vars", "vars", "run_date", "timezone", "params", "status",
                                            "error", "preview", "row_limit", "started_at", "duration_ms",
                                            "result_sets", "outputs", "delivery", "deliveries", "schema_drift",
                                            "target_path", "manifest_checksum"}));
  EXPECT_EQ(results["status"], "success");
  EXPECT_EQ(results["error"], nullptr);
  EXPECT_EQ(results["profile"], "main");
  EXPECT_EQ(results["target"], "dev");
  EXPECT_EQ(results["run_date"], "2026-03-01");
  EXPECT_EQ(results["started_at"], "2026-03-01T06:00:00Z");
  EXPECT_EQ(results["result_sets"].dump(), R"([{"name":"sales","query":"sales","rows":3,"columns":["id","label"]}])");
  EXPECT_EQ(results["outputs"][0]["path"], "target/run/sales/default/sales.lines");
  // The file holds "sales: 3 rows" and a newline: 13 characters plus 1 make 14 bytes.
  EXPECT_EQ(results["outputs"][0]["size"], 14);
  EXPECT_EQ(results["outputs"][0]["delivered_to"], nullptr);
  EXPECT_EQ(results["delivery"], "no destination declared; output stays in target/");
  EXPECT_EQ(test.read("target/run/sales/default/run_results.json").back(), '\n');
}

TEST(BindingRun, NormalRunEmptiesTheRunFolderFirst) {
  TestProject test;
  test.add_report("sales", {{"sales", "select 1"}});
  // Plays a leftover from an earlier run, under a name this run doesn't write itself, so it can
  // only vanish if the folder is cleared.
  test.write("target/run/sales/default/stale.csv", "old");
  RecordingUi ui;
  run(test.project, test.options(), ui);
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(test.project.target_path / "run/sales/default")) {
    left.push_back(entry.path().filename().string());
  }
  // directory_iterator gives entries in no fixed order, so they are sorted before the comparison.
  // It also lists dot entries, which means a spool folder left behind would show up here too.
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"run_results.json", "sales.lines"}));
}

// A dry run compiles the SQL and hands the Ui a plan, but must leave the results of the last real
// run as they were. The report has two queries, two destinations and a schedule so that each list
// in the plan has something to show.
TEST(BindingRun, DryRunRendersAndPlansWithoutTouchingTheRunFolder) {
  TestProject test;
  auto& report = test.add_report("sales", {{"sales", "select 1"}, {"extra", "select 2"}});
  report.bindings[0].output.destinations.push_back({"local", "out/daily.lines", Json::object()});
  // This destination has no path. The plan still lists it, with null for kind, target and path and
  // with `delivers` false, instead of dropping it or failing.
  report.bindings[0].output.destinations.push_back({"archive", std::nullopt, Json::object()});
  report.bindings[0].schedules = {"nightly"};
  // A normal run would clear this file away, so finding it afterwards shows that the dry run
  // skipped that step.
  test.write("target/run/sales/default/keep.txt", "kept");
  RunOptions options = test.options();
  options.dry_run = true;
  RecordingUi ui;
  const RunSummary summary = run(test.project, options, ui);

  ASSERT_EQ(summary.outcomes.size(), 1u);
  EXPECT_EQ(summary.outcomes[0].status, Status::DryRun) << summary.outcomes[0].error.value_or("");
  EXPECT_EQ(test.read("target/run/sales/default/keep.txt"), "kept");
  EXPECT_FALSE(test.exists("target/run/sales/default/run_results.json"));
  EXPECT_TRUE(test.exists("target/compiled/sales/default/extra.sql"));
  // The fake source appends to this log as soon as it is opened, so a missing file means that no
  // connection was made at all.
  EXPECT_FALSE(test.exists("fake.log")) << "a dry run that queries nothing never starts the source";
  ASSERT_EQ(ui.plans.size(), 1u);
  // The planned output is daily.lines, the file name of the local destination's path, and not
  // sales.lines after the report. Comparing the dumped text also fixes the order of the keys.
  EXPECT_EQ(to_json(ui.plans[0]).dump(),
            R"({"report":"sales","set":null,"compiled":["target/compiled/sales/default/sales.sql",)"
            R"("target/compiled/sales/default/extra.sql"],"profile":"main","source_type":"fake","target":"dev",)"
            R"("format":"lines","output":"target/run/sales/default/daily.lines","destinations":[)"
            R"({"profile":"local","kind":"local","target":"dev","path":"out/daily.lines","delivers":true},)"
            R"({"profile":"archive","kind":null,"target":null,"path":null,"delivers":false}],)"
            R"("schedules":["nightly"]})");
}

// A live check executes the temp table statement, since later statements may read the table, and
// only checks the others. It goes on after a failed check, so one run reports both bad statements.
TEST(BindingRun, LiveCheckRunsTempTablesChecksTheRestAndCollectsEveryFailure) {
  TestProject test;
  auto& report = test.add_report("sales", {{"sales",
                                            "create temp table t as select 1;\n"
                                            "insert into t values (1);\n"
                                            "select bad;\n"
                                            "select also bad"}});
  // Two SELECTs in one file are refused when the query makes a tab, as
  // TabQueryMistakesFailTheBinding shows. Turning the tab off lets the statements reach the check.
  report.bindings[0].queries[0].tab = false;
  RunOptions options = test.options();
  options.live = true;
  RecordingUi ui;
  const RunSummary summary = run(test.project, options, ui);

  ASSERT_EQ(summary.outcomes.size(), 1u);
  EXPECT_EQ(summary.outcomes[0].status, Status::Error);
  const std::string note =
      " (may be a false positive: the setup statement at reports/sales.sql:2 wasn't executed during the check)";
  EXPECT_EQ(summary.outcomes[0].error, "reports/sales.sql:3: syntax error at `bad`" + note +
                                           "\n    reports/sales.sql:4: syntax error at `bad`" + note);
  const auto requests = test.plugin_requests();
  EXPECT_TRUE(contains(requests, "fake execute limit=none create temp table t as select 1"));
  EXPECT_TRUE(contains(requests, "fake check insert into t values (1)"));
  // One execute for four statements: the create. The insert and both selects must appear as checks
  // only, or the live check would change data.
  EXPECT_EQ(count_prefix(requests, "fake execute"), 1u);
  EXPECT_EQ(ui.sql_labels(), (std::vector<std::string>{"reports/sales.sql:1", "reports/sales.sql:2 (check)",
                                                       "reports/sales.sql:3 (check)", "reports/sales.sql:4 (check)"}));
  // A live check isn't a run, so even a failing one writes no run_results.json, unlike a failed
  // normal run.
  EXPECT_FALSE(test.exists("target/run/sales/default/run_results.json"));
}

// One report uses a source that can check statements, the other a source that declares no
// capabilities. Both end as Checked; the second adds a warning, so a plugin lacking the capability
// doesn't make the command fail.
TEST(BindingRun, LiveCheckPassesOrOnlyWarnsWithoutTheCapability) {
  TestProject test;
  // Adds a second source profile next to the fixture's own, so that both kinds of source take part
  // in the same run.
  test.project.profiles.sources["plainp"] = profiles::Profile{"dev", {{"dev", {"plain", Json::object()}}}};
  test.add_report("checked", {{"checked", "select 1"}});
  test.add_report("unchecked", {{"unchecked", "select 1"}}).bindings[0].profile = "plainp";
  RunOptions options = test.options();
  options.live = true;
  RecordingUi ui;
  const RunSummary summary = run(test.project, options, ui);

  ASSERT_EQ(summary.outcomes.size(), 2u);
  EXPECT_EQ(summary.outcomes[0].status, Status::Checked) << summary.outcomes[0].error.value_or("");
  EXPECT_EQ(summary.outcomes[1].status, Status::Checked) << summary.outcomes[1].error.value_or("");
  EXPECT_TRUE(contains(ui.events,
                       "warn   not checkable: the `plain` source plugin can't check statements without running them"));
}

// The failing report comes first, so the second can only succeed if the run carries on after an
// error. The summary as a whole still counts as failed.
TEST(BindingRun, FailingBindingLeavesTheOthersRunning) {
  TestProject test;
  test.add_report("bad", {{"bad", "select 1;\nfail now"}});
  test.add_report("good", {{"good", "select 1"}});
  test.project.reports[0].bindings[0].queries[0].tab = false;
  RecordingUi ui;
  const RunSummary summary = run(test.project, test.options(), ui);

  ASSERT_EQ(summary.outcomes.size(), 2u);
  EXPECT_TRUE(summary.failed());
  EXPECT_EQ(summary.outcomes[0].error, "reports/bad.sql:2: relation `missing` does not exist");
  EXPECT_EQ(summary.outcomes[1].status, Status::Success) << summary.outcomes[1].error.value_or("");
  const Json failed = test.run_results("bad");
  EXPECT_EQ(failed["status"], "error");
  EXPECT_EQ(failed["error"], "reports/bad.sql:2: relation `missing` does not exist");
  // The spool goes on failure too, while run_results.json stays behind to record the error.
  EXPECT_FALSE(test.exists("target/run/bad/default/.spool"));
  EXPECT_TRUE(contains(ui.events, "end bad default error: reports/bad.sql:2: relation `missing` does not exist"));
}

// A full disk while spooling, played by a file size limit: the source is
// stopped at the first failed write instead of being read to the end (this
// one would go on practically for ever), the spool goes, and
// run_results.json records the failure.
TEST(BindingRun, SpoolWriteFailureStopsTheSourceAndKeepsRunResults) {
  TestProject test;
  // The fake source sends two rows per batch, so this count would take 500 billion batches. The
  // test can only end soon if the failed write stops the source.
  test.add_report("huge", {{"huge", "select 1000000000000"}});
  RecordingUi ui;
  // Small enough for the spool to reach after a short while, yet roomy for the compiled SQL and
  // run_results.json, which the limit covers as well: it applies to each file the process writes.
  constexpr rlim_t kFileLimitBytes = 64 * 1024;
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Past the limit a write fails with EFBIG instead of ending the process.
  const auto saved_handler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit limited = saved;
  // Only the soft limit goes down. The hard limit stays as it was, so an unprivileged process may
  // raise the soft one again afterwards.
  limited.rlim_cur = kFileLimitBytes;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &limited), 0);
  // The limit holds for the whole test process, so nothing between here and the restore may return
  // early. The checks on the summary wait until the old limit is back.
  const RunSummary summary = run(test.project, test.options(), ui);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The handler comes back after the limit. The other way round, a write past the limit in between
  // would end the process.
  std::signal(SIGXFSZ, saved_handler);

  ASSERT_EQ(summary.outcomes.size(), 1u);
  const std::string spool = (test.project.target_path / "run/huge/default/.spool/0.arrow").string();
  // The tail is the system's text for EFBIG, which shows that the cause of the failed write
  // reaches the user instead of a general message.
  const std::string error = fmt::format("reports/huge.sql:1: cannot write `{}`: File too large", spool);
  EXPECT_EQ(summary.outcomes[0].error, error);
  EXPECT_FALSE(test.exists("target/run/huge/default/.spool"));
  const Json results = test.run_results("huge");
  EXPECT_EQ(results["status"], "error");
  EXPECT_EQ(results["error"], error);
}

// Statements of one Binding may depend on each other through the session, for example by a temp
// table. A source that can't hold a session is refused up front, before the first statement has
// had any effect.
TEST(BindingRun, SourceWithoutSessionsRefusesSeveralStatementsBeforeRunningAny) {
  // Both cases come to 2 statements, once as 1 + 1 over two files and once as 2 in one file. The
  // count is taken over the whole Binding, not per query.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, std::string>> queries;
  } cases[] = {
      {"two queries", {{"first", "select 1"}, {"second", "select 2"}}},
      {"one query of two statements", {{"both", "create temp table t as select 1;\nselect 2"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestProject test;
    // Swaps the plugin behind the default profile, so the report itself needs no change to land on
    // the source without sessions.
    test.project.profiles.sources["main"].targets["dev"].type = "plain";
    test.add_report("sales", c.queries);
    RecordingUi ui;
    const RunSummary summary = run(test.project, test.options(), ui);
    ASSERT_EQ(summary.outcomes.size(), 1u);
    EXPECT_EQ(summary.outcomes[0].error,
              "this Binding runs 2 statements, but the `plain` source plugin can't hold one session across them; "
              "nothing was run");
    // The zero matters as much as the error: a refusal after the first statement would make
    // "nothing was run" untrue.
    EXPECT_EQ(count_prefix(test.plugin_requests(), "plain execute"), 0u);
  }
}

// The update sits between two harmless selects. The first select must not run either, which shows
// that all statements are examined before the source is opened.
TEST(BindingRun, UnmanagedReportRefusesWritesBeforeAnythingRuns) {
  TestProject test;
  auto& report = test.add_report("adhoc", {{"adhoc", "select 1;\nupdate t set x = 1;\nselect 2"}});
  report.managed = false;
  // The warning names this file, so it is set by hand to the SQL file, as there is no YAML to
  // point to.
  report.file = "reports/adhoc.sql";
  RecordingUi ui;
  const RunSummary summary = run(test.project, test.options(), ui);

  ASSERT_EQ(summary.outcomes.size(), 1u);
  EXPECT_EQ(summary.outcomes[0].error,
            "reports/adhoc.sql:2: unmanaged report `adhoc` may only run SELECT/WITH or CREATE [OR REPLACE] "
            "TEMP|TEMPORARY TABLE|VIEW, but found `update t set x = 1`; nothing was run — rewrite the statement, or "
            "give the report a YAML to declare it");
  EXPECT_TRUE(contains(ui.events,
                       "warn `adhoc` is an unmanaged report (reports/adhoc.sql): for quick tests only — add a YAML to "
                       "make it a managed report"));
  EXPECT_FALSE(test.exists("fake.log"));
  // Although the source was never started, the refusal is still recorded as a failed run.
  EXPECT_EQ(test.run_results("adhoc")["status"], "error");
  EXPECT_FALSE(test.exists("target/run/adhoc/default/.spool"));
}

// The connection for an unmanaged report is opened read-only as a second guard behind the
// statement check. Creating a temp table needs a writable one, so that case must ask for it.
TEST(BindingRun, UnmanagedReportReadsThroughReadOnlyConnectionUnlessItCreatesTempTables) {
  const struct {
    const char* name;
    const char* sql;
    // The exact line the source logs when opened, with the read-only flag and the connection
    // values it was given.
    const char* open;
  } cases[] = {
      {"reads only", "select 1", "fake open read_only=true {\"host\":\"dev.example\"}"},
      {"creates a temp table", "create temp table t as select 1;\nselect 1",
       "fake open read_only=false {\"host\":\"dev.example\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestProject test;
    auto& report = test.add_report("adhoc", {{"adhoc", c.sql}});
    report.managed = false;
    RecordingUi ui;
    const RunSummary summary = run(test.project, test.options(), ui);
    EXPECT_FALSE(summary.failed()) << summary.outcomes.at(0).error.value_or("");
    const auto requests = test.plugin_requests();
    // Exactly one open in both cases. In the second, the two statements have to share that
    // session, or the temp table would be gone before the select.
    EXPECT_EQ(count_prefix(requests, "fake open"), 1u);
    EXPECT_TRUE(contains(requests, c.open));
  }
}

// A query that makes a tab needs one result set, from its last statement. These cases show which
// mistakes are found by reading the SQL and which only by running it.
TEST(BindingRun, TabQueryMistakesFailTheBinding) {
  const struct {
    const char* name;
    const char* sql;
    std::string error;
    std::size_t executed;
  } cases[] = {
      {"no result set", "update t set a = 1",
       "reports/sales.sql:1: `sales` makes a tab, but its last statement returned no result set; if the query only "
       "prepares data (a temp view, a SET), add `tab: false` to it in the YAML",
       1},
      {"two selects", "\nselect 1;\nselect 2",
       "reports/sales.sql:2: `sales` has more than one SELECT, but one .sql file makes one tab (from its last "
       "statement); put each tab's query in its own .sql file and list each in `queries:`",
       0},
      {"only comments", "-- nothing yet\n",
       "reports/sales.sql: `sales` makes a tab but has no statements; add a query, or `tab: false` if it's meant to "
       "be empty",
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TestProject test;
    test.add_report("sales", {{"sales", c.sql}});
    RecordingUi ui;
    const RunSummary summary = run(test.project, test.options(), ui);
    ASSERT_EQ(summary.outcomes.size(), 1u);
    EXPECT_EQ(summary.outcomes[0].error, c.error);
    EXPECT_EQ(count_prefix(test.plugin_requests(), "fake execute"), c.executed);
    // The compiled SQL is written even when the Binding fails, so the text behind the error can
    // still be looked at.
    EXPECT_TRUE(test.exists("target/compiled/sales/default/sales.sql"));
  }
}

// Covers each wording of a statement's result: a count of affected rows, no count at all, an empty
// result set, which still reads "0 rows", and the singular "1 row".
TEST(BindingRun, StatementSummariesCountRowsAndAffectedRows) {
  TestProject test;
  auto& report = test.add_report("sales", {{"prep", "update t set a = 1;\nset x;\nselect 0"}, {"sales", "select 1"}});
  // Without a tab, a query may end in any statement and adds nothing to the output.
  report.bindings[0].queries[0].tab = false;
  RecordingUi ui;
  const RunSummary summary = run(test.project, test.options(), ui);
  EXPECT_FALSE(summary.failed()) << summary.outcomes.at(0).error.value_or("");
  EXPECT_EQ(ui.lines_with("step(debug) Executed"),
            (std::vector<std::string>{"step(debug) Executed reports/prep.sql:1  no result set (3 affected) +t",
                                      "step(debug) Executed reports/prep.sql:2  no result set +t",
                                      "step(debug) Executed reports/prep.sql:3  0 rows +t",
                                      "step(debug) Executed reports/sales.sql:1  1 row +t"}));
  // `select 0` in prep returned a result set as well, but the summary counts only those that
  // become tabs, so it says 1 and not 2.
  EXPECT_EQ(summary.outcomes[0].summary, "1 result set, 1 row → sales.lines");
}

// A preview writes its output to the target folder as usual but stops there, although the report
// declares a destination.
TEST(BindingRun, PreviewLimitsRowsAndDeliversNothing) {
  TestProject test;
  test.add_report("sales", {{"sales", "select 5"}}).bindings[0].output.destinations.push_back(
      {"local", "out/sales.lines", Json::object()});
  RunOptions options = test.options();
  options.preview = 2;
  RecordingUi ui;
  const RunSummary summary = run(test.project, options, ui);

  ASSERT_EQ(summary.outcomes.size(), 1u);
  EXPECT_EQ(summary.outcomes[0].status, Status::Success) << summary.outcomes[0].error.value_or("");
  EXPECT_EQ(summary.outcomes[0].summary, "1 result set, 2 rows → sales.lines");
  // The limit travels with the request, so the source itself stops at 2 of the 5 rows. Trimming on
  // the host's side would still make it produce them all.
  EXPECT_TRUE(contains(test.plugin_requests(), "fake execute limit=2 select 5"));
  EXPECT_TRUE(contains(ui.events, "step Preview not delivered; output stays in target/run/sales/default"));
  EXPECT_FALSE(test.exists("out/sales.lines"));
  // A preview leaves no schema snapshot, so it can't become the baseline that later runs are
  // compared with.
  EXPECT_FALSE(test.exists("target/schema/sales/default/last_success.json"));
  const Json results = test.run_results("sales");
  EXPECT_EQ(results["preview"], true);
  EXPECT_EQ(results["row_limit"], 2);
  EXPECT_EQ(results["delivery"], "preview: not delivered");
}

// The counterpart to the preview test: a full run copies the output to the destination, and after
// that success it stores the schema snapshot that drift checks rely on.
TEST(BindingRun, DeliversToLocalFolderAndRecordsTheSnapshot) {
  TestProject test;
  test.add_report("sales", {{"sales", "select 2"}}).bindings[0].output.destinations.push_back(
      {"local", "out/daily.lines", Json::object()});
  RecordingUi ui;
  const RunSummary summary = run(test.project, test.options(), ui);

  ASSERT_EQ(summary.outcomes.size(), 1u);
  EXPECT_EQ(summary.outcomes[0].status, Status::Success) << summary.outcomes[0].error.value_or("");
  // The destination's relative path is resolved against the project root, while the summary and
  // run_results.json report the full path.
  const std::string copy = (test.project.root / "out/daily.lines").string();
  EXPECT_EQ(summary.outcomes[0].summary, "1 result set, 2 rows → daily.lines → " + copy);
  EXPECT_EQ(test.read("out/daily.lines"), "sales: 2 rows\n");
  const Json results = test.run_results("sales");
  EXPECT_EQ(results["outputs"][0]["delivered_to"], copy);
  EXPECT_EQ(results["deliveries"].dump(),
            R"([{"profile":"local","type":"local","status":"delivered","location":")" + copy + R"("}])");
  EXPECT_TRUE(test.exists("target/schema/sales/default/last_success.json"));
}

// Three runs in one project: the first sets the baseline, the second is blocked by a changed
// column, the third accepts the change. They depend on each other's files, so their order can't be
// altered.
TEST(BindingRun, SchemaDriftBlocksDeliveryUnlessAccepted) {
  TestProject test;
  test.add_report("sales", {{"sales", "select 2"}}).bindings[0].output.destinations.push_back(
      {"local", "out/daily.lines", Json::object()});
  RecordingUi first_ui;
  ASSERT_FALSE(run(test.project, test.options(), first_ui).failed());
  const std::string snapshot = test.read("target/schema/sales/default/last_success.json");
  // Removes the copy the first run delivered. From here on, the file existing means that a later
  // run delivered it.
  fs::remove(test.project.root / "out/daily.lines");

  // The word `renamed` makes the fake source call its second column `name` instead of `label`. A
  // rename therefore shows up as one column removed and one added.
  test.write("reports/sales.sql", "select 2 renamed");
  RecordingUi blocked_ui;
  const RunSummary blocked = run(test.project, test.options(), blocked_ui);
  ASSERT_EQ(blocked.outcomes.size(), 1u);
  EXPECT_EQ(blocked.outcomes[0].error,
            "schema drift since the last successful run: `sales`: column `label` removed; `sales`: column `name` "
            "added; the output is in target/run/sales/default but was not delivered — pass --accept-schema-change to "
            "deliver it and accept the new schema");
  EXPECT_FALSE(test.exists("out/daily.lines"));
  // The blocked run must keep the old snapshot. If it stored the new schema, the next run would
  // see no drift and deliver without anyone having agreed.
  EXPECT_EQ(test.read("target/schema/sales/default/last_success.json"), snapshot);
  const Json results = test.run_results("sales");
  EXPECT_EQ(results["schema_drift"].dump(), R"(["`sales`: column `label` removed","`sales`: column `name` added"])");
  EXPECT_EQ(results["outputs"][0]["delivered_to"], nullptr);

  RunOptions accept = test.options();
  accept.accept_schema_change = true;
  RecordingUi accepted_ui;
  const RunSummary accepted = run(test.project, accept, accepted_ui);
  EXPECT_FALSE(accepted.failed()) << accepted.outcomes.at(0).error.value_or("");
  EXPECT_TRUE(contains(accepted_ui.events,
                       "warn   schema changed since the last successful run (accepted): `sales`: column `label` "
                       "removed; `sales`: column `name` added"));
  EXPECT_TRUE(test.exists("out/daily.lines"));
  // Accepting replaces the baseline, so the next run with the same columns has nothing left to
  // compare against the old ones.
  EXPECT_NE(test.read("target/schema/sales/default/last_success.json"), snapshot);
}

// Masking applies to what is written to disk, not to what the source is sent: a masked statement
// would query for the stars themselves.
TEST(BindingRun, SecretsAreMaskedInFilesButSentInClear) {
  const std::string_view environment[] = {"KARVO_SECRET_TOKEN=hunter22"};
  // Registers the value before the run and keeps it registered until the test ends, so each file
  // written in between is covered.
  secrets::ScopedSecrets scoped(environment);
  TestProject test;
  // The quote in front of the secret has to be escaped in JSON. The value read back below shows
  // that masking spoils neither the escape nor the file's syntax.
  test.add_report("sales", {{"sales", "select 1 -- hunter22"}}).bindings[0].vars = Json{{"token", "a\"hunter22"}};
  RecordingUi ui;
  const RunSummary summary = run(test.project, test.options(), ui);
  EXPECT_FALSE(summary.failed()) << summary.outcomes.at(0).error.value_or("");
  EXPECT_EQ(test.read("target/compiled/sales/default/sales.sql"), "select 1 -- *****");
  EXPECT_TRUE(contains(test.plugin_requests(), "fake execute limit=none select 1 -- hunter22"));
  // Searches the raw text rather than single fields, so a leak through a key not thought of here
  // would be caught too.
  const std::string results = test.read("target/run/sales/default/run_results.json");
  EXPECT_EQ(results.find("hunter22"), std::string::npos);
  EXPECT_EQ(test.run_results("sales")["vars"]["token"], "a\"*****");
}

// The Set name becomes part of a path below the target folder, and a run empties its folder first.
// A name such as `..` could make that a different folder, so it is refused before anything is
// removed.
TEST(BindingRun, SetNamesThatArentOnePathComponentAreRefused) {
  for (const char* set : {"..", ".", "a/b", "a\\b", ""}) {
    SCOPED_TRACE(set);
    TestProject test;
    test.add_report("sales", {{"sales", "select 1"}});
    // These two files lie in another report's folder and in this report's own parent folder.
    // Either one would be lost if a refused name were still used to clear a folder.
    test.write("target/run/other/default/keep.txt", "kept");
    test.write("target/run/sales/keep.txt", "kept");
    RunOptions options = test.options();
    options.set = set;
    RecordingUi ui;
    const RunSummary summary = run(test.project, options, ui);
    ASSERT_EQ(summary.outcomes.size(), 1u);
    EXPECT_EQ(summary.outcomes[0].error,
              fmt::format("the Set name `{}` can't name a folder: it must be one plain path component (no `/`, `\\`, "
                          "`.` or `..`)",
                          set));
    EXPECT_TRUE(test.exists("target/run/other/default/keep.txt"));
    EXPECT_TRUE(test.exists("target/run/sales/keep.txt"));
  }
}

// Paths in the target folder reach plugins as JSON text; bytes that aren't
// UTF-8 would arrive replaced, and the plugin write somewhere else.
TEST(BindingRun, ATargetPathThatIsNotUtf8StopsTheRunBeforeAnyPlugin) {
  TestProject test;
  test.add_report("sales", {{"sales", "select 1"}});
  // The byte E9 opens a three-byte sequence in UTF-8, but the name ends right after it, so the
  // path isn't valid text.
  test.project.target_path = test.dir.path() / "caf\xE9";
  RunOptions options = test.options();
  RecordingUi ui;
  const RunSummary summary = run(test.project, options, ui);
  // The error sits on the summary and there are no outcomes: the path is shared by all Bindings,
  // so the run stops as a whole instead of failing them one by one.
  EXPECT_EQ(summary.error, "the target path " + slash(test.project.target_path) +
                               " isn't valid UTF-8, and plugins are given paths in it as text; rename the folder");
  EXPECT_TRUE(summary.outcomes.empty());
  EXPECT_FALSE(test.exists("fake.log"));

  // The same path is accepted for a dry run, which here only renders and plans and gives no plugin
  // a path to write to.
  options.dry_run = true;
  const RunSummary dry = run(test.project, options, ui);
  ASSERT_EQ(dry.outcomes.size(), 1u);
  EXPECT_EQ(dry.outcomes[0].status, Status::DryRun) << dry.outcomes[0].error.value_or("");
}

}  // namespace
}  // namespace karvo_core::run::test
