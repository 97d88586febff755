/*
 * Checks the hexadecimal form, the SHA-256 texts of two well-known inputs, and that digest
 * comparison forgives letter case but not a different character or length.
 */
#include "karvo-core/manager/hex.h"

#include <gtest/gtest.h>

namespace karvo_core::manager {
namespace {

TEST(Hex, WritesTwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(hex(""), "");
  // The explicit length 4 is needed because the literal starts with a zero byte, which would
  // otherwise end the string at once.
  EXPECT_EQ(hex(std::string("\x00\x0f\xa0\xff", 4)), "000fa0ff");
}

TEST(Sha256Hex, MatchesKnownDigests) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(SameDigest, IgnoresLetterCaseOnly) {
  EXPECT_TRUE(same_digest("ABCdef01", "abcDEF01"));
  EXPECT_FALSE(same_digest("abc", "abd"));
  EXPECT_FALSE(same_digest("abc", "abc0"));
}

}  // namespace
}  // namespace karvo_core::manager
