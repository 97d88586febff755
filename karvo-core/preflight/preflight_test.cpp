/*
 * Pins down what the template scanners find, what they leave alone and which line they report. The
 * inputs are small template texts held in the tests, so no files or rendering are needed and the
 * tests don't depend on one another. Results are compared as whole lists, which fixes order and
 * repeats as well as content. The syntax check is held more loosely, since its line and message
 * come from the template engine.
 */
#include "karvo-core/preflight/preflight.h"

#include <gtest/gtest.h>

namespace karvo_core::preflight {
namespace {

TEST(PreflightCalls, FindsVarAndEnvVarInsideTagsOnly) {
  const std::string text =
      "select var('plain')\n"
      "{{ var('region', 'eu') }}\n"
      "{% if env_var(\"HOME2\") %}{{ var(\"year\") }}{% endif %}\n"
      "{{ my.var('x') }} {{ somevar('y') }} {{ var(name) }}\n"
      "{# {{ var('in_comment') }} #}\n"
      "{{\n  var( 'split' ,1) }}";
  const std::vector<Call> expected = {
      {"region", "var", 2, true},
      {"HOME2", "env_var", 3, false},
      {"year", "var", 3, false},
      {"in_comment", "var", 5, false},
      {"split", "var", 7, true},
  };
  EXPECT_EQ(calls(text), expected);
}

// In `a(b(1))` the match for `a` uses up the parenthesis that would have to precede `b`, so just
// `a` is listed. An accented letter counts as a word character: it can continue a name, but a name
// can't begin with it or right after it.
TEST(PreflightCalledNames, ListsCallsInOrderWithRepeats) {
  const struct {
    const char* name;
    const char* text;
    std::vector<std::string> expected;
  } cases[] = {
      {"two calls", "{{ a(1) }} {{ b (2) }}", {"a", "b"}},
      {"method is not a call", "{{ x.items() }}", {}},
      {"repeats kept", "{% set v = f(1) %}{{ f(2) }}", {"f", "f"}},
      {"plain text ignored", "select count(*) from t", {}},
      {"unicode letters continue a name", "{{ d\u00e9j\u00e0(1) }}", {"d\u00e9j\u00e0"}},
      {"unicode letter before a name", "{{ \u00e9a(1) }}", {}},
      {"nested call after paren is consumed", "{{ a(b(1)) }}", {"a"}},
  };
  for (const auto& c : cases) {
    // Names the table row in a failure message, since the loop goes on after a failed expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(called_names(c.text), c.expected);
  }
}

TEST(PreflightRefs, GivesQuotedNamesWithTheirLines) {
  const std::string text = "select 1\nfrom x\njoin {{ ref('orders') }} o\n{{ ref(name) }} {{ x.ref('no') }}\n"
                           "{{ ref(\n\"items\") }}";
  const std::vector<Found> expected = {{"orders", 3}, {"items", 6}};
  EXPECT_EQ(refs(text), expected);
}

// The second name is checked only after `run.date`, so `run.report.upper` passes. In the
// multi-line case the match begins with the line feed before `run`; the line is counted at `run`
// itself, giving 6 and not 5.
TEST(PreflightUnknownRunRefs, ReportsUnknownAttributes) {
  const struct {
    const char* name;
    const char* text;
    std::vector<Found> expected;
  } cases[] = {
      {"misspelt", "{% if x %}{{ run.reprot }}{% endif %}", {{"run.reprot", 1}}},
      {"date attribute", "{{ run.date.prev_month }}", {}},
      {"method on known attribute", "{{ run.report.upper() }}", {}},
      {"unknown date attribute", "{{ run.date.bogus }}", {{"run.date.bogus", 1}}},
      {"attribute of another object", "{{ x.run.bogus }} {{ myrun.bogus }}", {}},
      {"outside tags", "run.bogus", {}},
      {"line of run inside a multi-line tag", "\n\n\n{{ a\n+\nrun.bogus }}", {{"run.bogus", 6}}},
      {"two in one tag", "{{ run.a ~ run.date_format('%Y') ~ run.b }}", {{"run.a", 1}, {"run.b", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(unknown_run_refs(c.text), c.expected);
  }
}

// The line is the number of line breaks before the body: none for `a`, two for `b`, whose tag is
// on the third line. Dashes in the tags don't trim the body, so `b` keeps its outer line feeds.
TEST(PreflightMacroDefs, FindsDefinitionsWithBodiesAndLines) {
  const std::string text =
      "{% macro a(x) %}body{% endmacro %}\n"
      "\n"
      "{%- macro b() -%}\n"
      "  {{ var('y') }}\n"
      "{%- endmacro -%}\n";
  const std::vector<MacroDef> expected = {{"a", "body", 0}, {"b", "\n  {{ var('y') }}\n", 2}};
  EXPECT_EQ(macro_defs(text), expected);
}

// Compiling doesn't resolve names, so an unknown function or filter passes while an unclosed `if`
// fails.
TEST(PreflightCheckSyntax, AcceptsValidAndReportsEngineLine) {
  EXPECT_TRUE(check_syntax("ok.sql", "select {{ undefined_fn(1) | nosuchfilter }}\n{% if x %}1{% endif %}"));
  auto broken = check_syntax("q.sql", "select 1\n{% if x %}\nselect 2\n");
  // Stops the test here on success, as there would be no error to read below.
  ASSERT_FALSE(broken);
  EXPECT_TRUE(broken.error().line.has_value());
  EXPECT_FALSE(broken.error().message.empty());
}

// The bytes 0xFF and 0xFE never occur in valid UTF-8. One stands before each tag, so both calls
// must be found in spite of them.
TEST(PreflightScanning, ToleratesInvalidUtf8) {
  const std::string text = "\xff{{ var('x') }}\xfe{{ ref('y') }}";
  EXPECT_EQ(calls(text).size(), 1u);
  EXPECT_EQ(refs(text), (std::vector<Found>{{"y", 1}}));
}

}  // namespace
}  // namespace karvo_core::preflight
