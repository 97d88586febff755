/*
 * Renders small templates through a test project and compares the output, or the error text with
 * its file and line, as one string. The cases cover the choice between specific and generic
 * macros, the search order across namespaces, the failure message, and where errors inside a
 * chosen macro are reported.
 */
#include <gtest/gtest.h>

#include "karvo-core/render/test_fixture.h"

namespace karvo_core::render {
namespace {

using testing::Project;

// The two macros share parameters and differ in the word they print, so the output tells which one
// ran.
constexpr const char* kBothMacros =
    "{% macro postgres__x(a, flag=false) %}pg {{ a }} {{ flag }}{% endmacro %}\n"
    "{% macro default__x(a, flag=false) %}default {{ a }} {{ flag }}{% endmacro %}\n";

TEST(Dispatch, PicksTheSourceTypesMacroElseTheDefault) {
  Project project;
  project.macro("macros/x.sql", kBothMacros);
  EXPECT_EQ(project.render("{{ dispatch('x')(1, flag=true) }}"), "pg 1 true");
  // No `duckdb__x` exists, so the same call falls back to the generic macro, here with the default
  // for `flag`.
  project.settings.run.source_type = "duckdb";
  EXPECT_EQ(project.render("{{ dispatch('x')(2) }}"), "default 2 false");
}

TEST(Dispatch, SearchesTheProjectFirstUnlessConfigured) {
  Project project;
  project.macro("macros/x.sql", "{% macro default__x() %}project default{% endmacro %}\n");
  project.write("pkg/m.sql", "{% macro postgres__x() %}pkg postgres{% endmacro %}\n");
  project.settings.packages = {
      project::Package{"pkg", "pkg", {(project.root() / "pkg/m.sql").string()}}};
  // An entry's generic macro wins over a later entry's specific one.
  EXPECT_EQ(project.render("{{ dispatch('x', 'pkg')() }}"), "project default");
  // The configured order puts the package first, so its specific macro is found before the
  // project's generic one.
  project.settings.dispatch["pkg"] = {"pkg", "shop"};
  EXPECT_EQ(project.render("{{ dispatch('x', 'pkg')() }}"), "pkg postgres");
}

TEST(Dispatch, FailsNamingTheWholeSearchOrder) {
  Project project;
  EXPECT_EQ(
      project.render("{{ dispatch('x') }}"),
      "error: reports/q.sql:1: `dispatch('x', 'shop')`: no `postgres__x` or `default__x` in shop");
  EXPECT_EQ(project.render("\n{{ dispatch('x', 'elsewhere') }}"),
            "error: reports/q.sql:2: `dispatch('x', 'elsewhere')`: no `postgres__x` or "
            "`default__x` in shop, elsewhere");
}

// A second macro file is present, so the reported line must count from the start of `x.sql` and
// not from the start of the joined text.
TEST(Dispatch, ErrorsInsideTheChosenMacroPointAtTheMacroFile) {
  Project project;
  project.macro("macros/a.sql", "{% macro other() %}{% endmacro %}\n");
  project.macro("macros/x.sql",
                "{% macro default__x() %}\n{{ raise_error('bad x') }}{% endmacro %}\n");
  EXPECT_EQ(project.render("select {{ dispatch('x')() }}"), "error: macros/x.sql:2: bad x");
}

}  // namespace
}  // namespace karvo_core::render
