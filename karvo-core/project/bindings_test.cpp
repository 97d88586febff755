#include <gtest/gtest.h>

#include "karvo-core/project/load.h"
#include "karvo-core/project/test_tree.h"

namespace karvo_core::project {
namespace {
using testing::load_files;
using testing::texts_except;
using Files = std::vector<std::pair<std::string, std::string>>;
using Json = nlohmann::ordered_json;

// The shared tail of the message for a `schedule` key, written out again here so that a change to
// the wording in the loader shows up as a failure.
const std::string kSchedule =
    " is no longer supported; declare schedules in schedules.yml as named entries (`name`, "
    "`report:`/`select:`, "
    "`cron`/`every`/`rrule`, optional `vars`)";

// Loads one report `s` (reports/s/r.yml) over the SQL files a, b and c and
// the Sets m and n of sets.yml, plus `more` files.
LoadResult load_report(const std::string& yaml, Files more = {}) {
  // In sets.yml `m` brings just a variable and `n` just a profile, so a test can tell which of the
  // two a value came from.
  Files files = {{"reports/s/r.yml", yaml},
                 {"reports/a.sql", "select 1"},
                 {"reports/b.sql", "select 2"},
                 {"reports/c.sql", "select 3"},
                 {"sets.yml", "m: {vars: {from: m}}\nn: {profile: wh}\n"}};
  files.insert(files.end(), more.begin(), more.end());
  return load_files(files);
}

// Flattens a Binding's queries for comparison: a plain entry gives `a`, one with a tab name gives
// `a:Totals`. Order and repeats are kept.
std::vector<std::string> queries_of(const Binding& binding) {
  std::vector<std::string> out;
  for (const QueryEntry& entry : binding.queries)
    out.push_back(entry.query + (entry.tab_name ? ":" + *entry.tab_name : ""));
  return out;
}

// One row for each way a report key can be wrong. Loading still gives a project in these cases,
// and the last row shows that messages about an inline Set name the report file without a line.
TEST(BindingResolution, ReportsEveryBadReportKey) {
  const struct {
    const char* name;
    std::string yaml;
    std::vector<std::string> expected;
  } cases[] = {
      {"tags",
       "queries: [a]\ntags: [x, 1]\n",
       {"error[invalid-field]: reports/s/r.yml:2: report `s`: `tags` must be a list of strings"}},
      {"profile and sets",
       "queries: [a]\nprofile: wh\nsets: [m]\n",
       {"error[profile-and-sets]: reports/s/r.yml:3: report `s` declares both `profile:` and "
        "`sets:`; use one or the "
        "other"}},
      {"profile",
       "queries: [a]\nprofile: 3\n",
       {"error[invalid-field]: reports/s/r.yml:2: report `s`: `profile` must be a string"}},
      {"timezone",
       "queries: [a]\ntimezone: Mars/Base\n",
       {"error[invalid-timezone]: reports/s/r.yml:2: report `s`: `timezone`: `Mars/Base` isn't a "
        "timezone; use an "
        "IANA name such as `UTC` or `Australia/Sydney`"}},
      {"vars",
       "queries: [a]\nvars: [1]\n",
       {"error[invalid-field]: reports/s/r.yml:2: report `s`: `vars` must be a map"}},
      {"schedule",
       "queries: [a]\nschedule: daily\n",
       {"error[schedule-moved]: reports/s/r.yml:2: report `s`: `schedule`" + kSchedule}},
      {"default set without sets",
       "queries: [a]\ndefault_set: m\n",
       {"error[unknown-default-set]: reports/s/r.yml:2: report `s`: `default_set` needs a `sets:` "
        "list"}},
      {"default set not listed",
       "queries: [a]\nsets: []\ndefault_set: m\n",
       {"error[unknown-default-set]: reports/s/r.yml:3: report `s`: `default_set` `m` isn't one of "
        "the report's "
        "`sets:`"}},
      {"refused Set counts as missing",
       "queries: [a]\nsets: [zz]\ndefault_set: zz\n",
       {"error[unknown-set]: reports/s/r.yml:2: report `s`: Set `zz` isn't declared in sets.yml",
        "error[unknown-default-set]: reports/s/r.yml:3: report `s`: `default_set` `zz` isn't one "
        "of the report's "
        "`sets:`"}},
      {"default set of another kind is ignored", "queries: [a]\ndefault_set: 3\n", {}},
      {"report output merge",
       "queries: [a]\noutput:\n  destination: {path: p}\n",
       {"error[invalid-field]: reports/s/r.yml:2: report `s`: this overrides `destination` with no "
        "`profile:`, but "
        "it inherits 2 destinations, so it's unclear which one to change; override the full list "
        "instead"}},
      {"tab names",
       "queries: [a]\nsets:\n  - name: x\n    tab_names: {zz: T, a: [1]}\n",
       {"error[unknown-query]: reports/s/r.yml: report `s`, Set `x`: `tab_names` names `zz`, which "
        "isn't one of this "
        "Binding's queries",
        "error[invalid-field]: reports/s/r.yml: report `s`, Set `x`: `tab_name` of `a` is a list, "
        "but one .sql file "
        "makes one tab; put each tab's query in its own .sql file and list each in `queries:`"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder's two `local` destinations are there for the output merge row: its `{path: p}`
    // names no profile, so it can't be matched to one of them. The other rows set no `output` and
    // don't trip over them. `default_profile` keeps missing-profile errors out of the lists.
    const LoadResult result = load_report(
        c.yaml, {{"karvo_project.yml",
                  "name: p\ndefault_profile: wh\nreports:\n  s:\n    +output:\n      destination: "
                  "[{profile: local}, {profile: local, path: x}]\n"}});
    ASSERT_TRUE(result.project);
    // Most rows list just query `a`, which leaves b.sql and c.sql in no report; the notes about
    // such files are filtered out.
    EXPECT_EQ(texts_except(result.diagnostics, {"unmanaged-report"}), c.expected);
  }
}

// Here the two destinations come from the project's `default_output` and the ambiguous override
// from the folder. The message names the report file without a line, as the mistake isn't in that
// file. The report lists all three SQL files, so the diagnostics can be compared unfiltered.
TEST(BindingResolution, FolderMergeErrorsNameTheReportFile) {
  const LoadResult result = load_report(
      "queries: [a, b, c]\n", {{"karvo_project.yml",
                                "name: p\ndefault_profile: wh\ndefault_output: {destination: "
                                "[{profile: local}, {profile: local}]}\n"
                                "reports:\n  s:\n    +output: {destination: {path: q}}\n"}});
  ASSERT_TRUE(result.project);
  EXPECT_EQ(testing::texts(result.diagnostics),
            std::vector<std::string>{
                "error[invalid-field]: reports/s/r.yml: report `s`: folder config: this overrides "
                "`destination` with no `profile:`, but it inherits 2 destinations, so it's "
                "unclear which one to change; override the full list instead"});
}

// Sets the same keys on several levels to show which one wins: `shared` is given by the project,
// the root folder, the report and one inline Set.
TEST(BindingResolution, LayersFollowTheirPrecedence) {
  const LoadResult result = load_report(
      "queries: [a, b]\ntags: [b, c]\nvars: {r: report, shared: report}\ntimezone: Europe/Berlin\n"
      "sets:\n  - m\n  - name: n\n    vars: {shared: inline}\n",
      {{"karvo_project.yml",
        "name: p\ndefault_profile: wh\ntimezone: UTC\nvars: {shared: project, p: 1}\nreports:\n  "
        "+tags: [a]\n"
        "  +vars: {shared: root}\n  s:\n    +tags: [b]\n    +profile: folder\n    +timezone: "
        "Asia/Tokyo\n"},
       {"profiles.yml",
        "sources:\n  wh: {target: d, targets: {d: {type: postgres}}}\n"
        "  folder: {target: d, targets: {d: {type: postgres}}}\n"}});
  ASSERT_TRUE(result.project);
  EXPECT_EQ(texts_except(result.diagnostics, {"unmanaged-report"}), std::vector<std::string>{});
  // The report isn't first here: c.sql is in no `queries:` list, and `s` comes second. Where a
  // test lists all three files, `s` is at index 0.
  const Report& report = result.project->reports.at(1);
  ASSERT_EQ(report.name, "s");
  // The folders give `a` and `b`, the report `b` and `c`; the repeated `b` appears once.
  EXPECT_EQ(report.tags, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(report.timezone, "Europe/Berlin");
  EXPECT_TRUE(report.has_sets);
  ASSERT_EQ(report.bindings.size(), 2u);
  const Binding* m = report.binding("m");
  const Binding* n = report.binding("n");
  ASSERT_TRUE(m && n);
  // The report's `shared` beats the root folder's and the project's but keeps the first position,
  // where the project put it. `from` is added last, by the Set in sets.yml.
  EXPECT_EQ(m->vars.dump(), R"({"shared":"report","p":1,"r":"report","from":"m"})");
  // `m` has no profile of its own, so the folder's `+profile` applies ahead of the project's
  // `default_profile`.
  EXPECT_EQ(m->profile, "folder");
  // The variable in the inline entry beats the report's value, while `p` and `r` are still
  // inherited.
  EXPECT_EQ(n->vars.dump(), R"({"shared":"inline","p":1,"r":"report"})");
  // `wh` comes from the Set in sets.yml and not from `default_profile`: the folder's profile would
  // have come before the project default.
  EXPECT_EQ(n->profile, "wh");
  // With `sets:` the Binding without a Set isn't among the report's Bindings; it is found in
  // `base_binding`, which has no Set name and takes the folder's profile.
  EXPECT_FALSE(report.binding("default"));
  EXPECT_FALSE(report.base_binding.set);
  EXPECT_EQ(report.base_binding.profile, "folder");
}

// Nothing names a profile, so `s` gives one error for `x` and one for `y`, and `t`, which has no
// Sets, gives one for its single Binding. The base Bindings lack a profile as well; if they
// weren't silent, there would be five errors instead of three. The two reports use up a, b and c,
// so no filter is needed.
TEST(BindingResolution, EveryBindingWithoutProfileIsReportedAndTheBaseIsSilent) {
  const LoadResult result =
      load_report("queries: [a]\nsets: [{name: x}, {name: y}]\n",
                  {{"karvo_project.yml", "name: p\n"}, {"reports/t/t.yml", "queries: [b, c]\n"}});
  ASSERT_TRUE(result.project);
  EXPECT_EQ(
      testing::texts(result.diagnostics),
      (std::vector<std::string>{
          "error[no-source-profile]: reports/s/r.yml: report `s`, Set `x` has no source profile: "
          "declare "
          "`profile:` (report, Set or folder `+profile`) or `default_profile` in karvo_project.yml",
          "error[no-source-profile]: reports/s/r.yml: report `s`, Set `y` has no source profile: "
          "declare "
          "`profile:` (report, Set or folder `+profile`) or `default_profile` in karvo_project.yml",
          "error[no-source-profile]: reports/t/t.yml: report `t` has no source profile: declare "
          "`profile:` "
          "(report, Set or folder `+profile`) or `default_profile` in karvo_project.yml"}));
}

// One row for each way an entry of `sets:` can be wrong. Several mistakes in one entry are all
// reported: `bad inline keys` gets six messages from a single Set, each at the line of the Set's
// name and not at the line of the key. In the `queries` row the bad `tab_name` of `a` is reported
// before the unknown `zz`, although `zz` is listed first.
TEST(SetBindings, ReportsEveryBadEntry) {
  const struct {
    const char* name;
    std::string sets;
    std::vector<std::string> expected;
  } cases[] = {
      {"not a list",
       "sets: {m: 1}\n",
       {"error[invalid-field]: reports/s/r.yml:2: report `s`: `sets` must be a list"}},
      {"entry kinds",
       "sets:\n  - 3\n  - {vars: {}}\n",
       {"error[invalid-field]: reports/s/r.yml:2: report `s`: `sets:` entries must be names or "
        "maps",
        "error[invalid-field]: reports/s/r.yml:2: report `s`: a `sets:` map entry needs a "
        "`name:`"}},
      {"repeated",
       "sets: [m, m]\n",
       {"error[duplicate-set]: reports/s/r.yml:2: report `s` lists Set `m` more than once"}},
      {"no folder name",
       "sets: [{name: ..}]\n",
       {"error[invalid-field]: reports/s/r.yml:2: report `s`: Set name `..` must be usable as a "
        "folder name (not `.` "
        "or `..`, no `/`, `\\` or NUL)"}},
      {"bad inline keys",
       "sets:\n  - name: x\n    color: red\n    profile: [1]\n    vars: 3\n    output: 4\n    "
       "schedule: daily\n"
       "    tab_names: [a]\n",
       {"error[unknown-key]: reports/s/r.yml:3: report `s`, Set `x`: unknown key `color`",
        "error[invalid-field]: reports/s/r.yml:3: report `s`, Set `x`: `profile` must be a string",
        "error[invalid-field]: reports/s/r.yml:3: report `s`, Set `x`: `vars` must be a map",
        "error[invalid-field]: reports/s/r.yml:3: report `s`, Set `x`: `output` must be a map",
        "error[schedule-moved]: reports/s/r.yml:3: report `s`, Set `x`: `schedule`" + kSchedule,
        "error[invalid-field]: reports/s/r.yml:3: report `s`, Set `x`: `tab_names` must be a map "
        "of query name to "
        "tab name"}},
      {"exclude and queries",
       "sets:\n  - name: x\n    exclude: [a]\n    queries: [b]\n",
       {"error[exclude-and-queries]: reports/s/r.yml:3: report `s`, Set `x`: use either `exclude:` "
        "or `queries:`, "
        "not both"}},
      {"exclude",
       "sets:\n  - name: x\n    exclude: [zz]\n  - name: y\n    exclude: a\n",
       {"error[unknown-query]: reports/s/r.yml:4: report `s`, Set `x`: `exclude` names `zz`, which "
        "isn't in the "
        "report's `queries:`",
        "error[invalid-field]: reports/s/r.yml:5: report `s`, Set `y`: `exclude` must be a list of "
        "query names"}},
      {"queries",
       "sets:\n  - name: x\n    queries: [zz, {query: a, tab_name: [1]}]\n  - name: y\n    "
       "queries: a\n",
       {"error[invalid-field]: reports/s/r.yml:3: report `s`, Set `x`: `tab_name` of `a` is a "
        "list, but one .sql "
        "file makes one tab; put each tab's query in its own .sql file and list each in `queries:`",
        "error[unknown-query]: reports/s/r.yml:4: report `s`, Set `x`: `queries` names `zz`, which "
        "isn't in the "
        "report's `queries:`",
        // `y` is first found inside `query` on line 4.
        "error[invalid-field]: reports/s/r.yml:4: report `s`, Set `y`: `queries` must be a list"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LoadResult result = load_report("queries: [a, b]\n" + c.sets);
    ASSERT_TRUE(result.project);
    EXPECT_EQ(texts_except(result.diagnostics, {"unmanaged-report"}), c.expected);
  }
}

// Five Sets change the query list in different ways, and the last checks show that the report's
// own list and the base Binding are untouched by them.
TEST(SetBindings, InlineMapsReshapeTheirOwnCopy) {
  const LoadResult result = load_report(
      "queries: [a, b, c]\nsets:\n  - m\n  - name: reorder\n    queries: [b, {query: a, tab_name: "
      "Totals, tab: "
      "false}, b]\n  - name: none\n    exclude: [a, b, c]\n  - name: n\n    profile: other\n"
      "    tab_names: {c: Last}\n    exclude: [b]\n  - name: undeclared\n    output: {format: "
      "parquet}\n",
      {{"profiles.yml",
        "sources:\n  wh: {target: d, targets: {d: {type: postgres}}}\n"
        "  other: {target: d, targets: {d: {type: postgres}}}\n"}});
  ASSERT_TRUE(result.project);
  EXPECT_EQ(texts_except(result.diagnostics, {"unmanaged-report"}), std::vector<std::string>{});
  const Report& report = result.project->reports.at(0);
  ASSERT_EQ(report.bindings.size(), 5u);
  // A Set listed by name alone takes the report's queries as they are.
  EXPECT_EQ(queries_of(report.bindings[0]), (std::vector<std::string>{"a", "b", "c"}));
  // An inline `queries:` list sets both the order and the number of entries, so `b` may appear
  // twice and `c` is left out. The tab name belongs to the entry that gives it.
  EXPECT_EQ(queries_of(report.bindings[1]), (std::vector<std::string>{"b", "a:Totals", "b"}));
  // `tab: false` was written for `a`, which is at index 1 in the new order.
  EXPECT_FALSE(report.bindings[1].queries[1].tab);
  // Excluding all queries is accepted and leaves a Binding without any.
  EXPECT_EQ(queries_of(report.bindings[2]), std::vector<std::string>{});
  // `exclude` drops `b` and `tab_names` renames `c`, so both can be used in one entry. Naming `b`
  // in `tab_names` would be an error here, because names are looked up among the Binding's
  // remaining queries.
  EXPECT_EQ(queries_of(report.bindings[3]), (std::vector<std::string>{"a", "c:Last"}));
  // The inline `profile: other` beats the `wh` that sets.yml gives to `n`.
  EXPECT_EQ(report.bindings[3].profile, "other");
  // A map entry needs no declaration in sets.yml, unlike a bare name such as `zz`, which is
  // refused.
  EXPECT_EQ(report.bindings[4].output.format, "parquet");
  EXPECT_EQ(report.bindings[4].vars, Json::object());
  // The base Binding has all three queries in the report's order, with no tab name taken over from
  // a Set.
  EXPECT_EQ(queries_of(report.base_binding), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(report.queries.size(), 3u);
}

}  // namespace
}  // namespace karvo_core::project
