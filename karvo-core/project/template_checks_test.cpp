/*
 * Pins down which findings the template checks give, with their wording, line and order. Each
 * `check_templates` test writes files into a temporary tree, builds a `Project` by hand with the
 * small builders below instead of loading one, and compares the sorted diagnostic texts. The
 * builders only name paths, so a test has to write a file itself before its text can be checked.
 * The `json_strings` test needs no tree, and the `check_macro_namespaces` test calls that function
 * directly and compares the findings in the list's own order.
 */
#include "karvo-core/project/template_checks.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "karvo-core/project/test_tree.h"

namespace karvo_core::project {
namespace {

using testing::TestTree;

QueryEntry query(const std::string& name) {
  QueryEntry entry;
  entry.query = name;
  entry.file = "reports/" + name + ".sql";
  return entry;
}

Binding binding(std::optional<std::string> set, nlohmann::ordered_json vars, std::vector<QueryEntry> queries) {
  Binding out;
  out.set = std::move(set);
  out.vars = std::move(vars);
  out.queries = std::move(queries);
  return out;
}

Report report(std::string name, std::vector<Binding> bindings) {
  Report out;
  out.name = std::move(name);
  // Reads `out.name` because `name` has already been moved from. `report("r", ...)` gives
  // `reports/r.yml`, the file that findings in output texts point at.
  out.file = "reports/" + out.name + ".yml";
  out.bindings = std::move(bindings);
  return out;
}

// Keeps the tests independent of the machine's real environment. `SET_EMPTY` yields an empty
// string and unlisted names yield `nullopt`, two answers the check has to tell apart.
render::EnvLookup fake_environment() {
  return [](const std::string& name) -> std::optional<std::string> {
    if (name == "SET_EMPTY") return std::string();
    if (name == "HOME") return std::string("/home/x");
    return std::nullopt;
  };
}

// Takes the project by value, so setting the root leaves the caller's copy alone and one project
// can be checked twice with different `cli` names. The result is sorted, so expected lists follow
// display order.
std::vector<std::string> check(const TestTree& tree, Project project, const std::set<std::string>& cli = {}) {
  project.root = tree.root();
  diag::Diagnostics diagnostics;
  check_templates(project, cli, fake_environment(), diagnostics);
  return testing::texts(diagnostics);
}

// Tail of the unknown-run-attribute message, starting right after the quoted attribute. It is
// compared word for word, so a change to the hint has to be made here too.
constexpr const char* kRunHint =
    " isn't part of the run context; known: run.report, run.set, run.target, run.profile, run.source_type, "
    "run.schedule, run.date (a date: .prev_month, .month_start, .yyyymmdd, ...), run.now, run.timezone, "
    "run.date_format(...)";

TEST(CheckTemplates, VarWithoutValueIsReportedPerBinding) {
  auto tree = TestTree::create();
  ASSERT_TRUE(tree);
  tree->write("reports/q.sql",
              "select var('plain')\nfrom t\nwhere r = {{ var('region') }} and y = {{ var('year', 2026) }}\n");
  Project project;
  // Both Bindings use the same query file, but only `us` lacks `region`: one finding, naming that
  // Set.
  project.reports = {report("r", {binding("eu", {{"region", "eu"}}, {query("q")}),
                                  binding("us", nlohmann::ordered_json::object(), {query("q")})})};
  EXPECT_EQ(check(*tree, project),
            std::vector<std::string>{"error[unresolved-var]: reports/q.sql:3: `var('region')` has no value for report "
                                     "`r`, Set `us` (checked --var, Set, report, folder and project vars) and no "
                                     "default"});
  // A `--var` name counts for every Binding, so the finding for `us` goes away.
  EXPECT_TRUE(check(*tree, project, {"region"}).empty());
}

TEST(CheckTemplates, FollowsRefsAndMacrosTransitively) {
  auto tree = TestTree::create();
  ASSERT_TRUE(tree);
  tree->write("macros/m.sql",
              "{% macro a() %}{{ b() }}{% endmacro %}\n"
              "\n"
              "{% macro b() %}\n"
              "  {{ var('x') }}\n"
              "{% endmacro %}\n"
              "{% macro unused() %}{{ var('never') }}{% endmacro %}\n");
  tree->write("reports/q.sql", "select {{ a() }} from {{ ref('other') }} join {{ ref('lk') }}\n");
  // Refers back to `q`, making a cycle that the walk has to end by itself.
  tree->write("reports/other.sql", "\n{{ var('y') }} {{ ref('q') }}\n");
  Project project;
  project.macro_files = {"macros/m.sql"};
  // `lk` is left out on purpose: a `ref()` without an SQL file gives no finding here.
  project.sql_files = {{"q", "reports/q.sql"}, {"other", "reports/other.sql"}};
  // `s` supplies `x`, so it is reported for `r` alone, while `y` is missing in both and appears
  // once per report.
  project.reports = {report("r", {binding(std::nullopt, nlohmann::ordered_json::object(), {query("q")})}),
                     report("s", {binding(std::nullopt, {{"x", 1}}, {query("q")})})};
  const std::string tail = " (checked --var, Set, report, folder and project vars) and no default";
  EXPECT_EQ(check(*tree, project),
            (std::vector<std::string>{
                "error[unresolved-var]: macros/m.sql:4: `var('x')` has no value for report `r`" + tail,
                "error[unresolved-var]: reports/other.sql:2: `var('y')` has no value for report `r`" + tail,
                "error[unresolved-var]: reports/other.sql:2: `var('y')` has no value for report `s`" + tail,
            }));
}

TEST(CheckTemplates, SyntaxErrorStopsTheOtherTextChecksButNotVars) {
  auto tree = TestTree::create();
  ASSERT_TRUE(tree);
  // The `if` is never closed, so the file doesn't parse. `NOPE` and `run.bogus` would each be a
  // finding in a valid file; here only the `var()` is still picked up.
  tree->write("reports/q.sql", "select {{ env_var('NOPE') }} {{ run.bogus }} {{ var('v') }}\n{% if x %}\nselect 2\n");
  Project project;
  project.reports = {report("r", {binding(std::nullopt, nlohmann::ordered_json::object(), {query("q")})})};
  const auto found = check(*tree, project);
  ASSERT_EQ(found.size(), 2u);
  EXPECT_TRUE(found[0].starts_with("error[unresolved-var]: reports/q.sql:1: `var('v')`")) << found[0];
  EXPECT_TRUE(found[1].starts_with("error[jinja-syntax]: reports/q.sql:")) << found[1];
  EXPECT_NE(found[1].find(": Jinja syntax error: "), std::string::npos) << found[1];
}

TEST(CheckTemplates, EnvVarsAndRunAttributes) {
  auto tree = TestTree::create();
  ASSERT_TRUE(tree);
  // Nothing calls `a`, yet its `run` attributes are reported: unlike `var()`, this check doesn't
  // wait for a Binding to reach the macro. `run.report.upper()` passes as a method on a known
  // attribute, whereas names after `run.date` are checked too.
  tree->write("macros/m.sql", "{% macro a() %}\n{{ run.reprot }} {{ run.date.prev_month }} {{ run.date.nope }}\n"
                              "{{ run.report.upper() }}{% endmacro %}\n");
  // The first line shows the three accepted cases: set, set but empty, and unset with a default.
  tree->write("reports/q.sql",
              "{{ env_var('HOME') }} {{ env_var('SET_EMPTY') }} {{ env_var('HOME2', '') }}\n{{ env_var('MISSING') }}\n");
  Project project;
  project.macro_files = {"macros/m.sql"};
  project.reports = {report("r", {binding(std::nullopt, nlohmann::ordered_json::object(), {query("q")})})};
  EXPECT_EQ(check(*tree, project),
            (std::vector<std::string>{
                std::string("error[unknown-run-attribute]: macros/m.sql:2: `run.reprot`") + kRunHint,
                std::string("error[unknown-run-attribute]: macros/m.sql:2: `run.date.nope`") + kRunHint,
                "error[unset-env-var]: reports/q.sql:2: `env_var('MISSING')`: environment variable `MISSING` is not "
                "set and no default is given",
            }));
}

TEST(CheckTemplates, OutputTextsAreCheckedAtTheirLineInTheReportFile) {
  auto tree = TestTree::create();
  ASSERT_TRUE(tree);
  std::string yaml;
  for (int i = 1; i < 12; ++i) yaml += fmt::format("# line {}\r\n", i);
  yaml += "      path: \"out/{{ var('day') }}.csv\"\r\n";
  yaml += "      subject: \"{{ run.bogus }}\"\n";
  tree->write("reports/r.yml", yaml);
  // No queries at all: the output texts are checked even so.
  Binding b = binding(std::nullopt, nlohmann::ordered_json::object(), {});
  // The broken `{% if %}` sits in a list inside a map, so it is found only if options are searched
  // at every depth. The number and the text without a template give nothing.
  b.output.destinations.push_back(
      {"sftp", "out/{{ var('day') }}.csv",
       {{"subject", "{{ run.bogus }}"}, {"plain", "no template"}, {"deep", {{"list", {"{% if %}", 3}}}}}});
  b.output.template_ = Template{"t.xlsx", {TemplateBinding{.sheet = "S", .value = "{{\n var('tv') }}"}}};
  Project project;
  project.reports = {report("r", {b})};
  const std::string tail = " (checked --var, Set, report, folder and project vars) and no default";
  const auto found = check(*tree, project);
  ASSERT_EQ(found.size(), 4u) << ::testing::PrintToString(found);
  // "{% if %}" and the two-line value appear on no single line of the file,
  // so their own line numbers stand.
  EXPECT_TRUE(found[0].starts_with("error[jinja-syntax]: reports/r.yml:1: Jinja syntax error: ")) << found[0];
  EXPECT_EQ(found[1], "error[unresolved-var]: reports/r.yml:2: `var('tv')` has no value for report `r`" + tail);
  EXPECT_EQ(found[2], "error[unresolved-var]: reports/r.yml:12: `var('day')` has no value for report `r`" + tail);
  EXPECT_EQ(found[3], std::string("error[unknown-run-attribute]: reports/r.yml:13: `run.bogus`") + kRunHint);
}

TEST(JsonStrings, CollectsTextsDepthFirst) {
  // `b` comes before `a`, so `x` must be first; sorted keys would give `y`, `w`, `x`. Keys,
  // numbers, booleans and nulls are not collected.
  const nlohmann::ordered_json value = {{"b", "x"}, {"a", {1, "y", {{"z", {"w", nullptr, true}}}}}, {"c", 2.5}};
  EXPECT_EQ(json_strings(value), (std::vector<std::string>{"x", "y", "w"}));
  EXPECT_EQ(json_strings("solo"), std::vector<std::string>{"solo"});
  EXPECT_TRUE(json_strings(nullptr).empty());
}

TEST(CheckMacroNamespaces, ReportsClashesAndUnknownDispatchNamespaces) {
  auto tree = TestTree::create();
  ASSERT_TRUE(tree);
  tree->write("macros/m.sql", "{% macro fmt_money(x) %}{{ x }}{% endmacro %}\n");
  Project project;
  project.name = "proj";
  project.root = tree->root();
  // `macros/missing.sql` is never written; this check passes over it without a finding.
  project.macro_files = {"macros/m.sql", "macros/missing.sql"};
  // `lookups` differs from the built-in `lookup` by one letter and must pass, since whole names
  // are compared. `utils` clashes with nothing.
  for (const char* name : {"lookup", "fmt_money", "proj", "lookups", "utils", "run"}) {
    project.packages.push_back(Package{name, "", {}});
  }
  // Neither `zeta` nor `alpha` is the project or a package, and that gives no finding: only the
  // names in the search lists are checked.
  project.dispatch = {{"zeta", {"proj", "utils"}}, {"alpha", {"utlis", "proj", "nope"}}};
  diag::Diagnostics diagnostics;
  check_macro_namespaces(project, diagnostics);
  std::vector<std::string> found;
  for (const auto& d : diagnostics) found.push_back(diag::to_text(d));
  EXPECT_EQ(found, (std::vector<std::string>{
                       "error[package-name-clash]: package `lookup` has the same name as a KARVO function or "
                       "variable; macros couldn't be called through it",
                       "error[package-name-clash]: package `fmt_money` has the same name as a macro in macros/; "
                       "macros couldn't be called through it",
                       "error[package-name-clash]: package `proj` has the same name as this project; macros "
                       "couldn't be called through it",
                       "error[package-name-clash]: package `run` has the same name as a KARVO function or variable; "
                       "macros couldn't be called through it",
                       "error[invalid-field]: karvo_project.yml: `dispatch` for `alpha` searches `utlis`, which is "
                       "neither this project nor an installed package",
                       "error[invalid-field]: karvo_project.yml: `dispatch` for `alpha` searches `nope`, which is "
                       "neither this project nor an installed package",
                   }));
}

}  // namespace
}  // namespace karvo_core::project
