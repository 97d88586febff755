/*
 * These tests cover requirements from text to decision: canonical printing, the stored fields, the
 * exact error messages, long lists, and matching with and without pre-releases. Each table row is
 * traced by its text, so a failure names its case. Matching tests parse both sides first and
 * therefore also depend on the two parsers.
 */
#include "karvo-core/semver/requirement.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using karvo_core::semver::Comparator;
using karvo_core::semver::Op;
using karvo_core::semver::parse_requirement;
using karvo_core::semver::parse_version;
using karvo_core::semver::Requirement;

// Rows differ in what printing drops: spaces, build metadata and redundant wildcards go, while a
// bare version gains its caret. `1.X.*` prints as `1.*` because both parts are unset, and `>=1.*`
// loses its wildcard to the operator. Repeated comparators are kept, not merged.
TEST(ParseRequirement, PrintsCanonicalForm) {
  const struct {
    const char* text;
    const char* printed;
  } cases[] = {
      {"*", "*"},
      {"  x ", "*"},
      {"X", "*"},
      {"1.2.3", "^1.2.3"},
      {"1", "^1"},
      {"^0.0", "^0.0"},
      {">= 1.0", ">=1.0"},
      {" >=1.0 ,<2 ", ">=1.0, <2"},
      {">1, >=2, <3, <=4, =5, ~6, ^7", ">1, >=2, <3, <=4, =5, ~6, ^7"},
      {"1.*", "1.*"},
      {"1.2.x", "1.2.*"},
      {"1.X.*", "1.*"},
      {">=1.*", ">=1"},
      {"~1.2.*", "~1.2"},
      {"=1.2.3-rc.1+build.5", "=1.2.3-rc.1"},
      {"<=1.2.3+build", "<=1.2.3"},
      {">=1.0, >=1.0", ">=1.0, >=1.0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto requirement = parse_requirement(c.text);
    ASSERT_TRUE(requirement) << requirement.error();
    EXPECT_EQ(to_string(*requirement), c.printed);
    // Printing must lose nothing that was stored, so the printed form is parsed again and compared
    // by fields, not by text.
    auto again = parse_requirement(to_string(*requirement));
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(*again, *requirement);
  }
}

TEST(ParseRequirement, KeepsWhatWasWrittenInTheComparator) {
  auto wildcard = parse_requirement("1.2.*");
  ASSERT_TRUE(wildcard);
  // Minor is 2 and patch unset; the operator alone tells this apart from `^1.2`.
  EXPECT_EQ(wildcard->comparators, (std::vector<Comparator>{{Op::Wildcard, 1, 2, {}, ""}}));
  auto bare = parse_requirement("0.3.0-beta.2");
  ASSERT_TRUE(bare);
  // The written patch 0 is stored as a value, which the pre-release needs, since it is read only
  // after a numeric patch.
  EXPECT_EQ(bare->comparators, (std::vector<Comparator>{{Op::Caret, 0, 3, 0, "beta.2"}}));
  auto star = parse_requirement("*");
  ASSERT_TRUE(star);
  EXPECT_TRUE(star->comparators.empty());
}

TEST(ParseRequirement, RejectsMalformedTextsWithTheirReason) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"", "unexpected end of input while parsing the major version number"},
      {"   ", "unexpected end of input while parsing the major version number"},
      {">=1.0,", "unexpected end of input while parsing the major version number"},
      {">=", "unexpected end of input while parsing the major version number"},
      {"1.", "unexpected end of input while parsing the minor version number"},
      {"v1.2", "unexpected character `v` while parsing the major version number"},
      {"=>1", "unexpected character `>` while parsing the major version number"},
      {"1.2 3", "expected a comma after the minor version number, found `3`"},
      {"1.2.3.4", "expected a comma after the patch version number, found `.`"},
      {">=1.0 <2", "expected a comma after the minor version number, found `<`"},
      {"1.2-rc.1", "expected a comma after the minor version number, found `-`"},
      {"1.2.3-rc.1 x", "expected a comma after the pre-release, found `x`"},
      {"1.2.3+b c", "expected a comma after the build metadata, found `c`"},
      {">=1.0\t", "expected a comma after the minor version number, found `\\x09`"},
      {"01", "invalid leading zero in the major version number"},
      {"1.2.3-01", "invalid leading zero in the pre-release"},
      {"1.2.3-", "empty identifier in the pre-release"},
      {"1.2.3+", "empty identifier in the build metadata"},
      {"1.2.3-a..b", "empty identifier in the pre-release"},
      {"1.*.3", "unexpected character after a wildcard"},
      {"*1", "unexpected character after a wildcard"},
      {"xyz", "unexpected character after a wildcard"},
      {"*, >=1", "the wildcard `*` must be the only comparator"},
      {">=1, x", "the wildcard `x` must be the only comparator"},
      {">=1, *, <2", "the wildcard `*` must be the only comparator"},
      {"99999999999999999999", "the major version number exceeds 18446744073709551615"},
      {"\xe2\x89\xa5" "1",
       "unexpected character `\xe2\x89\xa5` while parsing the major version number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto requirement = parse_requirement(c.text);
    // The message dereferences the result only when the expectation fails, which is when a
    // requirement exists.
    ASSERT_FALSE(requirement) << to_string(*requirement);
    EXPECT_EQ(requirement.error(), c.error);
  }
}

TEST(ParseRequirement, TakesAnyNumberOfComparators) {
  std::string text = ">=0";
  // Starts at 1 because `>=0` is already the first comparator, making 40 in all.
  for (int i = 1; i < 40; ++i) text += ", >=" + std::to_string(i);
  auto requirement = parse_requirement(text);
  ASSERT_TRUE(requirement) << requirement.error();
  EXPECT_EQ(requirement->comparators.size(), 40u);
  EXPECT_EQ(to_string(*requirement), text);
}

// Unset parts widen a comparator to a whole range: `>1.2` refuses `1.2.9` and starts at `1.3.0`,
// while `<=1.2` still takes `1.2.9`. Caret holds the leftmost nonzero part fixed, so `^0.2.3` ends
// before `0.3.0` and `^0.0.3` takes nothing but `0.0.3`; `^0.0` leaves the patch free. Tilde with
// a minor holds it fixed, but `~1` reaches `1.9.0`.
TEST(MatchesRequirement, AppliesEachOperator) {
  const struct {
    const char* requirement;
    const char* version;
    bool matches;
  } cases[] = {
      {"*", "0.0.0", true},
      {"*", "99.1.1", true},
      {"=1.2.3", "1.2.3", true},
      {"=1.2.3", "1.2.4", false},
      {"=1.2", "1.2.9", true},
      {"=1", "1.9.9", true},
      {"=1", "2.0.0", false},
      {"1.*", "1.5.0", true},
      {"1.2.*", "1.3.0", false},
      {">1.2.3", "1.2.4", true},
      {">1.2.3", "1.2.3", false},
      {">1.2", "1.2.9", false},
      {">1.2", "1.3.0", true},
      {">1", "1.9.9", false},
      {">=1.2", "1.2.0", true},
      {">=1.2", "1.1.9", false},
      {"<1.2.3", "1.2.2", true},
      {"<1.2", "1.2.0", false},
      {"<1.2", "1.1.9", true},
      {"<=1.2", "1.2.9", true},
      {"<=1.2", "1.3.0", false},
      {"~1.2.3", "1.2.9", true},
      {"~1.2.3", "1.2.2", false},
      {"~1.2.3", "1.3.0", false},
      {"~1", "1.9.0", true},
      {"^1.2.3", "1.9.0", true},
      {"^1.2.3", "1.2.2", false},
      {"^1.2.3", "2.0.0", false},
      {"1.2", "1.9.0", true},
      {"1.2", "1.1.0", false},
      {"^0.2.3", "0.2.9", true},
      {"^0.2.3", "0.3.0", false},
      {"^0.2", "0.2.0", true},
      {"^0.2", "0.3.0", false},
      {"^0.0.3", "0.0.3", true},
      {"^0.0.3", "0.0.4", false},
      {"^0.0", "0.0.9", true},
      {"^0.0", "0.1.0", false},
      {"^0", "0.9.9", true},
      {"^0", "1.0.0", false},
      {">=1.0, <2", "1.9.9", true},
      {">=1.0, <2", "2.0.0", false},
      {"1.2.3", "1.2.3+build", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.requirement) + " with " + c.version);
    auto requirement = parse_requirement(c.requirement);
    auto version = parse_version(c.version);
    // Both results are checked before either is dereferenced below.
    ASSERT_TRUE(requirement && version);
    EXPECT_EQ(matches(*requirement, *version), c.matches);
  }
}

// Opting in covers one release only: `>=1.0.0-beta` takes `1.0.0-rc.1` but refuses `1.0.1-rc.1`,
// although that is greater. One comparator with a pre-release is enough, as `>1.0.0-rc.1, <2`
// shows, but every comparator must still hold. Numbers inside identifiers compare by value, so
// `alpha.10` satisfies `^1.2.3-alpha.2`. A stable version needs no opt-in.
TEST(MatchesRequirement, AdmitsPreReleasesOnlyWhereAComparatorOptsIn) {
  const struct {
    const char* requirement;
    const char* version;
    bool matches;
  } cases[] = {
      {"*", "1.0.0-rc.1", false},
      {">=1.0", "2.0.0-rc.1", false},
      {"^1", "1.3.0-beta.1", false},
      {">=1.0.0-beta", "1.0.0-rc.1", true},
      {">=1.0.0-beta", "1.0.0-alpha", false},
      {">=1.0.0-beta", "1.0.1-rc.1", false},
      {">=1.0.0-beta", "1.0.0", true},
      {"^1.2.3-alpha.2", "1.2.3-alpha.10", true},
      {"^1.2.3-alpha.2", "1.2.3-alpha.1", false},
      {"^1.2.3-alpha.2", "1.2.4-alpha.3", false},
      {"~1.2.3-beta", "1.2.3-beta.1", true},
      {"=1.2.3-rc.1", "1.2.3-rc.1", true},
      {"=1.2.3-rc.1", "1.2.3-rc.2", false},
      {"<1.0.0-rc.2", "1.0.0-rc.1", true},
      {"<1.0.0-rc.2", "1.0.0", false},
      {">1.0.0-rc.1, <2", "1.0.0-rc.2", true},
      {"=1.2", "1.2.0-rc.1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.requirement) + " with " + c.version);
    auto requirement = parse_requirement(c.requirement);
    auto version = parse_version(c.version);
    ASSERT_TRUE(requirement && version);
    EXPECT_EQ(matches(*requirement, *version), c.matches);
  }
}

}  // namespace
