/*
 * Exercises the interval arithmetic and the two questions built on it with tables of comparator
 * texts. Cases are parsed by `req`, turned into intervals or passed on as references, and compared
 * as text through `show` or as a yes or no. The order follows the layers: `interval`, `intersect`
 * and `is_empty` come first, then `compatible` and `combine`, so a failure in an early test often
 * explains the later ones.
 */
#include "karvo-core/constraints/constraints.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

namespace constraints = karvo_core::constraints;
namespace semver = karvo_core::semver;

// On a parse error the test is marked as failed but goes on with an empty requirement. Callers
// that index into `comparators` therefore check its size first.
semver::Requirement req(const std::string& text) {
  auto requirement = semver::parse_requirement(text);
  EXPECT_TRUE(requirement) << text << ": " << requirement.error();
  return requirement.value_or(semver::Requirement{});
}

// "[1.2.3, 1.2.4)", "(1.0.0, ∞)": brackets show inclusive and exclusive ends.
std::string show(const constraints::Interval& interval) {
  std::string text = interval.lower.inclusive ? "[" : "(";
  text += to_string(interval.lower.version) + ", ";
  if (!interval.upper) return text + "∞)";
  return text + to_string(interval.upper->version) + (interval.upper->inclusive ? "]" : ")");
}

TEST(Interval, CoversEveryOperatorAndPrecision) {
  // Covers the operators with three, two and one written numbers, since a missing number changes
  // the upper end: =1.2.3 ends at 1.2.4, =1.2 at 1.3.0 and =1 at 2.0.0. The last two rows show
  // that pre-release text has no effect on the bounds.
  const struct {
    const char* comparator;
    const char* interval;
  } cases[] = {
      {"=1.2.3", "[1.2.3, 1.2.4)"},
      {"=1.2", "[1.2.0, 1.3.0)"},
      {"=1", "[1.0.0, 2.0.0)"},
      {"1.2.*", "[1.2.0, 1.3.0)"},
      {"1.*", "[1.0.0, 2.0.0)"},
      {">1.2.3", "[1.2.4, ∞)"},
      {">1.2", "[1.3.0, ∞)"},
      {">1", "[2.0.0, ∞)"},
      {">=1.2.3", "[1.2.3, ∞)"},
      {">=1.2", "[1.2.0, ∞)"},
      {">=1", "[1.0.0, ∞)"},
      {"<1.2.3", "[0.0.0, 1.2.3)"},
      {"<1.2", "[0.0.0, 1.2.0)"},
      {"<1", "[0.0.0, 1.0.0)"},
      {"<=1.2.3", "[0.0.0, 1.2.4)"},
      {"<=1.2", "[0.0.0, 1.3.0)"},
      {"<=1", "[0.0.0, 2.0.0)"},
      {"~1.2.3", "[1.2.3, 1.3.0)"},
      {"~1.2", "[1.2.0, 1.3.0)"},
      {"~1", "[1.0.0, 2.0.0)"},
      {"^1.2.3", "[1.2.3, 2.0.0)"},
      {"^1.2", "[1.2.0, 2.0.0)"},
      {"^1", "[1.0.0, 2.0.0)"},
      {"^0.2.3", "[0.2.3, 0.3.0)"},
      {"^0.2", "[0.2.0, 0.3.0)"},
      {"^0.0.3", "[0.0.3, 0.0.4)"},
      {"^0.0", "[0.0.0, 0.1.0)"},
      {"^0", "[0.0.0, 1.0.0)"},
      {">=1.0.0-beta", "[1.0.0, ∞)"},
      {"=1.2.3-rc.1", "[1.2.3, 1.2.4)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comparator);
    const auto requirement = req(c.comparator);
    ASSERT_EQ(requirement.comparators.size(), 1u);
    EXPECT_EQ(show(constraints::interval(requirement.comparators[0])), c.interval);
  }
}

TEST(Interval, CarriesPastTheLargestNumbersInsteadOfWrapping) {
  // 18446744073709551615 is the largest 64-bit unsigned value. In the first row the patch can't
  // grow, so the end moves to 1.3.0; in the third the major can't grow, so there is no upper end
  // at all. For `>` the missing next release is the lower end, which gives the empty interval.
  const struct {
    const char* comparator;
    const char* interval;
    bool empty;
  } cases[] = {
      {"=1.2.18446744073709551615", "[1.2.18446744073709551615, 1.3.0)", false},
      {"~1.18446744073709551615", "[1.18446744073709551615.0, 2.0.0)", false},
      {"^18446744073709551615", "[18446744073709551615.0.0, ∞)", false},
      {"<=18446744073709551615.18446744073709551615.18446744073709551615", "[0.0.0, ∞)", false},
      {">18446744073709551615.18446744073709551615.18446744073709551615",
       "(18446744073709551615.18446744073709551615.18446744073709551615, "
       "18446744073709551615.18446744073709551615.18446744073709551615)",
       true},
      {">18446744073709551615", "(18446744073709551615.18446744073709551615.18446744073709551615, "
                                "18446744073709551615.18446744073709551615.18446744073709551615)",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comparator);
    const auto requirement = req(c.comparator);
    ASSERT_EQ(requirement.comparators.size(), 1u);
    const auto interval = constraints::interval(requirement.comparators[0]);
    EXPECT_EQ(show(interval), c.interval);
    EXPECT_EQ(constraints::is_empty(interval), c.empty);
  }
}

// Includes inclusive upper bounds and exclusive lower ones, which `interval` doesn't produce for
// an ordinary comparator, so the tie rules are tested here on bounds built by hand.
TEST(Intersect, KeepsTheTighterBoundOnEachSide) {
  using constraints::Bound;
  using constraints::Interval;
  const semver::Version v1{1, 0, 0, {}, {}};
  const semver::Version v2{2, 0, 0, {}, {}};
  const semver::Version v3{3, 0, 0, {}, {}};
  // In the disjoint row the lower end comes from b and the upper from a. They meet at 2.0.0 as
  // [2.0.0, 2.0.0): `intersect` hands back an empty interval as it is and leaves the verdict to
  // `is_empty`.
  const struct {
    const char* name;
    Interval a;
    Interval b;
    const char* result;
  } cases[] = {
      {"greater lower, smaller upper", {{v1, true}, Bound{v3, false}}, {{v2, true}, std::nullopt},
       "[2.0.0, 3.0.0)"},
      {"both unbounded", {{v1, true}, std::nullopt}, {{v2, true}, std::nullopt}, "[2.0.0, ∞)"},
      {"only b bounded", {{v1, true}, std::nullopt}, {{v1, true}, Bound{v2, false}},
       "[1.0.0, 2.0.0)"},
      {"exclusive lower wins a tie", {{v1, true}, std::nullopt}, {{v1, false}, std::nullopt},
       "(1.0.0, ∞)"},
      {"exclusive upper wins a tie", {{v1, true}, Bound{v2, false}}, {{v1, true}, Bound{v2, true}},
       "[1.0.0, 2.0.0)"},
      {"inclusive ties keep inclusive", {{v1, true}, Bound{v2, true}},
       {{v1, true}, Bound{v2, true}}, "[1.0.0, 2.0.0]"},
      {"disjoint", {{v1, true}, Bound{v2, false}}, {{v2, true}, Bound{v3, false}},
       "[2.0.0, 2.0.0)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(constraints::intersect(c.a, c.b)), c.result);
    // Swapped arguments must give the same interval, so each row tests both operand positions.
    EXPECT_EQ(show(constraints::intersect(c.b, c.a)), c.result);
  }
}

TEST(IsEmpty, NeedsBothEndsInclusiveWhenTheyMeet) {
  using constraints::Bound;
  const semver::Version v1{1, 0, 0, {}, {}};
  const semver::Version v2{2, 0, 0, {}, {}};
  EXPECT_FALSE(constraints::is_empty({{v1, true}, Bound{v1, true}}));
  EXPECT_TRUE(constraints::is_empty({{v1, true}, Bound{v1, false}}));
  EXPECT_TRUE(constraints::is_empty({{v1, false}, Bound{v1, true}}));
  // A lower end above the upper one is empty even though both ends are inclusive.
  EXPECT_TRUE(constraints::is_empty({{v2, true}, Bound{v1, true}}));
  EXPECT_FALSE(constraints::is_empty({{v2, false}, std::nullopt}));
}

TEST(Compatible, AnswersWhetherOneReleaseFitsAll) {
  // `=1.2.3` with `>1.2.3` narrows to [1.2.4, 1.2.4) and fails, while `<=1.2.3` with `>=1.2.3`
  // leaves [1.2.3, 1.2.4) and passes. `>2, <1` shows that a single requirement can contradict
  // itself, and the empty list keeps the full starting range.
  const struct {
    std::vector<const char*> requirements;
    bool compatible;
  } cases[] = {
      {{}, true},
      {{"*"}, true},
      {{"*", ">=1.0, <2"}, true},
      {{"=1.2.3", ">1.2.3"}, false},
      {{"<=1.2.3", ">=1.2.3"}, true},
      {{"<1.0", ">=1.0"}, false},
      {{"^0.2", "^0.3"}, false},
      {{"~1.2", "^1.3"}, false},
      {{"^1.2", "~1.4.1"}, true},
      {{">=1.0.0-beta", "<1.0.0"}, false},
      {{">2, <1"}, false},
      {{"*", ">2, <1"}, false},
      {{">=1.0", "<2"}, true},
      {{">=2", "<1"}, false},
      {{"^0.0.3", "0.0.3"}, true},
      {{"^0.0.3", "=0.0.4"}, false},
      {{"^0", "<1.0.0", ">0.9.9"}, true},
      {{"1.*", "=1.5.2", "~1.5"}, true},
      {{"1.*", "2.*"}, false},
  };
  for (const auto& c : cases) {
    std::string name;
    for (const char* text : c.requirements) name += std::string(name.empty() ? "" : " & ") + text;
    SCOPED_TRACE(name);
    std::vector<semver::Requirement> parsed;
    for (const char* text : c.requirements) parsed.push_back(req(text));
    // Holds references into `parsed`, so it is built after the last `push_back`: growing the
    // vector could move the elements and leave the references dangling.
    const constraints::Requirements refs(parsed.begin(), parsed.end());
    EXPECT_EQ(constraints::compatible(refs), c.compatible);
  }
}

TEST(Combine, KeepsEachComparatorOnceAtItsFirstPlace) {
  // A bare `1.2` parses to the same comparator as `^1.2`, so the later one is dropped. Different
  // pre-release texts make different comparators, although `interval` gives both the same range.
  // `*` adds no comparator, so it vanishes beside others.
  const struct {
    std::vector<const char*> requirements;
    const char* combined;
  } cases[] = {
      {{}, "*"},
      {{"*", "*"}, "*"},
      {{"^1.2", "^1.2, <1.5"}, "^1.2, <1.5"},
      {{">=1.0", "<2"}, ">=1.0, <2"},
      {{"1.2", "*", "=1.2.3-rc.1", "^1.2"}, "^1.2, =1.2.3-rc.1"},
      {{"^1.2", "~1.2"}, "^1.2, ~1.2"},
      {{">=1.0", ">=1"}, ">=1.0, >=1"},
      {{"=1.2.3-rc.1", "=1.2.3-rc.2"}, "=1.2.3-rc.1, =1.2.3-rc.2"},
  };
  for (const auto& c : cases) {
    std::vector<semver::Requirement> parsed;
    for (const char* text : c.requirements) parsed.push_back(req(text));
    const constraints::Requirements refs(parsed.begin(), parsed.end());
    EXPECT_EQ(to_string(constraints::combine(refs)), c.combined);
  }
}

TEST(Combine, PrintsARequirementThatParsesBackWhateverItsSize) {
  std::vector<semver::Requirement> parsed;
  // Forty different lower bounds, so none is dropped as a duplicate.
  for (int i = 0; i < 40; ++i) parsed.push_back(req(">=" + std::to_string(i)));
  const constraints::Requirements refs(parsed.begin(), parsed.end());
  const auto combined = constraints::combine(refs);
  auto again = semver::parse_requirement(to_string(combined));
  // ASSERT, because `*again` below needs a parsed value.
  ASSERT_TRUE(again) << again.error();
  EXPECT_EQ(*again, combined);
  // The bounds narrow to [39.0.0, ∞), which still holds releases.
  EXPECT_TRUE(constraints::compatible({combined}));
}

}  // namespace
