/*
 * Checks that same_digest ignores letter case but still tells apart different digits and different
 * lengths.
 */
#include "karvo-core/manager/same_digest.h"

#include <gtest/gtest.h>

namespace karvo_core::manager {
namespace {

TEST(SameDigest, IgnoresLetterCaseOnly) {
  EXPECT_TRUE(same_digest("ABCdef01", "abcDEF01"));
  EXPECT_FALSE(same_digest("abc", "abd"));
  EXPECT_FALSE(same_digest("abc", "abc0"));
}

}  // namespace
}  // namespace karvo_core::manager
