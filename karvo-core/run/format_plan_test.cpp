/*
 * Checks split_ext on names with one dot, several, none, a leading one and a trailing one,
 * comparing both halves at once so that either one being wrong fails the row.
 */
#include <gtest/gtest.h>

#include "karvo-core/run/format_plan.h"

namespace karvo_core::run {
namespace {

TEST(SplitExt, SplitsAtTheLastDotButNotALeadingOne) {
  const struct {
    const char* name;
    const char* stem;
    const char* ext;
  } cases[] = {
      {"sales.csv", "sales", ".csv"}, {"a.b.c", "a.b", ".c"}, {"report", "report", ""},
      {".hidden", ".hidden", ""},     {"end.", "end", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_ext(c.name), std::make_pair(std::string(c.stem), std::string(c.ext)));
  }
}

}  // namespace
}  // namespace karvo_core::run
