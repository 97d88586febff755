/*
 * Checks collapsing, trimming and the cut, with the limit met exactly, exceeded by one, and
 * counted in two-byte characters.
 */
#include "karvo-text/summarize.h"

#include <gtest/gtest.h>

#include <string>

namespace karvo_text {
namespace {

TEST(Summarize, CollapsesWhiteSpaceAndCutsByCharacters) {
  // At the limit of 5, "abcde" stays whole, while "abcdef" keeps five characters and gains the
  // ellipsis as a sixth.
  const struct {
    const char* name;
    const char* text;
    std::size_t max;
    const char* expected;
  } cases[] = {
      {"collapses runs", "  select\n\t 1\u00a0from  x ", 100, "select 1 from x"},
      {"exact length kept", "abcde", 5, "abcde"},
      {"cut adds ellipsis", "abcdef", 5, "abcde\u2026"},
      {"counts scalars not bytes", "\u00e9\u00e9\u00e9", 2, "\u00e9\u00e9\u2026"},
      {"empty", "   ", 3, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(summarize(c.text, c.max), c.expected);
  }
}

}  // namespace
}  // namespace karvo_text
