/*
 * Checks the merging of output blocks directly on parsed mappings, then loads small project trees
 * and inspects the typed outputs and the diagnostics they produce. Expected results are mostly
 * whole strings or JSON dumps, so the wording, the order of messages and the order of keys are
 * pinned along with the values. The load tests filter out diagnostics that their small trees cause
 * but that aren't the subject. The last test differs in building a real workbook on disk, for
 * which it needs a system Python with openpyxl.
 */
#include <gtest/gtest.h>

#include "karvo-core/project/output_blocks.h"
#include "karvo-core/project/load.h"
#include "karvo-core/project/test_tree.h"
#include "tests/support/paths.h"

namespace karvo_core::project {
namespace {
using testing::load_files;
using testing::texts_except;
using Json = nlohmann::ordered_json;

// Text that can't be parsed, or isn't a map, gives an empty mapping without failing here. A typo
// in a case therefore shows up later as a mismatch in the merged result.
yaml::Mapping mapping_of(const std::string& text) {
  diag::Diagnostics scratch;
  auto file = yaml::YamlFile::parse(text, "t.yml", scratch);
  if (!file || file->value().as_mapping() == nullptr) return {};
  return *file->value().as_mapping();
}

Json json_of(const yaml::Mapping& mapping) {
  // A mapping that can't be converted becomes JSON null, which equals none of the expected strings
  // and so fails the comparison.
  return yaml::to_json(yaml::Value(mapping)).value_or(nullptr);
}

// Results are compared as dumped text, so positions matter. In the first case `format` and
// `header` are erased and `template` and `destination` stay, which is why the new `format` is
// expected last. In the second the format is unchanged, so it stays first and `quote` is added
// behind `delimiter`.
TEST(MergeOutput, LaysBlocksOverEachOther) {
  const struct {
    const char* name;
    const char* base;
    const char* overlay;
    const char* expected;
    std::optional<std::string> error;
  } cases[] = {
      {"a new format drops the old options but keeps template and destination",
       "{format: xlsx, header: false, template: {file: t}, destination: {profile: a}}",
       "{format: csv}", R"({"template":{"file":"t"},"destination":{"profile":"a"},"format":"csv"})",
       std::nullopt},
      {"the same format keeps every option", "{format: csv, delimiter: ';'}",
       "{format: csv, quote: x}", R"({"format":"csv","delimiter":";","quote":"x"})", std::nullopt},
      {"a destination without profile merges key by key",
       "{destination: {profile: a, path: p, channel: c}}", "{destination: {path: q}}",
       R"({"destination":{"profile":"a","path":"q","channel":"c"}})", std::nullopt},
      {"a destination naming another profile replaces", "{destination: {profile: a, path: p}}",
       "{destination: {profile: b}}", R"({"destination":{"profile":"b"}})", std::nullopt},
      {"a list of one is merged into one map", "{destination: [{profile: a, path: p}]}",
       "{destination: {path: q}}", R"({"destination":{"profile":"a","path":"q"}})", std::nullopt},
      {"a list of one with another profile is replaced", "{destination: [{profile: a, path: p}]}",
       "{destination: {profile: b}}", R"({"destination":{"profile":"b"}})", std::nullopt},
      {"a list of two can't take a map without profile",
       "{destination: [{profile: a}, {profile: b}], x: 1}", "{destination: {path: q}, x: 2}",
       R"({"destination":[{"profile":"a"},{"profile":"b"}],"x":2})",
       "this overrides `destination` with no `profile:`, but it inherits 2 destinations, so it's "
       "unclear which one "
       "to change; override the full list instead"},
      {"a list of two is replaced by a map with profile",
       "{destination: [{profile: a}, {profile: b}]}", "{destination: {profile: b}}",
       R"({"destination":{"profile":"b"}})", std::nullopt},
      {"a list overlay replaces", "{destination: {profile: a}}", "{destination: [{profile: c}]}",
       R"({"destination":[{"profile":"c"}]})", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Parsed anew for each case, because merge_output changes the base in place.
    yaml::Mapping base = mapping_of(c.base);
    const auto error = merge_output(base, mapping_of(c.overlay));
    EXPECT_EQ(json_of(base).dump(), c.expected);
    // The result and the error are both checked because a conflict doesn't stop the merge. In the
    // case with two inherited destinations the list must stay as it was while `x` still goes from
    // 1 to 2.
    EXPECT_EQ(error, c.error);
  }
}

// None of the files given here has an output block, so the format has to come from the default. An
// empty destination list is the expected way to say that the output stays where it was written.
TEST(OutputTyping, ProjectWithoutOutputsWritesCsvInPlace) {
  const LoadResult result =
      load_files({{"reports/s/r.yml", "queries: [a]\n"}, {"reports/a.sql", "select 1"}});
  // A fatal assertion, since the lines after it dereference the project.
  ASSERT_TRUE(result.project);
  const Output& output = result.project->reports.at(0).bindings.at(0).output;
  EXPECT_EQ(output.format, "csv");
  EXPECT_EQ(output.options, Json::object());
  EXPECT_FALSE(output.extension);
  EXPECT_FALSE(output.template_);
  EXPECT_TRUE(output.destinations.empty());
}

// Three blocks meet here. The project default sets xlsx with `header: false`, the folder adds a
// destination, and the report switches to csv and overrides just the path. The change of format
// must drop `header`, while the destination survives it and is merged key by key into profile `a`,
// path `y/` and channel `c`.
TEST(OutputTyping, LayersProjectFolderAndReportBlocks) {
  const LoadResult result = load_files(
      {{"karvo_project.yml",
        "name: p\ndefault_profile: wh\ndefault_output: {format: xlsx, header: false}\n"
        "format_options: {csv: {quote: '\"', delimiter: ','}}\n"
        "reports:\n  fin:\n    +output:\n      destination: {profile: a, path: x/, channel: c}\n"},
       {"reports/fin/r.yml",
        "queries: [a]\noutput:\n  format: csv\n  delimiter: ';'\n  extension: .txt\n"
        "  destination: {path: y/}\n"},
       {"reports/a.sql", "select 1"}});
  ASSERT_TRUE(result.project);
  // The tree names profiles but has no profiles file among its entries, so the two diagnostics
  // about that are filtered out. Anything else that is reported fails the test.
  EXPECT_EQ(texts_except(result.diagnostics, {"profiles-missing", "unknown-profile"}),
            std::vector<std::string>{});
  const Output& output = result.project->reports.at(0).bindings.at(0).output;
  EXPECT_EQ(output.format, "csv");
  // `delimiter` is `;` because the report's own option beats the `,` from `format_options`.
  // `quote` is set just in `format_options`, so it fills the gap. No `header` may be left over
  // from the xlsx default.
  EXPECT_EQ(output.options.dump(), R"({"delimiter":";","quote":"\""})");
  // The leading dot of `.txt` is removed during typing.
  EXPECT_EQ(output.extension, "txt");
  ASSERT_EQ(output.destinations.size(), 1u);
  EXPECT_EQ(output.destinations[0].profile, "a");
  EXPECT_EQ(output.destinations[0].path, "y/");
  // `profile` and `path` have fields of their own; the remaining key `channel` ends up in the
  // options.
  EXPECT_EQ(output.destinations[0].options.dump(), R"({"channel":"c"})");
}

// Each case is the body of one `output` block together with the full list of messages it must
// cause, so an extra message fails as much as a missing one. The wide space case uses U+00A0,
// which has to be rejected like an ordinary space. The case with a template under csv expects two
// messages: the template is reported as not applying but is still kept, so the check at the end of
// the load also looks for its workbook.
TEST(OutputTyping, ReportsEveryBadOutputSetting) {
  const struct {
    const char* name;
    std::string output;
    std::vector<std::string> expected;
  } cases[] = {
      {"destination kinds",
       "destination: 3\n",
       {"error[invalid-field]: reports/s/r.yml: report `s`: `output.destination` must be a map or "
        "a list of maps"}},
      {"empty destination list",
       "destination: []\n",
       {"error[invalid-field]: reports/s/r.yml: report `s`: `output.destination` is an empty list; "
        "name at least one "
        "destination, or remove it to keep the output in target/"}},
      {"destination entries",
       "destination: [3, {path: p}, {profile: d, path: [1]}]\n",
       {"error[invalid-field]: reports/s/r.yml: report `s`: `output.destination` entry 1 must be a "
        "map",
        "error[invalid-field]: reports/s/r.yml: report `s`: `output.destination` needs a "
        "`profile:` naming a "
        "profiles.yml entry",
        "error[invalid-field]: reports/s/r.yml: report `s`: destination `d`: `path` must be a "
        "string"}},
      {"extension with a path",
       "extension: 'a/b'\n",
       {"error[invalid-output-option]: reports/s/r.yml: report `s`: `extension` must be a file "
        "extension like `aba` "
        "(no path, no spaces)"}},
      {"extension with a wide space",
       "extension: \"a\\u00a0b\"\n",
       {"error[invalid-output-option]: reports/s/r.yml: report `s`: `extension` must be a file "
        "extension like `aba` "
        "(no path, no spaces)"}},
      {"extension true",
       "extension: true\n",
       {"error[invalid-output-option]: reports/s/r.yml: report `s`: `extension` must be a string "
        "(`aba`), or "
        "`\"\"`/`false` for none"}},
      {"extension on xlsx",
       "format: xlsx\nextension: false\n",
       {"error[invalid-output-option]: reports/s/r.yml: report `s`: `extension` doesn't apply to "
        "xlsx (Excel only "
        "opens .xlsx workbooks)"}},
      {"template outside xlsx",
       "template: {file: t.xlsx}\n",
       {"error[invalid-output-option]: reports/s/r.yml: report `s`: `output.template` only applies "
        "to the xlsx "
        "format",
        "error[missing-template]: reports/s/r.yml: report `s`: template file `t.xlsx` doesn't "
        "exist"}},
      {"output not a map",
       "",
       {"error[invalid-field]: reports/s/r.yml:2: report `s`: `output` must be a map"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string block = "queries: [a]\noutput:\n";
    std::string rest = c.output;
    // Indents every line by two spaces to nest it under `output:`. For `format: xlsx` followed by
    // `extension: false`, the inserts happen at 0 and 15, and the next position, 34, equals the
    // length and ends the loop. A block that isn't empty must end in a newline: without one `find`
    // returns npos, adding 1 wraps to 0, and the loop would start over without end.
    for (size_t at = 0; !rest.empty() && at < rest.size(); at = rest.find('\n', at) + 1)
      rest.insert(at, "  ");
    const LoadResult result =
        load_files({{"reports/s/r.yml", block + rest}, {"reports/a.sql", "select 1"}});
    ASSERT_TRUE(result.project);
    EXPECT_EQ(texts_except(result.diagnostics, {"profiles-missing", "unknown-profile"}),
              c.expected);
  }
}

// No format is set, so the csv default applies and the `columns` of the query must be refused.
TEST(OutputTyping, ColumnsOnlyApplyToXlsx) {
  const LoadResult result = load_files(
      {{"reports/s/r.yml", "queries:\n  - query: a\n    columns: {total: {total: sum}}\n"},
       {"reports/a.sql", "select 1"}});
  ASSERT_TRUE(result.project);
  EXPECT_EQ(testing::texts(result.diagnostics),
            std::vector<std::string>{
                "error[invalid-field]: reports/s/r.yml: report `s`: `columns` on query `a` only "
                "applies to the xlsx format"});
}

// The seven bindings each exercise a different path. The first and third are dropped, for not
// being a map and for having no `sheet`; the second and sixth are correct; the others are faulty
// but kept. Binding 4 shows that an unknown key, an unknown query and a bad index are reported
// together.
TEST(OutputTemplates, TypesBindingsAndReportsEachProblem) {
  const LoadResult result = load_files(
      {{"reports/s/r.yml",
        "queries: [a]\noutput:\n  format: xlsx\n  template:\n    file: book.xlsx\n    bindings:\n"
        "      - 3\n"
        "      - {sheet: Data, query: a, anchor: B2, header: false, columns: [x, y], result_index: "
        "2}\n"
        "      - {query: a}\n"
        "      - {sheet: Data, query: other, result_index: 0, color: red}\n"
        "      - {sheet: Data, anchor: 9Z, value: v}\n"
        "      - {sheet: Cover, cell: A1, value: 'Total {{ x }}'}\n"
        "      - {sheet: Cover, cell: ZZZZ1, query: a, column: c, value: v, anchor: A1}\n"},
       {"reports/a.sql", "select 1"}});
  ASSERT_TRUE(result.project);
  const std::string prefix =
      "error[invalid-template]: reports/s/r.yml: report `s`: template binding ";
  // `book.xlsx` isn't written to the tree, so the message about the missing file is filtered out.
  // `9Z` fails because the row precedes the column, and `ZZZZ1` because its column lies beyond
  // XFD, the last one Excel has.
  EXPECT_EQ(
      texts_except(result.diagnostics, {"missing-template"}),
      (std::vector<std::string>{
          prefix + "1 must be a map",
          prefix + "3 needs a `sheet:`",
          prefix + "4 has unknown key `color`",
          prefix + "4 uses query `other`, which isn't one of this Binding's queries",
          prefix + "4: `result_index` must be 1 or more",
          prefix + "5: a table block needs a `query` (or use `cell` for a single cell)",
          prefix + "5: `anchor` `9Z` isn't a valid cell reference",
          prefix + "5: `value`/`column` apply to single-cell bindings (add `cell`)",
          prefix + "7: `cell` `ZZZZ1` isn't a valid cell reference",
          prefix + "7: a single-cell binding needs exactly one of `value` or `query` + `column`",
          prefix + "7: `anchor`/`columns` apply to table blocks, not single cells",
      }));
  const auto& templ = result.project->reports.at(0).bindings.at(0).output.template_;
  ASSERT_TRUE(templ);
  EXPECT_EQ(templ->file, "book.xlsx");
  // Bindings 2, 4, 5, 6 and 7 of the YAML are left, so index 0 below is binding 2 and index 3 is
  // binding 6.
  ASSERT_EQ(templ->bindings.size(), 5u);
  EXPECT_EQ(
      to_json(templ->bindings[0]).dump(),
      R"({"sheet":"Data","query":"a","result_index":2,"anchor":"B2","header":false,"columns":["x","y"]})");
  EXPECT_EQ(to_json(templ->bindings[3]).dump(),
            R"({"sheet":"Cover","cell":"A1","value":"Total {{ x }}"})");
}

// Sets `one` and `two` inherit the same template and must yield a single message about the missing
// sheet. `three` and `four` each point to another file, one absent and one that isn't a workbook.
// That makes three messages for four sets.
TEST(OutputTemplates, WorkbookMustHaveTheNamedSheets) {
  auto tree = testing::TestTree::create();
  ASSERT_TRUE(tree);
  tree->write_all(testing::base_project());
  tree->write_all(
      {{"reports/s/r.yml",
        "queries: [a]\nsets:\n  - {name: one}\n  - {name: two}\n  - {name: three, output: "
        "{template: {file: "
        "gone.xlsx}}}\n  - {name: four, output: {template: {file: bad.xlsx}}}\n"
        "output:\n  format: xlsx\n  template:\n    file: book.xlsx\n    bindings:\n"
        "      - {sheet: Data, query: a}\n      - {sheet: Missing, query: a}\n"},
       {"reports/a.sql", "select 1"},
       {"templates/bad.xlsx", "not a zip"},
       {"make.py",
        "import sys, openpyxl\nbook = openpyxl.Workbook()\nbook.active.title = 'Cover'\n"
        "book.create_sheet('Data')\nbook.save(sys.argv[1])\n"}});
  std::filesystem::create_directories(tree->root() / "templates");
  // The workbook is generated by the script written above, with the sheets Cover and Data in that
  // order. It has to exist before `load` runs, which is why this test works on the tree itself and
  // not through load_files.
  const auto made =
      karvo::test::run_command("/usr/bin/python3 " + (tree->root() / "make.py").string() + " " +
                               (tree->root() / "templates/book.xlsx").string());
  ASSERT_EQ(made.status, 0);
  LoadOptions options;
  // Points the home directory at a path inside the tree, so the result doesn't depend on the
  // account that runs the test.
  options.environment.home = tree->root() / "no-home";
  const LoadResult result = load(tree->root(), options);
  ASSERT_TRUE(result.project);
  // Nothing is filtered here, so an unrelated diagnostic would also break the count below.
  const auto found = texts_except(result.diagnostics, {});
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(
      found[0],
      "error[invalid-template]: reports/s/r.yml: report `s`: template `book.xlsx` has no sheet "
      "`Missing` (sheets: Cover, Data)");
  EXPECT_EQ(found[1],
            "error[missing-template]: reports/s/r.yml: report `s`: template file `gone.xlsx` "
            "doesn't exist");
  // `rfind` with position 0 tests for a prefix. The text after the colon is the workbook reader's
  // own and is deliberately left open.
  EXPECT_EQ(
      found[2].rfind(
          "error[invalid-template]: reports/s/r.yml: report `s`: can't read template `bad.xlsx`: ",
          0),
      0u);
}

}  // namespace
}  // namespace karvo_core::project
