/*
 * Pins the comma grouping at its edges: zero, the last number without a comma, the first with one
 * and the largest 64-bit value.
 */
#include <gtest/gtest.h>

#include "karvo-core/run/thousands.h"

namespace karvo_core::run {
namespace {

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
