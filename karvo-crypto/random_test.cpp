#include "karvo-crypto/random.h"

#include <gtest/gtest.h>

namespace karvo_crypto {
namespace {

TEST(RandomBytes, GivesTheCountAskedForAndDiffersBetweenCalls) {
  auto none = random_bytes(0);
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
  auto first = random_bytes(32);
  auto second = random_bytes(32);
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(first->size(), 32u);
  // Equal 256-bit draws would mean the generator isn't random at all.
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace karvo_crypto
