/*
 * Runs lookup discovery on real files in a temporary directory and compares the lookups found and
 * the diagnostics as text. A shared helper writes the given files, calls discover with their
 * relative paths and turns the results into plain values. One table-driven test covers grouping
 * and error reports, a second checks the fields filled from sound configurations, and a last one
 * checks the name rule directly. Expected diagnostics are compared in order, so a change in
 * wording, line numbers or the order of checks shows up here.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "karvo-base/temp_dir.h"
#include "karvo-core/lookups/lookups.h"

namespace karvo_core::lookups {
namespace {

using Files = std::vector<std::pair<std::string, std::string>>;

// What a test compares: the lookups by name and each diagnostic already rendered as one line of
// text.
struct Discovered {
  std::map<std::string, Lookup> lookups;
  std::vector<std::string> diagnostics;
};

// Paths go to discover in the order the files are listed. That order matters to duplicate reports,
// which point at the second path of a group.
Discovered discover_files(const Files& files) {
  auto dir = karvo::TempDir::create();
  EXPECT_TRUE(dir);
  std::vector<std::string> paths;
  for (const auto& [rel, text] : files) {
    const auto path = dir->path() / rel;
    // Some cases use subfolders such as `lookups/a`, which must exist before the file can be
    // opened.
    std::filesystem::create_directories(path.parent_path());
    // The stream is a temporary, so it is closed at the end of this statement and the text is on
    // file before discover reads it. Binary mode keeps line ends as written.
    std::ofstream(path, std::ios::binary) << text;
    paths.push_back(rel);
  }
  diag::Diagnostics diagnostics;
  // discover fills `diagnostics` during this call, so the texts can only be gathered afterwards.
  Discovered out{discover(dir->path(), paths, diagnostics), {}};
  for (const diag::Diagnostic& d : diagnostics) out.diagnostics.push_back(diag::to_text(d));
  return out;
}

// The map is ordered by name, so expected lists must be sorted too; upper case comes first, as in
// `Rates`, `rates`.
std::vector<std::string> names_of(const std::map<std::string, Lookup>& lookups) {
  std::vector<std::string> names;
  for (const auto& [name, lookup] : lookups) names.push_back(name);
  return names;
}

TEST(Discover, GroupsFilesAndReportsEveryProblem) {
  // Each row gives the files, the names of the lookups that remain and the exact diagnostics. An
  // expected list of just `other` also makes the loop below add that lookup's file.
  const struct {
    const char* name;
    Files files;
    std::vector<std::string> lookups;
    std::vector<std::string> diagnostics;
  } cases[] = {
      {"data file alone, any extension case",
       {{"lookups/rates.csv", "a\n"}, {"lookups/Rates.CSV", "a\n"}},
       {"Rates", "rates"},
       {}},
      {"data and config pair",
       {{"lookups/rates.csv", "a\n"}, {"lookups/rates.yml", "load: inline\n"}},
       {"rates"},
       {}},
      {"readme files are harmless",
       {{"lookups/notes.txt", "x"}, {"lookups/README.md", "x"}},
       {},
       {}},
      {"two data files",
       {{"lookups/rates.csv", "a\n"}, {"lookups/rates.xlsx", ""}},
       {},
       {"error[duplicate-lookup]: lookups/rates.xlsx: lookup `rates` is defined more than once: "
        "lookups/rates.csv, "
        "lookups/rates.xlsx"}},
      {"two configs",
       {{"lookups/rates.yml", "[]"}, {"lookups/rates.yaml", "[]"}},
       {},
       {"error[duplicate-lookup]: lookups/rates.yaml: lookup `rates` is defined more than once: "
        "lookups/rates.yml, "
        "lookups/rates.yaml"}},
      {"same stem in two folders",
       {{"lookups/a/x.csv", "a\n"}, {"lookups/b/x.csv", "a\n"}},
       {},
       {"error[duplicate-lookup]: lookups/b/x.csv: lookup `x` is defined more than once: "
        "lookups/a/x.csv, "
        "lookups/b/x.csv"}},
      {"names SQL can't use",
       {{"lookups/2024_rates.csv", "a\n"}, {"lookups/my-rates.csv", "a\n"}},
       {},
       {"error[invalid-lookup]: lookups/2024_rates.csv: lookup name `2024_rates` must be letters, "
        "digits and `_`, "
        "not starting with a digit",
        "error[invalid-lookup]: lookups/my-rates.csv: lookup name `my-rates` must be letters, "
        "digits and `_`, not "
        "starting with a digit"}},
      {"unknown column type",
       {{"lookups/r.csv", "a\n"},
        {"lookups/r.yml", "columns:\n  qty: integer\n  price: decimal\n"}},
       {"other"},
       {"error[invalid-lookup]: lookups/r.yml:3: column `price` has type `decimal`; use string, "
        "integer, number, "
        "boolean or date"}},
      {"columns as a list",
       {{"lookups/r.csv", "a\n"}, {"lookups/r.yml", "columns:\n  - qty\n"}},
       {"other"},
       {"error[invalid-lookup]: lookups/r.yml:1: `columns` must map column names to types"}},
      {"rows beside a data file, sheet in a yaml lookup",
       {{"lookups/r.csv", "a\n"},
        {"lookups/r.yml", "rows: []\n"},
        {"lookups/y.yml", "sheet: x\nrows: []\n"}},
       {"other"},
       {"error[invalid-lookup]: lookups/r.yml:1: unknown key `rows` in lookup config (expected: "
        "columns, sheet, load)",
        "error[invalid-lookup]: lookups/y.yml:1: unknown key `sheet` in lookup config (expected: "
        "columns, sheet, "
        "load, rows)"}},
      {"load spelled with a hyphen",
       {{"lookups/r.csv", "a\n"}, {"lookups/r.yml", "\nload: temp-table\n"}},
       {"other"},
       {"error[invalid-lookup]: lookups/r.yml:2: `load` must be auto, inline or temp_table"}},
      {"yaml map without rows, empty yaml",
       {{"lookups/m.yml", "load: inline\n"}, {"lookups/e.yml", ""}},
       {"other"},
       {"error[invalid-lookup]: lookups/e.yml: a .yml lookup is a list of rows, or a map with "
        "`rows:` (and optional "
        "`columns`, `load`)",
        "error[invalid-lookup]: lookups/m.yml: a .yml lookup written as a map needs `rows:`"}},
      {"config of a data file as a list or scalar",
       {{"lookups/l.csv", "a\n"},
        {"lookups/l.yml", "- a\n"},
        {"lookups/s.csv", "a\n"},
        {"lookups/s.yml", "x\n"}},
       {"other"},
       {"error[invalid-lookup]: lookups/l.yml: a lookup config must be a map (`columns`, `sheet`, "
        "`load`)",
        "error[invalid-lookup]: lookups/s.yml: a lookup config must be a map (`columns`, `sheet`, "
        "`load`)"}},
      {"every problem of one config, in check order",
       {{"lookups/r.csv", "a\n"},
        {"lookups/r.yml", "load: never\nextra: 1\ncolumns:\n  a: text\n"}},
       {"other"},
       {"error[invalid-lookup]: lookups/r.yml:2: unknown key `extra` in lookup config (expected: "
        "columns, sheet, load)",
        "error[invalid-lookup]: lookups/r.yml:4: column `a` has type `text`; use string, integer, "
        "number, boolean or "
        "date",
        "error[invalid-lookup]: lookups/r.yml:1: `load` must be auto, inline or temp_table"}},
      {"broken yaml is reported once by the yaml reader",
       {{"lookups/r.csv", "a\n"}, {"lookups/r.yml", "columns: [\n"}},
       {"other"},
       {}},
  };
  for (const auto& c : cases) {
    // Names the case in failure output, since all rows share the same assertions.
    SCOPED_TRACE(c.name);
    // The table is const, so a copy is needed before a file can be added.
    Files files = c.files;
    // A sound lookup beside the broken ones proves only the broken ones are left out.
    const bool with_other = c.lookups == std::vector<std::string>{"other"};
    // Appended last, so it does not shift the positions of the case's own files.
    if (with_other) files.emplace_back("lookups/other.csv", "a\n");
    const Discovered got = discover_files(files);
    EXPECT_EQ(names_of(got.lookups), c.lookups);
    // This row leaves its diagnostics empty because the rest of the message belongs to the YAML
    // reader. Only the count and the beginning are checked here. The row is recognised by its
    // name, so renaming it means changing this test as well.
    if (std::string(c.name).starts_with("broken yaml")) {
      // ASSERT and not EXPECT, because the next line indexes the first element. A failure ends the
      // whole test, including later rows.
      ASSERT_EQ(got.diagnostics.size(), 1u);
      EXPECT_TRUE(got.diagnostics[0].starts_with("error[yaml-syntax]: lookups/r.yml"))
          << got.diagnostics[0];
      continue;
    }
    EXPECT_EQ(got.diagnostics, c.diagnostics);
  }
}

TEST(Discover, FillsRecordsFromConfig) {
  // Four lookups, one for each sound shape: data with configuration, data alone, a bare list of
  // rows, and a map with `rows`.
  const Discovered got = discover_files({
      {"lookups/rates.csv", "a\n"},
      {"lookups/rates.yml",
       "columns:\n  qty: integer\n  day: date\n  7: number\nsheet: Data\nload: temp_table\n"},
      {"lookups/plain.xlsx", ""},
      {"lookups/codes.yml", "- {code: a, n: 1}\n- {code: b, n: 2.5}\n"},
      {"lookups/mapped.yml", "load: inline\ncolumns: {n: integer}\nrows:\n  - {n: 1}\n"},
  });
  // Checked first: a problem in one of the files would drop its lookup, and this shows the reason.
  EXPECT_EQ(got.diagnostics, std::vector<std::string>{});
  // ASSERT, because the at() calls below would throw for a missing name.
  ASSERT_EQ(names_of(got.lookups), (std::vector<std::string>{"codes", "mapped", "plain", "rates"}));

  const Lookup& rates = got.lookups.at("rates");
  // With a pair of files the path is that of the data file, not of the configuration.
  EXPECT_EQ(rates.path, "lookups/rates.csv");
  EXPECT_EQ(rates.sheet, "Data");
  EXPECT_EQ(rates.load, LoadMode::TempTable);
  // Rows stay unset when a data file supplies them; discovery does not read that file.
  EXPECT_FALSE(rates.rows);
  // The configuration writes the key 7 without quotes, and it must still arrive as the column name
  // "7".
  EXPECT_EQ(rates.columns,
            (std::map<std::string, ColType>{
                {"7", ColType::Number}, {"day", ColType::Date}, {"qty", ColType::Integer}}));

  const Lookup& plain = got.lookups.at("plain");
  EXPECT_EQ(plain.path, "lookups/plain.xlsx");
  // There is no configuration here, so apply_config is not called and these are the values a fresh
  // Lookup starts with.
  EXPECT_EQ(plain.load, LoadMode::Auto);
  EXPECT_TRUE(plain.columns.empty());

  const Lookup& codes = got.lookups.at("codes");
  EXPECT_EQ(codes.path, "lookups/codes.yml");
  // Stops before `rows` is dereferenced if it was not filled.
  ASSERT_TRUE(codes.rows);
  // The dump shows that value types survive: 1 stays an integer, 2.5 a fraction and `a` a text.
  EXPECT_EQ(codes.rows->dump(), R"([{"code":"a","n":1},{"code":"b","n":2.5}])");

  const Lookup& mapped = got.lookups.at("mapped");
  EXPECT_EQ(mapped.load, LoadMode::Inline);
  ASSERT_TRUE(mapped.rows);
  // Only the list under `rows` is stored; the `load` and `columns` keys beside it go to their own
  // fields.
  EXPECT_EQ(mapped.rows->dump(), R"([{"n":1}])");
  EXPECT_EQ(mapped.columns, (std::map<std::string, ColType>{{"n", ColType::Integer}}));
}

TEST(IsIdent, AcceptsSqlSafeNamesOnly) {
  // Covers a single letter, a leading underscore, mixed case and digits after the first character.
  for (const char* good : {"a", "_x", "Rates_2024", "A1"}) EXPECT_TRUE(is_ident(good)) << good;
  // One reason for refusal each: empty, leading digit, hyphen, space, a letter outside ASCII, and
  // a dot.
  for (const char* bad : {"", "1a", "my-rates", "a b", "é", "a.b"})
    EXPECT_FALSE(is_ident(bad)) << bad;
}

}  // namespace
}  // namespace karvo_core::lookups
