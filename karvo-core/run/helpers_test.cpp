/*
 * Runs tables of inputs through the text helpers rel, split_ext and thousands and compares each
 * result with a literal. The tables lean on the edges: a base that is only a text prefix, names
 * without a usable dot, and numbers around the first comma.
 */
#include <gtest/gtest.h>

#include "karvo-core/run/binding_run.h"

namespace karvo_core::run {
namespace {

// Whole path components count, so `/pq/a` isn't under `/p`; a path outside the base comes back
// unchanged, and the base itself gives an empty text.
TEST(Rel, RelativeOnlyUnderTheBase) {
  const struct {
    const char* name;
    const char* base;
    const char* path;
    const char* expected;
  } cases[] = {
      {"under", "/p", "/p/target/run/a", "target/run/a"},
      {"trailing separator", "/p/", "/p/a", "a"},
      {"same prefix text only", "/p", "/pq/a", "/pq/a"},
      {"outside", "/p/x", "/p/y/z", "/p/y/z"},
      {"the base itself", "/p", "/p", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rel(c.base, c.path), c.expected);
  }
}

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

// The last row is the largest 64-bit value, whose 20 digits start with a group of two.
TEST(Thousands, GroupsByThreeFromTheRight) {
  const struct {
    std::uint64_t n;
    const char* text;
  } cases[] = {{0, "0"}, {999, "999"}, {1000, "1,000"}, {1234567, "1,234,567"},
               {18446744073709551615ull, "18,446,744,073,709,551,615"}};
  for (const auto& c : cases) EXPECT_EQ(thousands(c.n), c.text);
}

}  // namespace
}  // namespace karvo_core::run
