// Bindings against the loopback PostgreSQL through the real source plugin and
// the real csv format: statements share one session, templates query the
// source while rendering, and the written file holds the rows.
#include <gtest/gtest.h>

#include "karvo-core/run/binding_run.h"
#include "tests/run/run_fixture.h"
#include "tests/support/services.h"

namespace karvo_core::run::test {
namespace {

using Json = nlohmann::ordered_json;

// Call this before `run`. It changes the fixture's `main` profile in place, and since `main`
// already names `dev` as its target, the reports need no further setting to reach PostgreSQL. The
// `prod` target stays on the fake source.
void use_postgres(TestProject& test) {
  using karvo::test::service_var;
  test.project.plugins.push_back({"postgres", "*", {project::PluginSource::Local{KARVO_POSTGRES_PROGRAM}}, {}});
  auto& dev = test.project.profiles.sources["main"].targets["dev"];
  dev.type = "postgres";
  dev.options = Json{{"host", service_var("PGHOST")},         {"port", service_var("PGPORT")},
                     {"user", service_var("PGUSER")},         {"password", service_var("PGPASSWORD")},
                     {"database", service_var("PGDATABASE")}, {"sslmode", "disable"}};
}

TEST(PostgresRun, TempTableAcrossQueriesTemplateQueryAndCsvDelivery) {
  KARVO_REQUIRE_SERVICES();
  TestProject test;
  use_postgres(test);
  // The order of the two queries matters. PostgreSQL shows a temporary table only to the session
  // that created it, so `squares` can succeed only if it runs after `prepare` and on the same
  // connection.
  auto& report = test.add_report(
      "squares",
      {{"prepare", "create temp table numbers as select generate_series(1, 1200) as n"},
       {"squares", "select n, n * n as square, {{ run_query('select 7 as seven')[0][0] }} as seven\n"
                   "from numbers order by n"}},
      "csv");
  report.bindings[0].queries[0].tab = false;
  report.bindings[0].output.destinations.push_back({"local", "out/squares.csv", Json::object()});
  RecordingUi ui;
  const RunSummary summary = run(test.project, test.options(), ui);

  ASSERT_EQ(summary.outcomes.size(), 1u);
  ASSERT_EQ(summary.outcomes[0].status, Status::Success) << summary.outcomes[0].error.value_or("");
  EXPECT_EQ(summary.outcomes[0].summary,
            "1 result set, 1,200 rows → squares.csv → " + (test.project.root / "out/squares.csv").string());
  const std::string csv = test.read("out/squares.csv");
  // The inner `find` stops at the first newline, index 15, and the outer one starts just after it
  // and stops at index 22. Adding 1 gives a length of 23, so the header and first row are compared
  // with their `\r\n` endings.
  EXPECT_EQ(csv.substr(0, csv.find('\n', csv.find('\n') + 1) + 1), "n,square,seven\r\n1,1,7\r\n");
  EXPECT_EQ(test.read("target/compiled/squares/default/squares.sql"),
            "select n, n * n as square, 7 as seven\nfrom numbers order by n");
  // `run_query()` sits between the two files because `squares.sql` is rendered only once
  // `prepare.sql` has been executed.
  EXPECT_EQ(ui.sql_labels(), (std::vector<std::string>{"reports/prepare.sql:1", "run_query()",
                                                       "reports/squares.sql:1"}));
  const Json results = test.run_results("squares");
  EXPECT_EQ(results["result_sets"][0]["rows"], 1200);
  EXPECT_EQ(results["result_sets"][0]["columns"].dump(), R"(["n","square","seven"])");
}

TEST(PostgresRun, FailingStatementNamesFileAndLine) {
  KARVO_REQUIRE_SERVICES();
  TestProject test;
  use_postgres(test);
  // The leading SQL comment pushes the statement to the second line, so the expected `:2:` proves
  // that the position is counted from the top of the file, not from the statement.
  test.add_report("broken", {{"broken", "-- header\nselect * from no_such_table"}}, "csv");
  RecordingUi ui;
  const RunSummary summary = run(test.project, test.options(), ui);
  ASSERT_EQ(summary.outcomes.size(), 1u);
  ASSERT_TRUE(summary.outcomes[0].error);
  EXPECT_EQ(summary.outcomes[0].error->rfind("reports/broken.sql:2: ", 0), 0u) << *summary.outcomes[0].error;
  EXPECT_NE(summary.outcomes[0].error->find("no_such_table"), std::string::npos);
}

}  // namespace
}  // namespace karvo_core::run::test
