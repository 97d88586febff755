/*
 * Writes small project trees to disk, loads them through the public `load` call and compares the
 * diagnostics, file lists and folder data with exact expectations. Most tests go through
 * `load_tree`, so they exercise the walk, classification and folder reading in the order the
 * loader runs them. The table-driven tests build a fresh tree for each case, so no state passes
 * between cases. Expected diagnostics are compared in order, which makes the walk order part of
 * what is tested. The last test calls the folder helpers directly, without a load.
 */
#include <gtest/gtest.h>

#include "karvo-core/project/folders.h"
#include "karvo-core/project/load.h"
#include "karvo-core/project/test_tree.h"

namespace karvo_core::project {
namespace {
namespace fs = std::filesystem;
using testing::TestTree;
using testing::texts;

// Home points at a folder inside the tree that the tests don't create, so the result can't depend
// on profiles in the home folder of whoever runs them.
LoadResult load_tree(const TestTree& tree, std::optional<std::string> target_path = std::nullopt) {
  LoadOptions options;
  options.environment.home = tree.root() / "no-home";
  options.target_path = std::move(target_path);
  return load(tree.root(), options);
}

TEST(ProjectDiscovery, WalksInNameOrderAndSkipsGeneratedFolders) {
  auto tree = TestTree::create();
  ASSERT_TRUE(tree);
  // The `junk: [` files are invalid YAML on purpose: if the walk entered a folder it should skip,
  // an extra syntax error would appear. `out/keep.yml` beside `out/build` shows that only the
  // target folder is skipped, not its parent.
  tree->write_all({
      {"karvo_project.yml", "name: p\n"},
      {"profiles.yml", ""},
      {"target/x.yml", "junk: ["},
      {".git/config.yml", "junk: ["},
      {"logs/a.yml", "junk: ["},
      {"karvo_deps/packages/a.yml", "junk: ["},
      {"out/build/x.yml", "junk: ["},
      {"out/keep.yml", "{}"},
      {"reports/logs/x.sql", "select 1"},
      {"reports/b/q.sql", "select 1"},
      {"reports/a/q.sql", "select 2"},
      {"reports/a/deep/notes.txt", "n"},
      {"reports/.hidden/z.sql", "select 1"},
      {"macros/util.sql", "{% macro m() %}{% endmacro %}"},
      {"reports/util.sql", "select 3"},
      {"lookups/codes.yml", "not: [valid"},
      {"lookups/codes.csv", "a\n1\n"},
      {"reportsold/a.sql", "select 1"},
      {"misc/readme.md", "x"},
  });
  // The link points back at its own parent. Following it would find reports/util.sql again through
  // reports/link and turn unique stems into duplicates, besides looping.
  fs::create_directory_symlink(tree->root() / "reports", tree->root() / "reports/link");
  const LoadResult result = load_tree(*tree, "out/build");
  ASSERT_TRUE(result.project);
  // The broken lookup configuration is the lookup reader's finding, never classification's.
  EXPECT_EQ(testing::texts_except(result.diagnostics, {"unmanaged-report", "no-source-profile"}),
            (std::vector<std::string>{
                "error[yaml-syntax]: lookups/codes.yml:2: invalid YAML: did not find expected ',' or ']'",
                "error[duplicate-sql-name]: reports/b/q.sql: `q.sql` exists more than once: reports/a/q.sql, "
                "reports/b/q.sql; .sql basenames must be unique project-wide"}));
  const Project& p = *result.project;
  // `reportsold/a.sql` and `misc/readme.md` are absent because neither lies in a listed folder nor
  // is YAML. profiles.yml is left out by name. The order is that of the walk, so `deep/notes.txt`
  // precedes `q.sql` within reports/a.
  EXPECT_EQ(p.project_files, (std::vector<std::string>{
                                 "karvo_project.yml", "lookups/codes.csv", "lookups/codes.yml", "macros/util.sql",
                                 "out/keep.yml", "reports/a/deep/notes.txt", "reports/a/q.sql", "reports/b/q.sql",
                                 "reports/logs/x.sql", "reports/util.sql"}));
  // `logs` appears because that name is skipped only in the root; `.hidden` and `link` don't. A
  // parent comes before its children, as in `a` then `a`, `deep`.
  EXPECT_EQ(p.report_folders,
            (std::vector<std::vector<std::string>>{{"a"}, {"a", "deep"}, {"b"}, {"logs"}}));
  EXPECT_EQ(p.macro_files, std::vector<std::string>{"macros/util.sql"});
  EXPECT_EQ(p.sql_files, (std::map<std::string, std::string>{{"util", "reports/util.sql"}, {"x", "reports/logs/x.sql"}}));
}

TEST(ProjectClassification, SortsYamlFilesByContent) {
  // Each case adds one file to a minimal project. An empty `expected` means the file was accepted
  // quietly or, for the broken one, that nothing was reported beyond the syntax error.
  const struct {
    const char* name;
    const char* path;
    const char* text;
    std::vector<std::string> expected;
  } cases[] = {
      {"report file by place", "reports/sales/daily.yml", "tags: [a]\n",
       {"error[missing-queries]: reports/sales/daily.yml: report `sales` has no `queries`"}},
      {"not a report outside reports/", "config/daily.yml", "tags: [a]\n",
       {"warning[unrecognized-yaml]: config/daily.yml: not recognised as report, Set, plugin or schedule config; "
        "ignored"}},
      {"set file", "sets.yml", "monthly: {vars: {m: 1}}\nweekly:\n", {}},
      {"set file with other keys", "sets.yml", "monthly: {vars: {m: 1}}\ndaily: {profile: x, limit: 3}\n",
       {"warning[unrecognized-yaml]: sets.yml: not recognised as report, Set, plugin or schedule config; ignored"}},
      // Read as a schedule, so the schedule step's own check is what speaks.
      {"schedule file", "anything.yml", "- name: nightly\n  cron: '0 1 * * *'\n",
       {"error[invalid-schedule]: anything.yml:1: schedule `nightly` needs `report:` (optionally with `set:`) or "
        "`select:`"}},
      {"empty list", "schedules.yml", "[]\n",
       {"warning[unrecognized-yaml]: schedules.yml: not recognised as report, Set, plugin or schedule config; "
        "ignored"}},
      {"scalar", "x.yml", "just text\n",
       {"warning[unrecognized-yaml]: x.yml: not recognised as report, Set, plugin or schedule config; ignored"}},
      {"only braces", "a.yml", "{}\n", {}},
      {"only plugins", "a.yml", "plugins: [csv]\n", {}},
      {"misplaced packages", "misc/deps.yml", "packages: []\n",
       {"error[misplaced-packages]: misc/deps.yml:1: `packages:` goes in dependencies.yml or packages.yml at the "
        "project root"}},
      {"packages in place", "dependencies.yml", "packages: []\nsources: {}\n",
       {"error[moved-plugin-declaration]: dependencies.yml:2: `sources:` no longer declares plugins: list plugin "
        "packages under `plugins:` instead (e.g. `plugins: [duckdb, object_store]`)"}},
      {"broken yaml", "bad.yml", "a: [\n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = TestTree::create();
    ASSERT_TRUE(tree);
    tree->write_all({{"karvo_project.yml", "name: p\n"}, {c.path, c.text}});
    const LoadResult result = load_tree(*tree);
    ASSERT_TRUE(result.project);
    std::vector<std::string> found;
    for (const std::string& text : texts(result.diagnostics)) {
      // Syntax errors are filtered out, so the broken case checks that a file that failed to parse
      // isn't also called unrecognised.
      if (text.find("yaml-syntax") == std::string::npos) found.push_back(text);
    }
    EXPECT_EQ(found, c.expected);
  }
}

TEST(ProjectClassification, UnreadableYamlFilesAreReportedAndSkipped) {
  auto tree = TestTree::create();
  ASSERT_TRUE(tree);
  // The byte 0xE9 is `é` in Latin-1, but in UTF-8 it opens a three-byte sequence. A newline
  // follows it here, so the text is not valid UTF-8.
  tree->write_all({{"karvo_project.yml", "name: p\n"}, {"reports/latin1.yml", "name: caf\xe9\n"}});
  // A folder whose name ends in `.yml` must be walked as a folder and never handed to the YAML
  // reader.
  fs::create_directories(tree->root() / "reports/folder.yml");
  // The link's destination doesn't exist, so the link isn't taken for a folder and reaches the
  // reader, which reports it.
  fs::create_symlink(tree->root() / "nowhere.yml", tree->root() / "reports/dangling.yml");
  const LoadResult result = load_tree(*tree);
  ASSERT_TRUE(result.project);
  std::vector<std::string> found;
  for (const diag::Diagnostic& item : result.diagnostics) {
    // Only the code and path are compared, which keeps the test independent of the wording of the
    // messages.
    found.push_back(std::string(item.code) + " " + item.file->string());
  }
  // `dangling` comes before `latin1` because siblings are visited in byte order. No entry for
  // folder.yml shows that it wasn't opened as a file.
  EXPECT_EQ(found, (std::vector<std::string>{"io-error reports/dangling.yml", "io-error reports/latin1.yml"}));
  EXPECT_EQ(result.project->report_folders, (std::vector<std::vector<std::string>>{{"folder.yml"}}));
}

TEST(ProjectFolders, ReadsTheReportsTree) {
  const struct {
    const char* name;
    const char* reports;
    std::vector<std::string> expected;
  } cases[] = {
      {"null", "reports:\n", {"error[invalid-folder-config]: karvo_project.yml:2: folder config for `` must be a map"}},
      {"list", "reports: [a]\n", {"error[invalid-folder-config]: karvo_project.yml:2: folder config for `` must be a map"}},
      {"nested node without settings", "reports:\n  finance:\n    monthly:\n      +vars: {a: 1}\n", {}},
      {"unknown folder, slash key", "reports:\n  finance/monthly:\n    +tags: [a]\n",
       {"warning[unknown-folder]: karvo_project.yml:3: folder config for `finance/monthly` matches no folder under "
        "reports/"}},
      {"bad settings", "reports:\n  +tags: [1]\n  +vars:\n  +output: 3\n  +profile: [x]\n  +timezone: Mars/Base\n",
       {"error[invalid-field]: karvo_project.yml:3: `+tags` must be a list of strings",
        "error[invalid-field]: karvo_project.yml:4: `+vars` must be a map",
        "error[invalid-field]: karvo_project.yml:5: `+output` must be a map",
        "error[invalid-field]: karvo_project.yml:6: `+profile` must be a string",
        "error[invalid-timezone]: karvo_project.yml:7: `+timezone`: `Mars/Base` isn't a timezone; use an IANA name "
        "such as `UTC` or `Australia/Sydney`"}},
      {"moved and unknown", "reports:\n  finance:\n    monthly:\n      +schedule: daily\n      +color: red\n",
       {"error[schedule-moved]: karvo_project.yml:5: folder `finance.monthly`: `+schedule` is no longer supported; "
        "declare schedules in schedules.yml as named entries (`name`, `report:`/`select:`, `cron`/`every`/`rrule`, "
        "optional `vars`)",
        "error[unknown-key]: karvo_project.yml:6: unknown folder config `+color`; folder config keys are +tags, "
        "+output, +profile, +schedule, +vars, +timezone"}},
      {"sub-folder not a map", "reports:\n  finance: 3\n",
       {"error[invalid-folder-config]: karvo_project.yml:3: folder config for `finance` must be a map"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto tree = TestTree::create();
    ASSERT_TRUE(tree);
    // The SQL file makes `finance` and `finance/monthly` the only known report folders. The key
    // `finance/monthly` still matches neither, because it is read as one segment containing a
    // slash, not as two segments.
    tree->write_all({{"karvo_project.yml", std::string("name: p\n") + c.reports},
                     {"reports/finance/monthly/q.sql", "select 1"}});
    const LoadResult result = load_tree(*tree);
    ASSERT_TRUE(result.project);
    // The two excluded codes concern reports and source profiles, not the folder tree under test.
    EXPECT_EQ(testing::texts_except(result.diagnostics, {"unmanaged-report", "no-source-profile"}), c.expected);
  }
}

TEST(FolderLayers, ListsStoredLayersRootFirst) {
  FolderConfigs configs;
  configs[{}].tags = {"root"};
  configs[{"finance", "monthly"}].tags = {"monthly"};
  // Four prefixes are looked up: the root, `finance`, `finance.monthly` and `finance.monthly.x`.
  // Only the root and `finance.monthly` are stored, so the gaps are passed over and two layers
  // come back.
  const auto layers = folder_layers(configs, {"finance", "monthly", "x"});
  ASSERT_EQ(layers.size(), 2u);
  EXPECT_EQ(layers[0]->tags, std::vector<std::string>{"root"});
  EXPECT_EQ(layers[1]->tags, std::vector<std::string>{"monthly"});
  EXPECT_EQ(folder_segments("reports/finance/monthly"), (Segments{"finance", "monthly"}));
  // A path with a single component has nothing after the first, which gives the same empty
  // segments as the root node.
  EXPECT_EQ(folder_segments("reports"), Segments{});
  EXPECT_EQ(dotted({"finance", "monthly"}), "finance.monthly");
}

}  // namespace
}  // namespace karvo_core::project
