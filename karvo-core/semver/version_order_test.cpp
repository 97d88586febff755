/*
 * Tests the order used for picking versions, and the splitting of identifiers into digit and
 * non-digit runs that natural order relies on. Most order tests pass an ascending list to
 * expect_ascending, which parses the texts with v and compares them in pairs. A final test runs
 * the order through a real sort.
 */
#include "karvo-core/semver/version_order.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "karvo-core/semver/natural_order.h"

namespace {

namespace semver = karvo_core::semver;

semver::Version v(const std::string& text) {
  auto version = semver::parse_version(text);
  EXPECT_TRUE(version) << text << ": " << version.error();
  // EXPECT_TRUE doesn't stop the test, so a text that fails to parse continues as 0.0.0 after the
  // failure is recorded.
  return version.value_or(semver::Version{});
}

TEST(NaturalOrderRuns, SplitsWhereDigitnessChanges) {
  const struct {
    const char* identifier;
    std::vector<std::string_view> runs;
  } cases[] = {
      {"", {}},
      {"rc", {"rc"}},
      {"10", {"10"}},
      {"beta10", {"beta", "10"}},
      {"rc1a", {"rc", "1", "a"}},
      {"007x-y9z", {"007", "x-y", "9", "z"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identifier);
    EXPECT_EQ(semver::natural_order::runs(c.identifier), c.runs);
  }
}

// Every version in the list is smaller than every later one, both ways round.
void expect_ascending(const std::vector<std::string>& texts) {
  for (std::size_t i = 0; i < texts.size(); ++i) {
    for (std::size_t j = 0; j < texts.size(); ++j) {
      SCOPED_TRACE(texts[i] + " vs " + texts[j]);
      // The indices give the expected answer: less before the diagonal, greater after it, and
      // equal where a version meets itself.
      EXPECT_EQ(semver::version_order(v(texts[i]), v(texts[j])), i <=> j);
    }
  }
}

TEST(VersionOrder, ReadsDigitsInPreReleasesAsNumbers) {
  expect_ascending({"1.0.0-rc.2", "1.0.0-rc.10", "1.0.0"});
  expect_ascending({"1.0.0-beta9", "1.0.0-beta10", "1.0.0-beta10.1"});
  expect_ascending({"1.0.0-alpha", "1.0.0-alpha.1"});
  expect_ascending({"1.0.0-2", "1.0.0-a"});
  expect_ascending({"1.0.0-rc1", "1.0.0-rc1a"});
  expect_ascending({"1.0.0-rc", "1.0.0-rc1"});
  // The zeros in `a00010` add no value, so it counts as 10 and follows `a9`. The last number has
  // more digits than a 64-bit integer can hold.
  expect_ascending({"1.0.0-a9", "1.0.0-a00010", "1.0.0-a99999999999999999999999"});
}

TEST(VersionOrder, NumbersFirstAndReleasesAfterTheirPreReleases) {
  expect_ascending({"0.9.0", "0.10.0-rc.1", "0.10.0", "1.0.0-alpha", "1.0.0", "1.0.1", "1.1.0",
                    "2.0.0-rc.1", "2.0.0", "10.0.0"});
}

TEST(VersionOrder, FallsBackToTheStandardOrderOnNaturalTies) {
  // rc007 and rc7 are the same number; the standard order compares the texts.
  expect_ascending({"1.0.0-rc007", "1.0.0-rc7"});
  expect_ascending({"1.0.0-rc.1", "1.0.0-rc.1+a", "1.0.0-rc.1+b"});
  // Build numbers go by value first and then by length, so `01` follows `1`; a text identifier
  // such as `a` follows both.
  expect_ascending({"1.0.0", "1.0.0+1", "1.0.0+01", "1.0.0+a"});
  EXPECT_TRUE(semver::version_order(v("1.0.0-rc.1+b.2"), v("1.0.0-rc.1+b.2")) == 0);
}

TEST(VersionOrder, SortsAStableListOfReleases) {
  // Sorting these as plain text would fail the test, since it puts `1.10.0` before `1.9.0` and
  // `rc.10` before `rc.9`.
  std::vector<std::string> texts = {"1.0.0", "2.0.0-rc.10", "0.3.0-beta.2", "2.0.0-rc.9",
                                    "1.10.0", "1.9.0"};
  std::vector<semver::Version> versions;
  for (const auto& text : texts) versions.push_back(v(text));
  // std::stable_sort needs a strict order, so equal versions have to give false here.
  std::stable_sort(versions.begin(), versions.end(), [](const auto& a, const auto& b) {
    return semver::version_order(a, b) < 0;
  });
  std::vector<std::string> sorted;
  for (const auto& version : versions) sorted.push_back(to_string(version));
  EXPECT_EQ(sorted, (std::vector<std::string>{"0.3.0-beta.2", "1.0.0", "1.9.0", "1.10.0",
                                              "2.0.0-rc.9", "2.0.0-rc.10"}));
}

}  // namespace
