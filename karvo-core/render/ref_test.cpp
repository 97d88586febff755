/*
 * Renders templates that call ref() and checks the SQL put in its place, for queries as well as
 * lookup tables. Query tests cover the parentheses, the one-statement rule, cycles and the lines
 * that errors report. Lookup tests use a fake runner that records load attempts, so they can tell
 * a loaded table from an inlined one and a cached answer from a new one. Where cached state,
 * warnings or recovery after an error matter, a test keeps one Renderer across several renders.
 */
#include <gtest/gtest.h>

#include "karvo-core/render/test_fixture.h"

namespace karvo_core::render {
namespace {

using testing::FakeRunner;
using testing::Project;

// Builds a lookup with one integer column, `code`, counting up from 0, so the row count alone
// decides how an Auto lookup is treated.
lookups::Lookup yaml_lookup(const std::string& name, int rows, lookups::LoadMode load) {
  auto list = nlohmann::ordered_json::array();
  for (int i = 0; i < rows; ++i) list.push_back({{"code", i}});
  return lookups::Lookup{
      name, "lookups/" + name + ".yml", {}, list, {{"code", lookups::ColType::Integer}}, load};
}

TEST(Ref, RendersAQueryAsOneParenthesisedStatement) {
  Project project;
  project.macro("macros/m.sql", "{% macro cols() %}id, amount{% endmacro %}");
  project.query(
      "orders",
      "-- all orders\nselect {{ cols() }} from orders where region = '{{ var('region') }}';\n");
  project.settings.vars = {{"region", "north"}};
  // The referenced query can use the project's macros and variables. Its comment is kept, but the
  // final semicolon is gone, as it would break the enclosing select.
  EXPECT_EQ(
      project.render("select * from {{ ref('orders') }} o"),
      "select * from (\n-- all orders\nselect id, amount from orders where region = 'north'\n) o");
}

TEST(Ref, RefusesQueriesWithoutExactlyOneStatement) {
  Project project;
  project.query("a", "select 1; select 2;");
  // A file holding nothing but a comment yields no statement, the other way to miss exactly one.
  project.query("empty", "-- nothing\n");
  EXPECT_EQ(project.render("{{ ref('a') }}"),
            "error: reports/q.sql:1: `ref('a')` needs reports/a.sql to hold exactly one statement, "
            "but it has 2");
  EXPECT_EQ(project.render("{{ ref('empty') }}"),
            "error: reports/q.sql:1: `ref('empty')` needs reports/empty.sql to hold exactly one "
            "statement, but it has 0");
  EXPECT_EQ(project.render("{{ ref('missing') }}"),
            "error: reports/q.sql:1: `ref('missing')`: no `missing.sql` and no lookup `missing` in "
            "the project");
}

TEST(Ref, ReportsCyclesWithTheirChain) {
  Project project;
  project.query("a", "select * from {{ ref('b') }}");
  project.query("b", "\nselect * from {{ ref('a') }}");
  project.query("self", "select * from {{ ref('self') }}");
  project.query("ok", "select 1");
  Renderer renderer = project.make();
  auto cycle = renderer.render("reports/c.sql", "{{ ref('a') }}");
  ASSERT_FALSE(cycle);
  // The bare message is compared first, as the chain has to be right whatever location is shown.
  EXPECT_EQ(cycle.error().message, "`ref()` cycle: a → b → a");
  // Shown at the outer template's path with the line inside the referenced query.
  EXPECT_EQ(cycle.error().text(), "reports/c.sql:2: `ref()` cycle: a → b → a");
  auto self = renderer.render("reports/c.sql", "{{ ref('self') }}");
  ASSERT_FALSE(self);
  EXPECT_EQ(self.error().message, "`ref()` cycle: self → self");
  // A failed render leaves nothing on the stack: the same renderer goes on working.
  auto ok = renderer.render("reports/c.sql", "{{ ref('ok') }} {{ ref('ok') }}");
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(*ok, "(\nselect 1\n) (\nselect 1\n)");
}

TEST(Ref, ErrorsInsideAReferencedQueryKeepTheirLine) {
  Project project;
  // The undefined name is on the second line of `inner`, and that line is reported although the
  // outer template has just one.
  project.query("inner", "select 1\nfrom {{ nowhere }}");
  EXPECT_EQ(project.render("{{ ref('inner') }}"), "error: reports/q.sql:2: undefined value");
  // Registers a path without creating the file, so the failure comes from reading it.
  project.settings.queries["gone"] = "reports/gone.sql";
  EXPECT_EQ(project.render("{{ ref('gone') }}"),
            "error: reports/q.sql:1: can't read reports/gone.sql: No such file or directory");
}

TEST(Ref, InlinesOrLoadsLookups) {
  // Each case gives the table's size and load mode and what the source can do, then the start of
  // the expected SQL, the load attempts as `name:rows`, and the number of warnings. A refused
  // attempt still counts as a load, as the source that can't load shows.
  const struct {
    const char* name;
    int rows;
    lookups::LoadMode load;
    bool runner;
    bool can_load;
    const char* expected_start;
    std::vector<std::string> loads;
    std::size_t warnings;
  } cases[] = {
      {"small auto is inlined",
       10,
       lookups::LoadMode::Auto,
       true,
       true,
       "(select * from (values",
       {},
       0},
      {"large auto is loaded",
       500,
       lookups::LoadMode::Auto,
       true,
       true,
       "pg_temp.codes",
       {"codes:500"},
       0},
      {"large auto on a source that can't load",
       500,
       lookups::LoadMode::Auto,
       true,
       false,
       "(select * from (values",
       {"codes:500"},
       1},
      {"large auto offline",
       500,
       lookups::LoadMode::Auto,
       false,
       true,
       "(select * from (values",
       {},
       0},
      {"temp_table is loaded whatever its size",
       1,
       lookups::LoadMode::TempTable,
       true,
       true,
       "pg_temp.codes",
       {"codes:1"},
       0},
      {"inline is never loaded",
       500,
       lookups::LoadMode::Inline,
       true,
       true,
       "(select * from (values",
       {},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Project project;
    project.settings.lookups["codes"] = yaml_lookup("codes", c.rows, c.load);
    // The runner is created even for the offline case, where it isn't handed to the project, so
    // that its empty load record can be checked the same way.
    auto runner = std::make_shared<FakeRunner>();
    runner->can_load = c.can_load;
    if (c.runner) project.settings.runner = runner;
    Renderer renderer = project.make();
    auto first = renderer.render("q.sql", "{{ ref('codes') }}");
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(first->rfind(c.expected_start, 0), 0u) << *first;
    // The second use comes from the cache without touching the source.
    EXPECT_EQ(*renderer.render("q.sql", "{{ ref('codes') }}"), *first);
    // Checked after both renders: a second load would show up here as another `codes:500`.
    EXPECT_EQ(runner->loads, c.loads);
    auto warnings = renderer.take_warnings();
    // Two renders of a table that can't be loaded still give one warning, because the inlined SQL
    // was cached the first time.
    EXPECT_EQ(warnings.size(), c.warnings);
    if (!warnings.empty()) {
      EXPECT_EQ(warnings[0],
                "lookup `codes` has 500 rows; this source can't load it into a temp table, so it's "
                "inlined in the SQL. Data this size probably belongs in a table in the database");
    }
  }
}

TEST(Ref, LookupsWinOverQueriesAndReportLoadFailures) {
  Project project;
  project.settings.lookups["codes"] = yaml_lookup("codes", 1, lookups::LoadMode::Inline);
  project.query("codes", "select 'the query'");
  // The output is the lookup's single row, with code 0, and not the text of the query that shares
  // its name.
  EXPECT_EQ(project.render("{{ ref('codes') }}"), "(select * from (values\n  (0)\n) as t(code))");

  // Replaces the lookup with one that must be loaded, so that a single row is enough to reach the
  // runner's failure.
  project.settings.lookups["codes"] = yaml_lookup("codes", 1, lookups::LoadMode::TempTable);
  auto runner = std::make_shared<FakeRunner>();
  runner->load_error = "permission denied";
  project.settings.runner = runner;
  EXPECT_EQ(project.render("{{ ref('codes') }}"),
            "error: reports/q.sql:1: loading lookup `codes`: permission denied");

  runner->load_error.reset();
  runner->load_warning = "kept as text";
  // Warnings are collected by the renderer, so the test holds on to one to read them after
  // rendering.
  Renderer renderer = project.make();
  EXPECT_EQ(*renderer.render("q.sql", "{{ ref('codes') }}"), "pg_temp.codes");
  EXPECT_EQ(renderer.take_warnings(), std::vector<std::string>{"lookup `codes`: kept as text"});
}

}  // namespace
}  // namespace karvo_core::render
