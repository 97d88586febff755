/*
 * Checks rel against a table of base and path pairs, comparing the returned text exactly.
 */
#include <gtest/gtest.h>

#include "karvo-core/run/rel.h"

namespace karvo_core::run {
namespace {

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
    // Puts the row's name into a failure message; EXPECT_EQ doesn't stop the loop, so later rows
    // still run.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rel(c.base, c.path), c.expected);
  }
}

}  // namespace
}  // namespace karvo_core::run
