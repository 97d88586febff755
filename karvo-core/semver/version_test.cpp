/*
 * Tests parsing, printing and the standard precedence order. The parsing tests are tables of
 * texts, checked against the expected Version or the exact error message. The order tests list
 * versions from smallest to greatest, and expect_ascending compares the pairs in both directions,
 * so inserting a version in the right place of a list also checks it against its neighbours.
 */
#include "karvo-core/semver/version.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using karvo_core::semver::compare;
using karvo_core::semver::parse_version;
using karvo_core::semver::Version;

// The rows include limits of the grammar: `0A` starts with a zero but is no number, hyphens may
// fill a whole identifier, and the last row has the largest 64-bit value as its major number.
TEST(ParseVersion, ReadsPartsAndPrintsBackUnchanged) {
  const struct {
    const char* text;
    Version expected;
  } cases[] = {
      {"0.0.0", {0, 0, 0, "", ""}},
      {"1.2.3", {1, 2, 3, "", ""}},
      {"10.20.30", {10, 20, 30, "", ""}},
      {"1.0.0-rc.1", {1, 0, 0, "rc.1", ""}},
      {"1.0.0-0A.is.legal", {1, 0, 0, "0A.is.legal", ""}},
      {"1.0.0-x-y-z.--", {1, 0, 0, "x-y-z.--", ""}},
      {"1.0.0+build.007", {1, 0, 0, "", "build.007"}},
      {"1.0.0-rc007+sha.5114f85", {1, 0, 0, "rc007", "sha.5114f85"}},
      {"18446744073709551615.0.1", {18446744073709551615ull, 0, 1, "", ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto version = parse_version(c.text);
    // ASSERT leaves the test on failure, which matters because the lines below dereference the
    // result.
    ASSERT_TRUE(version) << version.error();
    EXPECT_EQ(*version, c.expected);
    EXPECT_EQ(to_string(*version), c.text);
  }
}

TEST(ParseVersion, RejectsMalformedTextsWithTheirReason) {
  // The wording is part of the check. `1.2` lacks a dot and blames the minor number, while `1.2.`
  // got past that dot and blames the patch number. The last row is one above the largest 64-bit
  // value.
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "empty text; expected a version such as `1.2.3`"},
      {"1", "unexpected end of input while parsing the major version number"},
      {"1.2", "unexpected end of input while parsing the minor version number"},
      {"1.2.", "unexpected end of input while parsing the patch version number"},
      {"v1.2.3", "unexpected character `v` while parsing the major version number"},
      {"1.x.3", "unexpected character `x` while parsing the minor version number"},
      {"1-2.3", "unexpected character `-` after the major version number"},
      {"01.2.3", "invalid leading zero in the major version number"},
      {"1.02.3", "invalid leading zero in the minor version number"},
      {"1.2.3.4", "unexpected character `.` after the patch version number"},
      {"1.2.3 ", "unexpected character ` ` after the patch version number"},
      {"1.2.3-", "empty identifier in the pre-release"},
      {"1.2.3-rc..1", "empty identifier in the pre-release"},
      {"1.2.3-rc.", "empty identifier in the pre-release"},
      {"1.2.3-01", "invalid leading zero in the pre-release"},
      {"1.2.3-rc_1", "unexpected character `_` after the pre-release"},
      {"1.2.3+", "empty identifier in the build metadata"},
      {"1.2.3+b+c", "unexpected character `+` after the build metadata"},
      {"1.2.3-é", "empty identifier in the pre-release"},
      {"1.2.3é", "unexpected character `é` after the patch version number"},
      {"1.2.3\t", "unexpected character `\\x09` after the patch version number"},
      {"1.2.3`", "unexpected character `` ` `` after the patch version number"},
      {"18446744073709551616.0.0", "the major version number exceeds 18446744073709551615"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto version = parse_version(c.text);
    // The message is built only if the assertion fails, that is, when the text did parse and there
    // is a version to print.
    ASSERT_FALSE(version) << to_string(*version);
    EXPECT_EQ(version.error(), c.error);
  }
}

// A single `0` has no leading zero, `0a` is text, and build metadata accepts `001`. `00` in a
// pre-release is a number with a leading zero and is refused.
TEST(ParseVersion, AcceptsLeadingZerosOnlyWhereTheyCarryNoNumber) {
  EXPECT_TRUE(parse_version("1.2.3-0"));
  EXPECT_TRUE(parse_version("1.2.3-0a"));
  EXPECT_TRUE(parse_version("1.2.3+001"));
  EXPECT_FALSE(parse_version("1.2.3-00"));
  EXPECT_FALSE(parse_version("1.2.03"));
}

Version v(const char* text) {
  auto version = parse_version(text);
  EXPECT_TRUE(version) << text << ": " << version.error();
  return version.value_or(Version{});
}

// Every version in the list is smaller than every later one.
void expect_ascending(const std::vector<const char*>& texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t j = 0; j < texts.size(); ++j) {
      SCOPED_TRACE(std::string(texts[i]) + " vs " + texts[j]);
      // Comparing the positions gives the expected order, including equality of a version with
      // itself.
      EXPECT_EQ(compare(v(texts[i]), v(texts[j])), i <=> j);
    }
  }
}

TEST(CompareVersions, FollowsPrecedenceOfNumbersThenPreRelease) {
  // `2` sorts before `10` as a number, but `beta.11` follows `beta.2` only because the digits are
  // a separate identifier. `rc007` and `rc7` are compared as text, where `0` sorts before `7`.
  expect_ascending({"0.9.99", "1.0.0-0", "1.0.0-2", "1.0.0-10", "1.0.0-alpha", "1.0.0-alpha.1",
                    "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
                    "1.0.0-rc.1", "1.0.0-rc007", "1.0.0-rc7", "1.0.0", "1.0.1", "1.1.0",
                    "2.0.0", "10.0.0"});
}

TEST(CompareVersions, BuildMetadataBreaksTiesAndOnlyEqualTextsAreEqual) {
  // Value decides first and length second, hence `0`, `00`, `1`, `01`, `2`, `10`. Identifiers with
  // letters come after the numbers.
  expect_ascending({"1.0.0", "1.0.0+0", "1.0.0+00", "1.0.0+1", "1.0.0+01", "1.0.0+2", "1.0.0+10",
                    "1.0.0+a", "1.0.0+a.0", "1.0.0+b"});
  // Build metadata is looked at last, so even `+zzz` can't lift `rc.1` above `rc.2`.
  expect_ascending({"1.0.0-rc.1+zzz", "1.0.0-rc.2", "1.0.0-rc.2+a"});
}

}  // namespace
