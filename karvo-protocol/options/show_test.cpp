/*
 * Checks the exact output of the text helpers, mainly at the edges where they change behaviour:
 * the borders of the control ranges, the two-value list and the limits of int64. The expected
 * texts are C++ literals of already escaped output, so a doubled backslash stands for one in the
 * result.
 */
#include "karvo-protocol/options/show.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

namespace options = karvo_protocol::options;

TEST(OptionsShow, QuotesWithBackticksOrAsJsonString) {
  const struct {
    // A std::string rather than a char pointer, so that the last row can hold a NUL byte; its
    // length of 4 is given explicitly.
    std::string text;
    const char* expected;
  } cases[] = {
      {"minimal", "`minimal`"},
      {"", "``"},
      {"caf\u00e9 \"x\"", "`caf\u00e9 \"x\"`"},
      {"\n", "\"\\n\""},
      {"\r\n", "\"\\r\\n\""},
      {"a\tb\"c\\", "\"a\\tb\\\"c\\\\\""},
      {"\x01\x08\x0c\x1f", "\"\\u0001\\b\\f\\u001f\""},
      {"del\x7f", "\"del\x7f\""},    // control, but JSON leaves it as it is
      {"c1\u0085", "\"c1\u0085\""},  // a C1 control
      {"\u00a0", "`\u00a0`"},        // first code point past the C1 block
      {std::string("nul\0", 4), "\"nul\\u0000\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(options::show(c.text), c.expected);
  }
}

// The last case shows that entries are quoted one by one, so a list can hold JSON literals.
TEST(OptionsOneOf, ListsShownValues) {
  EXPECT_EQ(options::one_of({"a"}), "one of `a`");
  EXPECT_EQ(options::one_of({"a", "b"}), "`a` or `b`");
  EXPECT_EQ(options::one_of({"a", "b", "c"}), "one of `a`, `b`, `c`");
  EXPECT_EQ(options::one_of({"\n", "\r\n"}), "\"\\n\" or \"\\r\\n\"");
}

// Negative zero is whole and goes through an integer, which drops its sign. 2^63 is clamped to one
// less, while -2^63 fits and is printed exactly.
TEST(OptionsNumber, WritesWholeValuesAsIntegersAndOthersShortest) {
  const double kInf = std::numeric_limits<double>::infinity();
  const struct {
    double x;
    const char* expected;
  } cases[] = {
      {1.0, "1"},
      {-3.0, "-3"},
      {0.25, "0.25"},
      {0.5, "0.5"},
      {2.5, "2.5"},
      {1048575.0, "1048575"},
      {0.1, "0.1"},
      {1e-7, "0.0000001"},
      {-0.0, "0"},
      {1e300, "9223372036854775807"},
      {-1e300, "-9223372036854775808"},
      {9223372036854775808.0, "9223372036854775807"},
      {-9223372036854775808.0, "-9223372036854775808"},
      {kInf, "inf"},
      {-kInf, "-inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected);
    EXPECT_EQ(options::number(c.x), c.expected);
  }
}

// Only the opening pair counts; a single brace or `{#` doesn't make a template.
TEST(OptionsIsTemplate, SpotsExpressionsAndStatements) {
  EXPECT_TRUE(options::is_template("{{ env_var('PORT') }}"));
  EXPECT_TRUE(options::is_template("x{% if a %}y{% endif %}"));
  EXPECT_FALSE(options::is_template("{ x }"));
  EXPECT_FALSE(options::is_template("{#}"));
  EXPECT_FALSE(options::is_template(""));
}

}  // namespace
