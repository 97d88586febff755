/*
 * Loads small projects and compares what comes out about plugins: the PluginRequirement list
 * merged from `plugins:` entries, the PluginUse list drawn from profiles and report formats, and
 * the diagnostics. The declaration tests hand file texts to load_files, while the uses test writes
 * a tree to disk and calls load itself. Records are flattened to text first, so one comparison
 * covers both content and order. A bad declaration doesn't stop a load here, so each test first
 * asserts that a project came back and only then looks into it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "karvo-core/project/load.h"
#include "karvo-core/project/test_tree.h"
#include "karvo-core/slash.h"

namespace karvo_core::project {
namespace {
using testing::load_files;
using testing::texts;

// Gives one line per requirement: name, version, the source's lock key (`default` when it has
// none), then the declaring files, each closed by `;`. A package from one file reads `csv *
// default [karvo_project.yml;]`.
std::string requirements_of(const Project& project) {
  std::string out;
  for (const PluginRequirement& requirement : project.plugins) {
    out += requirement.name + " " + requirement.version + " " +
           requirement.source.lock_key().value_or("default") + " [";
    for (const std::string& file : requirement.files) out += file + ";";
    out += "]\n";
  }
  return out;
}

// Every entry in these cases is bad, so the plugin list must end up empty while the project itself
// still loads.
TEST(PluginDeclarations, ReportEveryBadEntry) {
  const std::string prefix = "error[invalid-plugin-declaration]: karvo_project.yml";
  // `expected` is the full list in push order, so an extra message fails a case too. A bare
  // `plugins:` counts as no declarations and gives no message. Three entries of unusable kinds
  // share one message at the line of `plugins`. Package `f` has both an unknown key and two
  // sources, yet only the unknown key is reported.
  const struct {
    const char* name;
    std::string plugins;
    std::vector<std::string> expected;
  } cases[] = {
      {"no value", "plugins:\n", {}},
      {"not a list",
       "plugins: 3\n",
       {prefix + ":3: `plugins` must be a list like `- duckdb: \">=1.0\"`"}},
      {"a tagged list",
       "plugins: !x [a]\n",
       {prefix + ":3: `plugins` must be a list like `- duckdb: \">=1.0\"`"}},
      {"entries of other kinds, reported once",
       "plugins:\n  - 42\n  - [a]\n  - {a: 1, b: 2}\n",
       {prefix + ":3: each `plugins` entry is a package name, `name: \"<version>\"`, or a map with "
                 "`name:` and one of "
                 "`github:`, `local:`, `registry:`"}},
      {"names",
       "plugins:\n  - DuckDB\n  - Pg: '1'\n",
       {prefix + ": plugin package `DuckDB`: a package name is lowercase letters, digits and `_`",
        prefix + ":5: plugin package `Pg`: a package name is lowercase letters, digits and `_`"}},
      {"long forms",
       "plugins:\n  - {name: a, github: owner}\n  - {name: b, github: a/b/c}\n  - {name: c, "
       "github: /repo}\n"
       "  - {name: d, github: x/y, local: ./x}\n  - {name: e, local: ./x, version: '1'}\n"
       "  - {name: f, ref: main, github: x/y, local: z}\n  - {name: ''}\n  - {name: g, registry: "
       "''}\n",
       {prefix + ": plugin package `a`: `github: owner` must be `owner/repo`",
        prefix + ": plugin package `b`: `github: a/b/c` must be `owner/repo`",
        prefix + ": plugin package `c`: `github: /repo` must be `owner/repo`",
        prefix + ": plugin package `d`: give only one of `github`, `local` and `registry`",
        prefix + ": plugin package `e`: a `local` package has no `version`: it's used as it is",
        prefix + ": plugin package `f`: unknown key `ref`; use `name`, `version` and one of "
                 "`github`, `local`, "
                 "`registry`",
        prefix + ": plugin package ``: `name` must be a non-empty string",
        prefix + ": plugin package `g`: `registry` must be a non-empty string"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LoadResult result =
        load_files({{"karvo_project.yml", "name: p\ndefault_profile: wh\n" + c.plugins}});
    // A failed ASSERT leaves the whole test, so later cases don't run; the scoped trace tells
    // which case it was.
    ASSERT_TRUE(result.project);
    EXPECT_EQ(texts(result.diagnostics), c.expected);
    EXPECT_TRUE(result.project->plugins.empty());
  }
}

// Covers a version that isn't text (`[1]`) and one that is text but no constraint (`>=x`). Both
// must point at the line of the package name, 4 and 5.
TEST(PluginDeclarations, BadVersionTextsAreReportedAtTheName) {
  const LoadResult result =
      load_files({{"karvo_project.yml",
                   "name: p\ndefault_profile: wh\nplugins:\n  - duckdb: [1]\n  - pg: '>=x'\n"}});
  ASSERT_TRUE(result.project);
  const auto found = texts(result.diagnostics);
  // Must stop the test on a mismatch, because the next checks index the list.
  ASSERT_EQ(found.size(), 2u);
  const std::string prefix = "error[invalid-version-constraint]: karvo_project.yml:";
  // `rfind(text, 0) == 0` means "starts with". The reason after the last colon is left open, so
  // its wording can change without breaking the test.
  EXPECT_EQ(
      found[0].rfind(prefix + "4: plugin package `duckdb`: invalid version constraint ``: ", 0),
      0u);
  EXPECT_EQ(
      found[1].rfind(prefix + "5: plugin package `pg`: invalid version constraint `>=x`: ", 0), 0u);
  EXPECT_TRUE(result.project->plugins.empty());
}

// `duckdb` joins `>=1.0` and `<2` from two files; `rs` is declared twice in one file, keeps its
// registry and lists that file once. `pg` has three differing sources but gives one message. For
// `zz`, `>=2` clashes with `<1`, and `>=3` is then reported against `<1` in y.yml, since it agrees
// with `>=2`.
TEST(PluginDeclarations, MergeAcrossFilesOrReportConflicts) {
  const LoadResult result = load_files(
      {{"karvo_project.yml", "name: p\ndefault_profile: wh\nplugins: {duckdb: '>=1.0', csv: ~}\n"},
       {"other.yml",
        "plugins:\n  - duckdb: '<2'\n  - {name: pg, github: a/b}\n  - {name: rs, registry: "
        "'http://r'}\n"
        "  - rs\n"},
       {"third.yml", "plugins:\n  - {name: pg, local: ./x}\n  - pg\n  - {name: pg, github: c/d}\n"},
       {"x.yml", "plugins: {zz: '>=2'}\n"},
       {"y.yml", "plugins: {zz: '<1'}\n"},
       {"z.yml", "plugins: {zz: '>=3'}\n"}});
  ASSERT_TRUE(result.project);
  EXPECT_EQ(texts(result.diagnostics),
            (std::vector<std::string>{"error[conflicting-plugin-sources]: third.yml: plugin "
                                      "package `pg` is declared with two sources: "
                                      "github:a/b and local:./x",
                                      "error[conflicting-plugin-constraints]: y.yml: plugin "
                                      "package `zz` is declared `>=2` in x.yml and `<1` "
                                      "in y.yml; no version satisfies both",
                                      "error[conflicting-plugin-constraints]: z.yml: plugin "
                                      "package `zz` is declared `<1` in y.yml and `>=3` "
                                      "in z.yml; no version satisfies both"}));
  EXPECT_TRUE(result.project->plugin_conflict);
  // Packages in conflict, `pg` and `zz`, are left out of the list. The rest is sorted by name:
  // `csv` comes first although `duckdb` is written before it.
  EXPECT_EQ(requirements_of(*result.project),
            "csv * default [karvo_project.yml;]\n"
            "duckdb >=1.0, <2 default [karvo_project.yml;other.yml;]\n"
            "rs * registry:http://r [other.yml;]\n");
}

// Both source profiles are `postgres`, but one use is expected, credited to `wh`. `share` yields
// `s3` and `sftp`, so targets other than the default count as well, and the `local` destination
// yields nothing. Report `a` names no format and therefore counts as using `csv`.
TEST(PluginUses, ComeFromProfilesAndFormatsInUse) {
  auto tree = testing::TestTree::create();
  ASSERT_TRUE(tree);
  tree->write_all(testing::base_project());
  tree->write_all({{"profiles.yml",
                    "sources:\n  wh: {target: d, targets: {d: {type: postgres}}}\n"
                    "  wh2: {target: d, targets: {d: {type: postgres}}}\n"
                    "destinations:\n  box: {target: d, targets: {d: {type: local}}}\n"
                    "  share:\n    target: d\n    targets: {d: {type: s3}, e: {type: sftp}}\n"},
                   {"reports/a/a.yml",
                    "queries: [qa]\noutput: {destination: [{profile: share}, {profile: box}]}\n"},
                   {"reports/b/b.yml", "queries: [qb]\nprofile: wh2\noutput: {format: parquet}\n"},
                   {"reports/qa.sql", "select 1"},
                   {"reports/qb.sql", "select 2"}});
  LoadOptions options;
  // The home folder handed to the load is a path under the test tree, not the real home of the
  // user running the test.
  options.environment.home = tree->root() / "no-home";
  const LoadResult result = load(tree->root(), options);
  ASSERT_TRUE(result.project);
  EXPECT_EQ(texts(result.diagnostics), std::vector<std::string>{});
  // Uses from profiles carry the path under the project root, with forward slashes; uses from
  // reports carry a project-relative one.
  const std::string profiles = slash(tree->root()) + "/profiles.yml";
  std::vector<std::string> found;
  for (const PluginUse& use : result.project->plugin_uses) {
    // The kind is printed as its enum number, so reordering the enumerators changes the expected
    // texts. A missing file or line prints as `-`, as for the two format uses, which have no line.
    found.push_back(fmt::format("{} {} {}:{} {}", static_cast<int>(use.kind), use.name,
                                use.file.value_or("-"), use.line ? std::to_string(*use.line) : "-",
                                use.why));
  }
  EXPECT_EQ(
      found,
      (std::vector<std::string>{
          "0 postgres " + profiles + ":2 `type: postgres` used by source profile `wh`",
          "2 s3 " + profiles + ":6 `type: s3` used by destination profile `share`",
          "2 sftp " + profiles + ":6 `type: sftp` used by destination profile `share`",
          "1 csv reports/a/a.yml:- format `csv` is used by report `a` (csv is the built-in default "
          "output)",
          "1 parquet reports/b/b.yml:- format `parquet` is used by report `b`"}));
}

}  // namespace
}  // namespace karvo_core::project
