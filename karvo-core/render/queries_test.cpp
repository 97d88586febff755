/*
 * Renders small templates that call run_query(), columns() and lookup(), then compares the output
 * or the error text. Where a source is needed, a fake runner supplies rows, columns or failures
 * and records the statements, limits and probes that reach it. Those records show what the
 * rendered text can't: which limit was passed on, which calls were stopped before the source, and
 * when a cached answer was used.
 */
#include <gtest/gtest.h>

#include "karvo-core/render/test_fixture.h"

namespace karvo_core::render {
namespace {

using testing::FakeRunner;
using testing::Project;

TEST(RunQuery, HandsTheRunnersRowsToTheTemplate) {
  Project project;
  project.settings.run_query_max_rows = 50;
  auto runner = std::make_shared<FakeRunner>();
  runner->rows = QueryRows{{"region", "amount"}, {{"north", 10}, {"south", 20}}};
  project.settings.runner = runner;
  EXPECT_EQ(
      project.render(
          "{% for r in run_query('select 1') %}{{ r.region }}={{ r['amount'] }};{% endfor %}"),
      "north=10;south=20;");
  // Naming the limit in the call overrides the 50 set above; the recorded limits below confirm it.
  EXPECT_EQ(project.render("{{ run_query('select 2', max_rows=3).column('amount') }}"), "[10, 20]");
  EXPECT_EQ(project.render("{{ run_query('select 3', max_rows=none)|length }}"), "2");
  EXPECT_EQ(runner->queries, (std::vector<std::string>{"select 1", "select 2", "select 3"}));
  // The last 50 belongs to `max_rows=none`, which falls back to the default.
  EXPECT_EQ(runner->limits, (std::vector<std::uint64_t>{50, 3, 50}));
}

TEST(RunQuery, ReportsItsFailures) {
  Project project;
  EXPECT_EQ(project.render("\n{{ run_query('select 1') }}"),
            "error: reports/q.sql:2: `run_query()` has no connection here");
  auto runner = std::make_shared<FakeRunner>();
  project.settings.runner = runner;
  runner->query_error = "run_query() failed: relation \"t\" does not exist";
  EXPECT_EQ(project.render("{{ run_query('select * from t') }}"),
            "error: reports/q.sql:1: run_query() failed: relation \"t\" does not exist");
  auto negative = project.render("{{ run_query('select 1', max_rows=-1) }}");
  // `rfind` with position 0 can match only at the start, so this checks the location and leaves
  // the wording of the message open.
  EXPECT_EQ(negative.rfind("error: reports/q.sql:1:", 0), 0u) << negative;
  auto unexpected = project.render("{{ run_query('select 1', rows=1) }}");
  EXPECT_EQ(unexpected.rfind("error: reports/q.sql:1:", 0), 0u) << unexpected;
  // The negative limit and the unknown keyword were refused before the runner was called, so only
  // the earlier statement is recorded.
  EXPECT_EQ(runner->queries, std::vector<std::string>{"select * from t"});
}

TEST(Columns, ProbesOncePerRenderedTemplate) {
  Project project;
  auto runner = std::make_shared<FakeRunner>();
  runner->column_list = {{"id", "Int64"}, {"name", "Utf8"}};
  project.settings.runner = runner;
  // One renderer is kept for both renders, since the column cache belongs to it and a new renderer
  // would start with an empty one.
  Renderer renderer = project.make();
  auto out = renderer.render(
      "q.sql",
      "{% for c in columns('t') %}{{ c.name }}:{{ c.type }} {% endfor %}{{ columns('t') }}");
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(
      *out,
      R"(id:Int64 name:Utf8 [{"name": "id", "type": "Int64"}, {"name": "name", "type": "Utf8"}])");
  // Two `columns('t')` calls in one template cost a single probe.
  EXPECT_EQ(runner->probes, std::vector<std::string>{"select * from t as _karvo_cols where 1=0"});
  ASSERT_TRUE(renderer.render("q.sql", "{{ columns('t') }}"));
  // The second render empties the cache first, so the same relation is probed again.
  EXPECT_EQ(runner->probes.size(), 2u);
}

TEST(Columns, ReportsItsFailures) {
  Project project;
  EXPECT_EQ(project.render("{{ columns('t') }}"),
            "error: reports/q.sql:1: `columns('t')` has no connection here");
  auto runner = std::make_shared<FakeRunner>();
  runner->columns_error = "the query returned no result set";
  project.settings.runner = runner;
  EXPECT_EQ(
      project.render("{{ columns('(select 1)') }}"),
      "error: reports/q.sql:1: `columns('(select 1)')` failed: the query returned no result set");
}

TEST(Lookup, ReturnsTheTableWithoutAConnection) {
  Project project;
  // No runner is set in this test: the rows come from the definition itself. The JSON null must
  // arrive as none, and the date as text.
  project.settings.lookups["regions"] = lookups::Lookup{
      "regions",
      "lookups/regions.yml",
      {},
      nlohmann::ordered_json::parse(
          R"([{"code": "N", "since": "2024-03-01"}, {"code": "S", "since": null}])"),
      {{"since", lookups::ColType::Date}},
      lookups::LoadMode::Auto};
  EXPECT_EQ(
      project.render(
          "{% for r in lookup('regions') %}{{ r.code }} {{ r.since }} {{ r.since is string }};"
          "{% endfor %}{{ lookup('regions').columns }}"),
      R"(N 2024-03-01 true;S none false;["code", "since"])");
  EXPECT_EQ(project.render("{{ lookup('nope') }}"),
            "error: reports/q.sql:1: no lookup `nope` under lookups/");
}

}  // namespace
}  // namespace karvo_core::render
