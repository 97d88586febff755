/*
 * Exercises Result with a plain value, a move-only value, no value at all, and an error type that
 * isn't a string.
 */
#include "karvo-base/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

karvo::Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return karvo::fail(std::string("`") + c + "` isn't a digit");
  return c - '0';
}

TEST(Result, CarriesValueOrError) {
  auto good = parse_digit('7');
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, 7);
  auto bad = parse_digit('x');
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "`x` isn't a digit");
  // `bad` holds an error, so value_or returns the fallback; `*bad` would trip the assert.
  EXPECT_EQ(bad.value_or(-1), -1);
}

TEST(Result, HoldsMoveOnlyValuesAndVoid) {
  karvo::Result<std::unique_ptr<int>> owned = std::make_unique<int>(3);
  ASSERT_TRUE(owned);
  // Moving `owned` selects the rvalue operator*, which yields T&&; the lvalue one would need a
  // copy.
  std::unique_ptr<int> taken = *std::move(owned);
  EXPECT_EQ(*taken, 3);

  karvo::Result<void> ok;
  EXPECT_TRUE(ok);
  karvo::Result<void> failed = karvo::fail("disk full");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "disk full");
}

enum class Kind { Closed, Broken };
TEST(Result, TakesOtherErrorTypes) {
  karvo::Result<int, Kind> r = karvo::unexpected(Kind::Broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), Kind::Broken);
}

}  // namespace
