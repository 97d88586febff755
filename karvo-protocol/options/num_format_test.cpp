/*
 * Pins down check_num_format with two tables, one giving the kind each accepted format must get,
 * the other the exact text each refused format must produce. A third test covers multi-byte
 * characters after an escape. The tests share no state, and SCOPED_TRACE adds the format of the
 * failing row to the failure output.
 */
#include "karvo-protocol/options/num_format.h"

#include <gtest/gtest.h>

namespace {

using karvo_protocol::options::check_num_format;
using karvo_protocol::options::NumFormatKind;

// Text is what remains when no section decides: `;;;` has four empty sections. The `1` in the last
// row is a literal digit, unlike the placeholder `0`, so that format stays text too.
TEST(CheckNumFormat, ClassifiesFormats) {
  const struct {
    const char* format;
    NumFormatKind expected;
  } cases[] = {
      {"#,##0.00", NumFormatKind::Number},
      {"0.00E+00", NumFormatKind::Number},
      {"0%", NumFormatKind::Number},
      {"General", NumFormatKind::Number},
      {"GENERAL;@", NumFormatKind::Number},
      {"0.00 \"USD\"", NumFormatKind::Number},
      {"[Red]-0.00", NumFormatKind::Number},
      {"[>=100]0;0.0", NumFormatKind::Number},
      {"_(* #,##0_)", NumFormatKind::Number},
      {"\\E0", NumFormatKind::Number},      // an escaped E is literal text
      {"0;[h]:mm", NumFormatKind::Number},  // the first deciding section wins
      {"yyyy-mm-dd hh:mm:ss", NumFormatKind::DateTime},
      {"[h]:mm", NumFormatKind::DateTime},
      {"[mm]", NumFormatKind::DateTime},
      {"[SS]", NumFormatKind::DateTime},
      {"mm:ss", NumFormatKind::DateTime},
      {"h:mm AM/PM", NumFormatKind::DateTime},
      {"h A/P", NumFormatKind::DateTime},
      {"e", NumFormatKind::DateTime},      // a year code when not followed by a sign
      {"0.0 d", NumFormatKind::DateTime},  // a section with both flags counts as date/time
      {"\"Total\"", NumFormatKind::Text},
      {"@", NumFormatKind::Text},
      {"@;0", NumFormatKind::Number},  // an undecided section leaves the choice to the next
      {";;;", NumFormatKind::Text},
      {"$-+/():!^&'~{}<>= 1", NumFormatKind::Text},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const auto kind = check_num_format(c.format);
    // A failed ASSERT leaves the whole test, so `*kind` isn't read from a failed result, and the
    // rows after it don't run.
    ASSERT_TRUE(kind) << kind.error();
    EXPECT_EQ(*kind, c.expected);
  }
}

// Each row expects a single message, which fixes what takes precedence: `0;0;0;@;x` is refused for
// its five sections, not for the `x`. A refused letter is named in upper case, `x` as `X`, and a
// character outside ASCII is shown whole, not by its first byte.
TEST(CheckNumFormat, ReportsTheFirstProblem) {
  const struct {
    const char* format;
    const char* error;
  } cases[] = {
      {"   ", "is empty"},
      {"", "is empty"},
      {"0;0;0;@;x", "has 5 `;` sections; Excel allows at most four (positive;negative;zero;text)"},
      {"0.0_", "ends with `_`, which needs a character after it"},
      {"0*", "ends with `*`, which needs a character after it"},
      {"0\\", "ends with `\\`, which needs a character after it"},
      {"[Red", "has an unclosed `[` bracket"},
      {"[Re[d]0", "has a `[` inside `[ ]`"},
      {"0]", "has a `]` without a matching `[`"},
      {"0 \"USD", "has an unclosed `\"` quote"},
      {"0.00 USD",
       "has `U`, which isn't part of an Excel number format; put literal text in "
       "double quotes"},
      {"0 x",
       "has `X`, which isn't part of an Excel number format; put literal text in double "
       "quotes"},
      {"0;0 \u20ac",
       "has `\u20ac`, which isn't part of an Excel number format; put literal text "
       "in double quotes"},
      {"0;@;x",
       "has `X`, which isn't part of an Excel number format; put literal text in double "
       "quotes"},  // sections after the deciding one are still checked
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.format);
    const auto kind = check_num_format(c.format);
    ASSERT_FALSE(kind);
    // The wording matters beyond this test: parse_columns puts the column and the format in front
    // of this text.
    EXPECT_EQ(kind.error(), c.error);
  }
}

TEST(CheckNumFormat, SkipsAnyCharacterAfterAnEscape) {
  // The escaped character may be several bytes long; none of it is format code.
  EXPECT_TRUE(check_num_format("0\\\u20ac"));
  // The accented letter takes two bytes in UTF-8. If `_` skipped just one, the second would be
  // read as format code.
  EXPECT_TRUE(check_num_format("_\u00e9 0"));
}

}  // namespace
