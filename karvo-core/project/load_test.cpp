/*
 * Tests load() from the outside: each case writes a small project into a temporary tree, loads it
 * and compares the diagnostics, as text, and the fields of the record. The table tests cover
 * problems that stop the load, problems in single settings and the checks of profile uses; the
 * others look at defaults, kept values and the target path from the environment. isolated()
 * supplies the options in all of them, so that a test doesn't depend on the home folder of whoever
 * runs it. The expected texts contain line numbers, so adding a line to a project text shifts
 * them.
 */
#include "karvo-core/project/load.h"

#include <gtest/gtest.h>

#include "karvo-core/project/test_tree.h"
#include "karvo-core/slash.h"

namespace karvo_core::project {
namespace {
namespace fs = std::filesystem;
using testing::TestTree;
using testing::texts;

// Points HOME at a folder these tests don't create, so a real `.karvo/profiles.yml` of the user
// can't be picked up. The remaining options stay unset.
LoadOptions isolated(const TestTree& tree) {
  LoadOptions options;
  options.environment.home = tree.root() / "no-home";
  return options;
}

// Each case must come back without a project. The unknown key `foo` shows the order: with a bad
// `target_path` it goes unreported, as the load stops before the other keys are read, while with a
// missing `name` it is still reported.
TEST(ProjectLoad, StopsOnlyForTheProjectFileItself) {
  const struct {
    const char* name;
    // Without a value no project file is written at all, which differs from an empty file.
    std::optional<std::string> text;
    // An empty list doesn't mean "no diagnostics" here: it marks the case where only the code is
    // compared.
    std::vector<std::string> expected;
  } cases[] = {
      {"no project file", std::nullopt, {"error[project-file-missing]: karvo_project.yml: no karvo_project.yml found in {root}"}},
      {"syntax error", std::string("name: [x\n"), {}},
      {"target path not a string only", std::string("name: x\nfoo: 1\ntarget_path: [a]\n"),
       {"error[invalid-field]: karvo_project.yml:3: `target_path` must be a path"}},
      {"refused target path", std::string("name: x\ntarget_path: reports/out\n"),
       {"error[invalid-target-path]: karvo_project.yml:2: `target_path` in karvo_project.yml: target path "
        "`reports/out` is inside `reports/`; generated files there would be read as project files"}},
      {"not a map", std::string("- name\n"), {"error[invalid-project]: karvo_project.yml: karvo_project.yml must be a map"}},
      {"no name, all keys checked first", std::string("week_start: friday\nfoo: 1\n"),
       {"error[missing-field]: karvo_project.yml: missing required field `name`",
        "error[invalid-field]: karvo_project.yml:1: `week_start` must be `monday` or `sunday`",
        "error[unknown-key]: karvo_project.yml:2: unknown key `foo`"}},
      {"blank name", std::string("name: '   '\n"),
       {"error[invalid-field]: karvo_project.yml:1: `name` must be a non-empty string"}},
      {"tagged name", std::string("name: !t x\n"),
       {"error[invalid-field]: karvo_project.yml:1: `name` must be a non-empty string"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = TestTree::create();
    // A failing ASSERT leaves the whole test, so the cases after it don't run; the trace above
    // tells which one it was.
    ASSERT_TRUE(tree);
    if (c.text) tree->write("karvo_project.yml", *c.text);
    const LoadResult result = load(tree->root(), isolated(*tree));
    EXPECT_FALSE(result.project);
    // The wording of a syntax error isn't compared, just that there is exactly one diagnostic and
    // that its code is `yaml-syntax`.
    if (c.expected.empty()) {
      ASSERT_EQ(result.diagnostics.size(), 1u);
      EXPECT_EQ(result.diagnostics.begin()->code, "yaml-syntax");
      continue;
    }
    std::vector<std::string> expected;
    for (std::string text : c.expected) {
      const size_t at = text.find("{root}");
      // The tree's path differs from run to run, so it is filled in here; 6 is the length of
      // `{root}`. Only the first marker in a text is replaced.
      if (at != std::string::npos) text.replace(at, 6, slash(tree->root()));
      expected.push_back(text);
    }
    // Compares whole vectors, so an extra diagnostic or a different order fails as well.
    EXPECT_EQ(texts(result.diagnostics), expected);
  }
}

// The file's own `target_path: out` isn't mentioned in the result: the value from the environment
// wins and is the one refused. The diagnostic names the variable in place of a file and has no
// line, since the value doesn't come from one.
TEST(ProjectLoad, TargetPathErrorFromOutsideHasNoLocation) {
  auto tree = TestTree::create();
  ASSERT_TRUE(tree);
  tree->write("karvo_project.yml", "name: x\ntarget_path: out\n");
  LoadOptions options = isolated(*tree);
  options.environment.target_path = "macros";
  const LoadResult result = load(tree->root(), options);
  EXPECT_FALSE(result.project);
  EXPECT_EQ(texts(result.diagnostics),
            std::vector<std::string>{"error[invalid-target-path]: KARVO_TARGET_PATH: target path `macros` is inside "
                                     "`macros/`; generated files there would be read as project files"});
}

// Pins the default of each setting, so a changed default has to be changed here too.
TEST(ProjectLoad, MinimalProjectHasDefaults) {
  auto tree = TestTree::create();
  ASSERT_TRUE(tree);
  tree->write("karvo_project.yml", "name: demo");
  const LoadResult result = load(tree->root(), isolated(*tree));
  ASSERT_TRUE(result.project);
  // There is no profiles.yml in the tree either; that is no problem as long as nothing refers to a
  // profile.
  EXPECT_TRUE(result.diagnostics.is_empty());
  const Project& project = *result.project;
  EXPECT_EQ(project.name, "demo");
  EXPECT_EQ(project.root, tree->root());
  // The default target is stored joined to the root, not as the bare word `target`.
  EXPECT_EQ(project.target_path, tree->root() / "target");
  EXPECT_EQ(project.target_source, target::Source::Default);
  EXPECT_EQ(project.run_query_max_rows, 10000u);
  EXPECT_EQ(project.lookup_inline_max_rows, 200u);
  EXPECT_TRUE(project.mask_secrets);
  EXPECT_EQ(project.week_start, dates::WeekStart::Monday);
  EXPECT_EQ(project.week_numbering, dates::WeekNumbering::Iso);
  EXPECT_TRUE(project.reports.empty());
  // The project file itself counts among the project's files.
  EXPECT_EQ(project.project_files, std::vector<std::string>{"karvo_project.yml"});
}

// Each case breaks one or more settings and expects the load to go on. Some limits are easy to
// miss: 0 is refused for `run_query_max_rows` but accepted for `lookup_inline_max_rows`, a quoted
// '5' isn't a number, and an empty `dispatch:` is an error while an empty `vars:` isn't.
TEST(ProjectFile, ReadsEverySettingWithItsOwnDiagnostic) {
  const struct {
    const char* name;
    const char* text;
    // The dispatch case has two bad entries, one with no string in its search order and one with
    // no namespace, but expects a single diagnostic, placed at the `dispatch` key.
    std::vector<std::string> expected;
  } cases[] = {
      {"zero rows", "run_query_max_rows: 0\nlookup_inline_max_rows: 0\n",
       {"error[invalid-field]: karvo_project.yml:2: `run_query_max_rows` must be a positive whole number"}},
      {"bad numbers", "run_query_max_rows: '5'\nlookup_inline_max_rows: -1\n",
       {"error[invalid-field]: karvo_project.yml:2: `run_query_max_rows` must be a positive whole number",
        "error[invalid-field]: karvo_project.yml:3: `lookup_inline_max_rows` must be a whole number"}},
      {"empty dispatch", "dispatch:\nvars:\n",
       {"error[invalid-field]: karvo_project.yml:2: `dispatch` must be a list of `{macro_namespace, search_order}`"}},
      {"dispatch entries", "dispatch:\n  - {macro_namespace: a, search_order: [1, 2]}\n  - {search_order: [x]}\n",
       {"error[invalid-field]: karvo_project.yml:2: each `dispatch` entry needs `macro_namespace` and a non-empty "
        "`search_order` list"}},
      {"calendar words are exact", "week_start: Monday\nweek_numbering: ISO\n",
       {"error[invalid-field]: karvo_project.yml:2: `week_start` must be `monday` or `sunday`",
        "error[invalid-field]: karvo_project.yml:3: `week_numbering` must be `iso` or `us`"}},
      {"time zones", "timezone: Mars/Base\n",
       {"error[invalid-timezone]: karvo_project.yml:2: `timezone`: `Mars/Base` isn't a timezone; use an IANA name "
        "such as `UTC` or `Australia/Sydney`"}},
      {"time zone type", "timezone: 5\n",
       {"error[invalid-timezone]: karvo_project.yml:2: `timezone` must be a string, an IANA timezone name such as "
        "`Australia/Sydney`"}},
      {"format options", "format_options: {csv: {delimiter: ';'}, xlsx: 3}\n",
       {"error[invalid-field]: karvo_project.yml:2: `format_options` must map format names to their options, e.g. "
        "`delimited: {delimiter: \"|\"}`"}},
      {"keys", "output: {}\nsources: {}\nformats: x\nmask_secrets: 'yes'\nvars: [a]\ndefault_set: 3\n",
       {"error[unknown-key]: karvo_project.yml:2: unknown key `output`",
        "error[moved-plugin-declaration]: karvo_project.yml:3: `sources:` no longer declares plugins: list plugin "
        "packages under `plugins:` instead (e.g. `plugins: [duckdb, object_store]`)",
        "error[moved-plugin-declaration]: karvo_project.yml:4: `formats:` no longer declares plugins: list plugin "
        "packages under `plugins:` instead (e.g. `plugins: [duckdb, object_store]`)",
        "error[invalid-field]: karvo_project.yml:5: `mask_secrets` must be true or false",
        "error[invalid-field]: karvo_project.yml:6: `vars` must be a map",
        "error[invalid-field]: karvo_project.yml:7: `default_set` must be a string"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = TestTree::create();
    ASSERT_TRUE(tree);
    // The valid name is what lets the load get past the project file; without it there would be no
    // record to return.
    tree->write("karvo_project.yml", std::string("name: p\n") + c.text);
    const LoadResult result = load(tree->root(), isolated(*tree));
    ASSERT_TRUE(result.project) << "settings problems never stop the load";
    EXPECT_EQ(texts(result.diagnostics), c.expected);
  }
}

// Sets each value to something other than its default, so a setting that is read but not stored
// would show up.
TEST(ProjectFile, KeepsValidSettings) {
  auto tree = TestTree::create();
  ASSERT_TRUE(tree);
  tree->write("karvo_project.yml", R"(name: '  demo '
default_profile: wh
default_set: monthly
vars: {b: 1, a: [x]}
run_query_max_rows: !n 50
lookup_inline_max_rows: 0
dispatch:
  - {macro_namespace: util, search_order: [one]}
  - {macro_namespace: util, search_order: [pkg, 3, proj]}
format_options: {csv: {delimiter: ';'}, xlsx: !t {sheet: a}}
mask_secrets: false
timezone: Europe/Berlin
week_start: sunday
week_numbering: us
)");
  // Defines `wh`, which `default_profile` refers to; without it the load would add a diagnostic
  // about profiles to the list below.
  tree->write("profiles.yml", "sources:\n  wh: {target: dev, targets: {dev: {type: postgres}}}\n");
  const LoadResult result = load(tree->root(), isolated(*tree));
  ASSERT_TRUE(result.project);
  // The settings themselves are fine; only the search order names packages
  // this project doesn't have.
  EXPECT_EQ(texts(result.diagnostics),
            (std::vector<std::string>{"error[invalid-field]: karvo_project.yml: `dispatch` for `util` searches "
                                      "`pkg`, which is neither this project nor an installed package",
                                      "error[invalid-field]: karvo_project.yml: `dispatch` for `util` searches "
                                      "`proj`, which is neither this project nor an installed package"}));
  const Project& p = *result.project;
  // The spaces are kept: a name must contain more than blanks, but it isn't trimmed.
  EXPECT_EQ(p.name, "  demo ");
  EXPECT_EQ(p.default_profile, "wh");
  EXPECT_EQ(p.default_set, "monthly");
  // `b` stays ahead of `a`: the keys keep the order of the file and aren't sorted.
  EXPECT_EQ(p.vars.dump(), R"({"b":1,"a":["x"]})");
  // Written as `!n 50`; the tag is looked through and the number counts.
  EXPECT_EQ(p.run_query_max_rows, 50u);
  EXPECT_EQ(p.lookup_inline_max_rows, 0u);
  // `util` is declared twice and the later entry replaces the earlier one, so `one` is gone. From
  // `[pkg, 3, proj]` the 3 is dropped because it isn't a string. The extra parentheses keep the
  // macro from splitting its arguments at the comma inside the braces.
  EXPECT_EQ(p.dispatch.at("util"), (std::vector<std::string>{"pkg", "proj"}));
  EXPECT_EQ(p.format_options.at("csv").dump(), R"({"delimiter":";"})");
  EXPECT_EQ(p.format_options.at("xlsx").dump(), R"({"sheet":"a"})");
  EXPECT_FALSE(p.mask_secrets);
  EXPECT_EQ(p.timezone, "Europe/Berlin");
  EXPECT_EQ(p.week_start, dates::WeekStart::Sunday);
  EXPECT_EQ(p.week_numbering, dates::WeekNumbering::Us);
  EXPECT_EQ(p.profiles.sources.count("wh"), 1u);
}

// Checks how the profiles a project refers to are compared with those in profiles.yml and with the
// chosen target. A target that some of the referenced profiles lack is a warning, and one that
// none of them has is an error. A profile with an invalid definition gets its own diagnostic and
// isn't reported as unknown as well.
TEST(ProjectLoad, ChecksProfileUses) {
  const std::string shared = "reports:\n  +profile: folder_only\n  sales:\n    +profile: wh\n";
  const struct {
    const char* name;
    std::string project;
    // Without a value no profiles.yml is written, which the load tells apart from a file that
    // lacks the profile.
    std::optional<std::string> profiles;
    // Stands for `--target`; when unset, each profile's own default target applies.
    std::optional<std::string> target;
    std::vector<std::string> expected;
  } cases[] = {
      {"nothing referenced", "name: p\n", std::nullopt, std::nullopt, {}},
      {"no profiles.yml", "name: p\ndefault_profile: wh\n", std::nullopt, std::nullopt,
       {"error[profiles-missing]: the project references profiles, but no profiles.yml was found in the project "
        "directory or at {home}/.karvo/profiles.yml"}},
      {"undefined, reported once where the project names it first", "name: p\n" + shared + "default_profile: wh\n",
       std::string("sources:\n  folder_only: {target: d, targets: {d: {type: pg}}}\n"), std::nullopt,
       {"error[unknown-profile]: karvo_project.yml:6: source profile `wh` isn't defined under `sources:` in "
        "{root}/profiles.yml"}},
      {"invalid profile still counts as defined", "name: p\ndefault_profile: wh\n",
       std::string("sources:\n  wh:\n    target: nope\n    targets: {d: {type: pg}}\n"), std::nullopt,
       {"error[invalid-profile]: {root}/profiles.yml:3: source profile `wh` has target `nope`, which isn't one of "
        "its targets (`d`)"}},
      {"target only some define", "name: p\n" + shared,
       std::string("sources:\n  folder_only: {target: d, targets: {d: {type: pg}}}\n"
                   "  wh: {target: d, targets: {d: {type: pg}, prod: {type: pg}}}\n"),
       std::string("prod"),
       {"warning[missing-target]: source profile `folder_only` has no `prod` target; its reports can't run with "
        "--target prod"}},
      {"target none define", "name: p\n" + shared,
       std::string("sources:\n  folder_only: {target: d, targets: {d: {type: pg}}}\n"
                   "  wh: {target: d, targets: {d: {type: pg}}}\n"),
       std::string("qa"),
       {"error[unknown-target]: target `qa` isn't defined by any referenced source profile (`folder_only`, `wh`)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = TestTree::create();
    ASSERT_TRUE(tree);
    // The SQL file puts a report into `reports/sales`, the folder that the `+profile: wh` line is
    // about.
    tree->write_all({{"karvo_project.yml", c.project}, {"reports/sales/q.sql", "select 1"}});
    if (c.profiles) tree->write("profiles.yml", *c.profiles);
    LoadOptions options = isolated(*tree);
    options.target = c.target;
    const LoadResult result = load(tree->root(), options);
    ASSERT_TRUE(result.project);
    std::vector<std::string> expected;
    for (std::string text : c.expected) {
      // A text may hold either marker; each is replaced once, at its first place. `{home}` must be
      // the same folder that isolated() sets as HOME.
      for (const auto& [marker, value] : {std::pair<std::string, std::string>{"{root}", slash(tree->root())},
                                          {"{home}", slash(tree->root() / "no-home")}}) {
        const size_t at = text.find(marker);
        if (at != std::string::npos) text.replace(at, marker.size(), value);
      }
      expected.push_back(text);
    }
    // The lone SQL file can bring up these two codes as well. They aren't the subject here, so
    // they are left out of the comparison instead of being repeated in each case.
    EXPECT_EQ(testing::texts_except(result.diagnostics, {"unmanaged-report", "no-source-profile"}), expected);
  }
}

}  // namespace
}  // namespace karvo_core::project
