/*
 * Loads small projects, each given as pairs of path and file text, and compares what the loader
 * makes of them with exact expected values. A load yields a LoadResult holding the project and its
 * diagnostics, and each test first requires that a project came back, since bad input is expected
 * to be reported without stopping the load. Diagnostics are compared as whole rendered strings in
 * order, so a change to a code, line number, wording or sort order shows up here. Where the
 * outcome is a list of errors for many inputs, the cases sit in a table and run through one loop.
 * The tests share no state, as each load builds its own project.
 */
#include <gtest/gtest.h>

#include "karvo-core/project/load.h"
#include "karvo-core/project/test_tree.h"

namespace karvo_core::project {
namespace {
using testing::load_files;
using testing::texts_except;
using Files = std::vector<std::pair<std::string, std::string>>;

// The pointer refers into `project.reports`, so it holds only while that project lives and its
// report list isn't changed. An unknown name gives nullptr, which is why callers assert on the
// result before reading through it.
const Report* find_report(const Project& project, std::string_view name) {
  for (const Report& report : project.reports) {
    if (report.name == name) return &report;
  }
  return nullptr;
}

// Keeps the project's own order instead of sorting, so comparing the result also pins the order in
// which the loader stores reports.
std::vector<std::string> names_of(const Project& project) {
  std::vector<std::string> out;
  for (const Report& report : project.reports) out.push_back(report.name);
  return out;
}

// Each case isolates one rule about how a report gets its name or how files of one report combine.
// In "declared twice" three files claim `r`, yet one error is expected, naming the first two. The
// folder cases differ in their advice: when neither file sets `name:` the hint offers either one,
// and when one of them does, it points at the file that took its folder's name.
TEST(ReportFiles, ReportEveryProblemOfNamingAndMerging) {
  const struct {
    const char* name;
    // Path and text of every file in the case's project; the paths matter because a report without
    // `name:` is named after its folder.
    Files files;
    // The full diagnostics in order, so an extra error fails the case just as an absent one does.
    std::vector<std::string> expected;
  } cases[] = {
      {"outside a folder without a name",
       {{"reports/top.yml", "queries: [a]\n"}, {"reports/a.sql", "select 1"}},
       {"error[missing-field]: reports/top.yml: a report outside a report folder needs an explicit "
        "`name:`"}},
      {"empty name",
       {{"reports/s/r.yml", "queries: [a]\nname: ''\n"}, {"reports/a.sql", "select 1"}},
       {"error[invalid-field]: reports/s/r.yml:2: `name` must be a non-empty string"}},
      {"name that is no folder name",
       {{"reports/s/r.yml", "name: ../x\nqueries: [a]\n"}, {"reports/a.sql", "select 1"}},
       {"error[invalid-field]: reports/s/r.yml:1: report name `../x` must be usable as a folder "
        "name (not `.` or "
        "`..`, no `/`, `\\` or NUL)"}},
      {"unknown key",
       {{"reports/s/r.yml", "queries: [a]\ncolor: red\n"}, {"reports/a.sql", "select 1"}},
       {"error[unknown-key]: reports/s/r.yml:2: unknown report key `color`"}},
      {"declared twice",
       {{"reports/a/r.yml", "name: r\nqueries: [a]\n"},
        {"reports/b/r.yml", "name: r\nqueries: [a]\n"},
        {"reports/c/r.yml", "name: r\nqueries: [a]\n"},
        {"reports/a.sql", "select 1"}},
       {"error[duplicate-report-name]: reports/b/r.yml:2: report `r` is declared in both "
        "reports/a/r.yml and "
        "reports/b/r.yml; report names must be unique project-wide"}},
      {"two folders of one name",
       {{"reports/shop/stock/r.yml", "queries: [a]\n"},
        {"reports/warehouse/stock/r.yml", "queries: [a]\n"},
        {"reports/a.sql", "select 1"}},
       {"error[duplicate-report-name]: reports/warehouse/stock/r.yml:1: report `stock` is declared in both "
        "reports/shop/stock/r.yml and reports/warehouse/stock/r.yml; report names must be unique project-wide; "
        "neither file sets `name:`, so each takes its folder's name \u2014 add `name: <unique name>` to one of "
        "them"}},
      {"a folder named like a named report",
       {{"reports/shop/r.yml", "name: stock\nqueries: [a]\n"},
        {"reports/stock/r.yml", "queries: [a]\n"},
        {"reports/a.sql", "select 1"}},
       {"error[duplicate-report-name]: reports/stock/r.yml:1: report `stock` is declared in both "
        "reports/shop/r.yml and reports/stock/r.yml; report names must be unique project-wide; "
        "reports/stock/r.yml sets no `name:`, so it takes its folder's name \u2014 add `name: <unique name>` to "
        "it"}},
      {"only config fragments",
       {{"reports/s/one.yml", "vars: {a: 1}\n"}, {"reports/t/two.yml", "name: s\ntags: [x]\n"}},
       {"error[missing-queries]: reports/s/one.yml: report `s` has no `queries`",
        "error[missing-queries]: reports/t/two.yml: report `s` has no `queries`; a config fragment "
        "must name a "
        "report that declares `queries:`"}},
      {"key declared by two fragments",
       {{"reports/s/a.yml", "vars: {x: 1}\n"},
        {"reports/s/b.yml", "queries: [a]\nvars: {x: 2}\n"},
        {"reports/a.sql", "select 1"}},
       {"error[conflicting-declaration]: reports/s/b.yml:2: `vars` for report `s` is declared in "
        "both "
        "reports/s/a.yml and reports/s/b.yml"}},
  };
  for (const auto& c : cases) {
    // All cases share the same assertion lines, so the trace is what tells which row failed.
    SCOPED_TRACE(c.name);
    const LoadResult result = load_files(c.files);
    // A failed ASSERT returns from the whole test, so the rows after it don't run; a failed EXPECT
    // lets the loop go on.
    ASSERT_TRUE(result.project);
    // The `unmanaged-report` code is filtered out so that rows which leave an SQL file without a
    // working report needn't list it. Tests that compare with `texts` instead check that no such
    // entry appears.
    EXPECT_EQ(texts_except(result.diagnostics, {"unmanaged-report"}), c.expected);
  }
}

// Covers the path without errors: two files in `reports/sales` form one report, with the queries
// from one and the vars and tags from the other, while `reports/zeta/z.yml` shows an explicit
// `name:` beating the folder name.
TEST(ReportFiles, NameComesFromTheFolderAndFragmentsMerge) {
  const LoadResult result = load_files({{"reports/sales/daily.yml", "queries: [a]\n"},
                                        {"reports/sales/extra.yml", "vars: {x: 1}\ntags: [t]\n"},
                                        {"reports/zeta/z.yml", "name: Zeta\nqueries: [b]\n"},
                                        {"reports/a.sql", "select 1"},
                                        {"reports/b.sql", "select 2"}});
  ASSERT_TRUE(result.project);
  EXPECT_EQ(testing::texts(result.diagnostics), std::vector<std::string>{});
  // The order is by name and not by file: `Zeta` sorts before `sales` because upper-case letters
  // come first in byte order, though the sales files are listed first.
  EXPECT_EQ(names_of(*result.project), (std::vector<std::string>{"Zeta", "sales"}));
  const Report* sales = find_report(*result.project, "sales");
  ASSERT_NE(sales, nullptr);
  // The merged report points at the file that declares `queries:`, not at the fragment that only
  // adds settings.
  EXPECT_EQ(sales->file, "reports/sales/daily.yml");
  // The folder path is counted from below `reports/`, so that prefix is not an element of it.
  EXPECT_EQ(sales->folder, std::vector<std::string>{"sales"});
  EXPECT_EQ(sales->tags, std::vector<std::string>{"t"});
  ASSERT_EQ(sales->queries.size(), 1u);
  EXPECT_EQ(sales->queries[0].query, "a");
  EXPECT_EQ(sales->queries[0].file, "reports/a.sql");
  // A report without `sets:` still gets one Binding, and the vars from the `extra.yml` fragment
  // must reach it. `at(0)` throws on an empty list, which gtest records as a failure of this test.
  EXPECT_EQ(sales->bindings.at(0).vars, nlohmann::ordered_json({{"x", 1}}));
}

TEST(QueryEntries, ReportEveryBadEntryAndKeepTheRest) {
  const struct {
    const char* name;
    std::string queries;
    std::vector<std::string> expected;
  } cases[] = {
      {"not a list",
       "queries: a\n",
       {"error[invalid-field]: reports/s/r.yml:1: report `s`: `queries` must be a list"}},
      {"empty list",
       "queries: []\n",
       {"error[missing-queries]: reports/s/r.yml:1: report `s` has an empty `queries` list"}},
      {"entries of the wrong kind",
       "queries:\n  - 3\n  - {tab: true}\n",
       {"error[invalid-field]: reports/s/r.yml:1: report `s`: `queries` entries must be names or "
        "maps",
        "error[invalid-field]: reports/s/r.yml:1: report `s`: a `queries` map entry needs a "
        "`query:` name"}},
      {"paths and extensions",
       "queries:\n  - a.sql\n  - x/a\n  - 'x\\a'\n",
       {"error[invalid-query-name]: reports/s/r.yml:2: report `s`: query `a.sql` must be a bare "
        ".sql basename, with "
        "no path and no extension",
        "error[invalid-query-name]: reports/s/r.yml:3: report `s`: query `x/a` must be a bare .sql "
        "basename, with "
        "no path and no extension",
        "error[invalid-query-name]: reports/s/r.yml:4: report `s`: query `x\\a` must be a bare "
        ".sql basename, with "
        "no path and no extension"}},
      {"no such file",
       "queries: [nothere, '']\n",
       {"error[unknown-query]: reports/s/r.yml:1: report `s`: query `nothere` doesn't match any "
        ".sql file under "
        "reports/",
        "error[unknown-query]: reports/s/r.yml:1: report `s`: query `` doesn't match any .sql file "
        "under reports/"}},
      {"bad settings",
       "queries:\n  - query: a\n    tab: false\n    tab_name: T\n    anchor: 1A\n    header: yes\n "
       "   sheet: x\n"
       "  - query: b\n    tab_name: [x, y]\n    tab: 1\n",
       // An entry's line is the first line holding its name anywhere: `b` is found in `tab: false`.
       {"error[unknown-key]: reports/s/r.yml:2: report `s`: unknown key `sheet` on query `a`",
        "error[invalid-field]: reports/s/r.yml:2: report `s`: `a` has `tab: false`, so its "
        "`tab_name` would never "
        "be used; remove one of them",
        "error[invalid-cell]: reports/s/r.yml:2: report `s`: `anchor` of `a` must be a cell "
        "reference like `A1`",
        "error[invalid-field]: reports/s/r.yml:2: report `s`: `header` of `a` must be true or "
        "false",
        "error[invalid-field]: reports/s/r.yml:3: report `s`: `tab_name` of `b` is a list, but one "
        ".sql file makes "
        "one tab; put each tab's query in its own .sql file and list each in `queries:`",
        "error[invalid-field]: reports/s/r.yml:3: report `s`: `tab` of `b` must be true or false"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only `a` and `b` exist as SQL files in every case, so any other bare name is an unknown
    // query.
    const LoadResult result = load_files({{"reports/s/r.yml", c.queries},
                                          {"reports/a.sql", "select 1"},
                                          {"reports/b.sql", "select 2"}});
    ASSERT_TRUE(result.project);
    EXPECT_EQ(texts_except(result.diagnostics, {"unmanaged-report"}), c.expected);
  }
}

// The list b, a, b must come out as three entries in that order: a repeated query is a second
// entry with settings of its own, not a duplicate to be folded away.
TEST(QueryEntries, TypesSettingsAndKeepsOrderAndRepeats) {
  const LoadResult result = load_files({{"reports/s/r.yml",
                                         "queries:\n  - b\n  - query: a\n    tab: false\n    "
                                         "anchor: B7\n    header: false\n  - query: b\n"
                                         "    tab_name: Totals\n"},
                                        {"reports/a.sql", "select 1"},
                                        {"reports/b.sql", "select 2"}});
  ASSERT_TRUE(result.project);
  EXPECT_EQ(testing::texts(result.diagnostics), std::vector<std::string>{});
  const Report* report = find_report(*result.project, "s");
  ASSERT_NE(report, nullptr);
  // Has to be an ASSERT, because the lines below index up to 2 and would read past the end of a
  // shorter list.
  ASSERT_EQ(report->queries.size(), 3u);
  EXPECT_EQ(report->queries[0].query, "b");
  // The plain entry `b` sets nothing, so this pins the default: a query gets a tab unless told
  // otherwise.
  EXPECT_TRUE(report->queries[0].tab);
  EXPECT_EQ(report->queries[1].query, "a");
  EXPECT_FALSE(report->queries[1].tab);
  EXPECT_EQ(report->queries[1].anchor, "B7");
  EXPECT_EQ(report->queries[1].header, false);
  // The name belongs to the second `b` alone, which is found by its position since both entries
  // share the query name.
  EXPECT_EQ(report->queries[2].tab_name, "Totals");
}

// Three set files are read in order, so `monthly` in `b_sets.yml` meets the one already taken from
// `a_sets.yml`. A bad field costs only that field, whereas a bad name costs the whole Set.
TEST(SetFiles, FirstDeclarationWinsAndBadFieldsAreReported) {
  const LoadResult result =
      load_files({{"a_sets.yml", "monthly: {vars: {m: 1}, profile: wh2}\nweekly:\n"},
                  {"b_sets.yml",
                   "monthly: {vars: {m: 2}}\nodd: {profile: ~}\nodd2: {vars: [1]}\n"
                   "nil: {vars: ~}\n"},
                  {"c_sets.yml", "a/b: {vars: {}}\n"}});
  ASSERT_TRUE(result.project);
  // A null `profile` is an error but a null `vars` is not, so `odd` appears in this list and `nil`
  // doesn't.
  EXPECT_EQ(testing::texts(result.diagnostics),
            (std::vector<std::string>{
                "error[duplicate-set]: b_sets.yml:1: Set `monthly` is also declared in a_sets.yml",
                "error[invalid-field]: b_sets.yml:2: Set `odd`: `profile` must be a string",
                "error[invalid-field]: b_sets.yml:3: Set `odd2`: `vars` must be a map",
                "error[invalid-field]: c_sets.yml:1: Set name `a/b` must be usable as a folder "
                "name (not `.` or `..`, no `/`, `\\` or NUL)"}));
  const auto& sets = result.project->sets;
  // The five are monthly, weekly, odd, odd2 and nil. The second `monthly` adds nothing, and `a/b`
  // is dropped for its name.
  ASSERT_EQ(sets.size(), 5u);
  // The value 1 comes from the first file; the later declaration's 2 is neither merged in nor put
  // in its place.
  EXPECT_EQ(sets.at("monthly").vars, nlohmann::ordered_json({{"m", 1}}));
  EXPECT_EQ(sets.at("monthly").profile, "wh2");
  // `weekly:` has no value at all, yet it is a valid declaration with empty vars.
  EXPECT_EQ(sets.at("weekly").vars, nlohmann::ordered_json::object());
  EXPECT_FALSE(sets.at("odd").profile);
  EXPECT_EQ(sets.at("nil").vars, nlohmann::ordered_json::object());
}

// The files hold two cycles, a → b → a and c → c, and two names that resolve to nothing.
// `ref('codes')` must pass because a lookup file satisfies it, and refs inside a macro body are
// checked like those in reports.
TEST(RefChecks, UnknownTargetsAndCyclesAreReportedOnce) {
  const LoadResult result = load_files(
      {{"reports/s/r.yml", "queries: [a, b, c]\n"},
       {"reports/a.sql", "select 1\nfrom {{ ref('b') }}\n"},
       {"reports/b.sql", "select 2\n\nfrom {{ ref('a') }} join {{ ref('codes') }}\n"},
       {"reports/c.sql", "select {{ ref('c') }}, {{ ref('nope') }}\n"},
       {"reports/helper.sql", "select 3"},
       {"macros/m.sql", "{% macro m() %}{{ ref('helper') }}{{ ref('gone') }}{% endmacro %}\n"},
       {"lookups/codes.csv", "code,name\na,b\n"}});
  ASSERT_TRUE(result.project);
  EXPECT_EQ(testing::texts(result.diagnostics),
            (std::vector<std::string>{
                "error[unknown-ref]: macros/m.sql:1: `ref('gone')`: there's no `gone.sql` under "
                "reports/ and no lookup "
                "`gone` under lookups/",
                "error[ref-cycle]: reports/b.sql:3: `ref()` cycle: a \u2192 b \u2192 a",
                "error[unknown-ref]: reports/c.sql:1: `ref('nope')`: there's no `nope.sql` under "
                "reports/ and no "
                "lookup `nope` under lookups/",
                "error[ref-cycle]: reports/c.sql:1: `ref()` cycle: c \u2192 c"}));
  // A file that only a ref() names is claimed, so it is no unmanaged report.
  EXPECT_EQ(names_of(*result.project), std::vector<std::string>{"s"});
}

// An SQL file and a lookup share one namespace for `ref()`, so `orders` would be ambiguous even
// though nothing here refers to it.
TEST(RefChecks, LookupNamedLikeAnSqlFileIsReported) {
  const LoadResult result = load_files({{"reports/s/r.yml", "queries: [orders]\n"},
                                        {"reports/orders.sql", "select 1"},
                                        {"lookups/orders.csv", "id\n1\n"}});
  ASSERT_TRUE(result.project);
  EXPECT_EQ(testing::texts(result.diagnostics),
            std::vector<std::string>{
                "error[duplicate-ref-name]: lookups/orders.csv: lookup `orders` has the same name "
                "as reports/orders.sql; `ref()` names must be unique"});
  // The clash is reported, but the lookup stays in the project.
  EXPECT_EQ(result.project->lookups.count("orders"), 1u);
}

}  // namespace
}  // namespace karvo_core::project
