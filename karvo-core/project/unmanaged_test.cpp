/*
 * Loads small project trees given as path and content pairs, then compares the complete list of
 * diagnostic texts, so an extra, missing or reordered message fails a test just as wrong wording
 * does. Two helpers build the long expected messages. The tests cover which statements pass, which
 * files make no unmanaged report, and what such a report takes from the project and folder
 * settings. They also look at the loaded reports after errors, because a load with these errors
 * still yields a project.
 */
#include <gtest/gtest.h>

#include "karvo-core/project/load.h"
#include "karvo-core/project/test_tree.h"

namespace karvo_core::project {
namespace {
using testing::load_files;
using testing::texts;

// Spells the message out in full, so a change of wording in the loader must be repeated here.
// There is no line number after the file because the loader passes none for this warning.
std::string warning_for(const std::string& name, const std::string& file) {
  return "warning[unmanaged-report]: " + file + ": `" + name +
         "` is an unmanaged report (no YAML lists it in `queries:`); unmanaged reports are for "
         "quick tests \u2014 add "
         "a YAML to make it a managed report";
}

// `line` is where the first word after any leading comment stands, and `found` is the statement as
// shortened for the message.
std::string side_effect(const std::string& file, int line, const std::string& name,
                        const std::string& found) {
  return "error[unmanaged-side-effect]: " + file + ":" + std::to_string(line) +
         ": unmanaged report `" + name +
         "` may only run SELECT/WITH or CREATE [OR REPLACE] TEMP|TEMPORARY TABLE|VIEW, but found "
         "`" +
         found + "`; rewrite the statement, or give the report a YAML to declare it";
}

// Each case is loaded as `reports/u.sql`, which makes the report name `u` throughout. The warning
// is expected in every case, with or without statement errors.
TEST(UnmanagedReports, OnlyReadsAndTemporaryObjectsPassTheCheck) {
  const struct {
    const char* name;
    std::string sql;
    std::vector<std::string> expected;
  } cases[] = {
      {"reads and temporary objects",
       "-- head\nselect 1;\ncreate temporary view v as select 1;\nwith x as (select 1) select * "
       "from x\n",
       {warning_for("u", "reports/u.sql")}},
      {"every offending statement at its first word",
       "select 1;\n\ndelete from t;\ncreate table t (a int);\n/* note\n */ drop table x\n",
       {warning_for("u", "reports/u.sql"), side_effect("reports/u.sql", 3, "u", "delete from t"),
        side_effect("reports/u.sql", 4, "u", "create table t (a int)"),
        side_effect("reports/u.sql", 6, "u", "drop table x")}},
      {"a template tag first skips the check",
       "-- c\n{% set x = 1 %}\ndelete from t\n",
       {warning_for("u", "reports/u.sql")}},
      {"long statements are shortened",
       "update some_table set a_column = 'a long value that goes on and on' where id = 1\n",
       {warning_for("u", "reports/u.sql"),
        side_effect("reports/u.sql", 1, "u",
                    "update some_table set a_column = 'a long value that goes on \u2026")}},
  };
  for (const auto& c : cases) {
    // Adds the case name to a failure, which would otherwise show only the shared loop lines.
    SCOPED_TRACE(c.name);
    const LoadResult result = load_files({{"reports/u.sql", c.sql}});
    // `ASSERT` ends the test here because the lines below dereference the project; the size check
    // protects the index in the same way.
    ASSERT_TRUE(result.project);
    EXPECT_EQ(texts(result.diagnostics), c.expected);
    ASSERT_EQ(result.project->reports.size(), 1u);
    EXPECT_FALSE(result.project->reports[0].managed);
  }
}

// None of the five `.sql` files may become a report: `a` is listed in `queries:`, `b` is reached
// only through the `ref` in `a`, `d` exists twice, and `x` has the name of the declared report.
// `b`, `d` and `x` hold a `delete`, so one that slipped through would also add a side-effect
// error.
TEST(UnmanagedReports, ClashesAndClaimsMakeNoReport) {
  const LoadResult result = load_files({{"reports/s/r.yml", "name: x\nqueries: [a]\n"},
                                        {"reports/a.sql", "select {{ ref('b') }}"},
                                        {"reports/b.sql", "delete from t"},
                                        {"reports/one/d.sql", "delete from t"},
                                        {"reports/two/d.sql", "delete from t"},
                                        {"reports/x.sql", "delete from t"}});
  ASSERT_TRUE(result.project);
  // `reports/x.sql` appears once, with the name clash and no statement error, because the loader
  // returns before the check.
  EXPECT_EQ(texts(result.diagnostics),
            (std::vector<std::string>{
                "error[duplicate-sql-name]: reports/two/d.sql: `d.sql` exists more than once: "
                "reports/one/d.sql, "
                "reports/two/d.sql; .sql basenames must be unique project-wide",
                "error[duplicate-report-name]: reports/x.sql: unmanaged report `x` has the same "
                "name as the report "
                "declared in reports/s/r.yml; report names must be unique project-wide"}));
  // The one report left is the declared `x`, hence managed.
  ASSERT_EQ(result.project->reports.size(), 1u);
  EXPECT_TRUE(result.project->reports[0].managed);
}

// `q` lies in the folder `fin`, which overrides most settings, while `top` lies directly under
// `reports` and gets only the outer ones. Comparing them shows both the overriding and the
// fallback.
TEST(UnmanagedReports, TakeTheFolderLayers) {
  const LoadResult result = load_files({{"karvo_project.yml",
                                         "name: p\ntimezone: UTC\nvars: {a: 1}\ndefault_output: "
                                         "{format: parquet, destination: [{profile: local}, "
                                         "{profile: local}]}\nreports:\n  +tags: [t, u]\n  fin:\n  "
                                         "  +tags: [u, v]\n    +profile: wh\n"
                                         "    +vars: {a: 2, b: 3}\n    +timezone: Asia/Tokyo\n    "
                                         "+output: {destination: {path: p}}\n"},
                                        {"reports/fin/q.sql", "select 1"},
                                        {"reports/top.sql", "select 2"}});
  ASSERT_TRUE(result.project);
  // The folder gives a single destination without a profile over an inherited list of two, which
  // can't be matched to either entry.
  const std::string folder_error =
      "error[invalid-field]: reports/fin/q.sql: folder config: this overrides `destination` with "
      "no `profile:`, but "
      "it inherits 2 destinations, so it's unclear which one to change; override the full list "
      "instead";
  // `top` finds no profile in its folder layer and the project sets no default, so it gets an
  // error; `q` has `wh` from its folder.
  EXPECT_EQ(texts(result.diagnostics),
            (std::vector<std::string>{
                folder_error, warning_for("q", "reports/fin/q.sql"),
                "error[no-source-profile]: reports/top.sql: report `top` has no source profile: "
                "declare `profile:` "
                "(report, Set or folder `+profile`) or `default_profile` in karvo_project.yml",
                warning_for("top", "reports/top.sql")}));
  ASSERT_EQ(result.project->reports.size(), 2u);
  const Report& q = result.project->reports[0];
  EXPECT_EQ(q.name, "q");
  EXPECT_EQ(q.file, "reports/fin/q.sql");
  EXPECT_EQ(q.folder, std::vector<std::string>{"fin"});
  // `u` is set by both layers and stays once, at its first position.
  EXPECT_EQ(q.tags, (std::vector<std::string>{"t", "u", "v"}));
  EXPECT_EQ(q.timezone, "Asia/Tokyo");
  EXPECT_FALSE(q.has_sets);
  ASSERT_EQ(q.bindings.size(), 1u);
  EXPECT_EQ(q.bindings[0].profile, "wh");
  // `a` is 1 in the project and 2 in the folder, so the folder's value wins, and `b` is added.
  EXPECT_EQ(q.bindings[0].vars.dump(), R"({"a":2,"b":3})");
  // The format still comes from the project's default output although the destination override was
  // rejected.
  EXPECT_EQ(q.bindings[0].output.format, "parquet");
  EXPECT_EQ(q.bindings[0].queries.at(0).file, "reports/fin/q.sql");
  // The base binding is a copy of the report's single binding, so it has the same profile.
  EXPECT_EQ(q.base_binding.profile, "wh");
  // No folder layer above `top` sets a timezone, so the project's is used.
  EXPECT_EQ(result.project->reports[1].timezone, "UTC");
}

}  // namespace
}  // namespace karvo_core::project
