/*
 * These tests run the choice rule through both public overloads: a table of version lists goes
 * through the pair form, and a record type goes through the form with an accessor. Versions and
 * requirements are written as text and parsed by two helpers. Items carry an index or a label, so
 * a test can tell which of several equal versions was picked.
 */
#include "karvo-core/semver/prefer_stable.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace {

namespace semver = karvo_core::semver;

// A text that doesn't parse records a failure and yields a default version, so the calling test
// goes on instead of reading an absent value.
semver::Version v(const std::string& text) {
  auto version = semver::parse_version(text);
  EXPECT_TRUE(version) << text << ": " << version.error();
  return version.value_or(semver::Version{});
}

semver::Requirement req(const std::string& text) {
  auto requirement = semver::parse_requirement(text);
  EXPECT_TRUE(requirement) << text << ": " << requirement.error();
  return requirement.value_or(semver::Requirement{});
}

// The two passes show in `{1.0.0, 1.1.0, 2.0.0-rc.1}`: `>=1` stops at `1.1.0` in the first,
// `>=2.0.0` finds the candidate only in the second, and `>=3.0.0` fails both because `2.0.0` is
// too low as well.
TEST(PreferStable, TakesTheGreatestFittingReleaseElseAFittingPreRelease) {
  const struct {
    const char* name;
    std::vector<const char*> versions;
    const char* requirement;
    int chosen;  // position in `versions`, -1 for nothing
  } cases[] = {
      {"release over pre-release", {"1.2.0", "1.3.0-beta.1", "2.0.0"}, "^1", 0},
      {"pre-release when no release fits", {"1.3.0-beta.1", "2.0.0"}, "^1", 0},
      {"nothing fits", {"2.0.0"}, "^1", -1},
      {"empty list", {}, "*", -1},
      {"first pass admits an opted-in pre-release", {"1.0.0-rc.1", "0.9.0"}, ">=1.0.0-beta", 0},
      {"greatest of several", {"1.1.0", "1.10.0", "1.9.0"}, "*", 1},
      {"natural order among pre-releases", {"2.0.0-rc.10", "2.0.0-rc.9"}, ">=2", 0},
      {"pre-release numbers must fit", {"1.0.0", "1.1.0", "2.0.0-rc.1"}, ">=3.0.0", -1},
      {"stable beats a newer pre-release", {"1.0.0", "1.1.0", "2.0.0-rc.1"}, ">=1", 1},
      {"pre-release of a fitting release", {"1.0.0", "1.1.0", "2.0.0-rc.1"}, ">=2.0.0", 2},
      {"later wins a tie", {"1.4.0", "1.4.0"}, "^1", 1},
      {"later wins a tie of pre-releases", {"1.4.0-rc.1", "1.4.0-rc.1", "0.1.0"}, "^1", 1},
      {"build metadata counts", {"1.4.0+b", "1.4.0+a"}, "^1", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<int, semver::Version>> items;
    // The size is read before the item is added, so each item is tagged with its own position,
    // which is what `chosen` in the table refers to.
    for (const char* text : c.versions) items.emplace_back(static_cast<int>(items.size()), v(text));
    const auto chosen = semver::prefer_stable(items, req(c.requirement));
    if (c.chosen < 0) {
      EXPECT_FALSE(chosen) << to_string(chosen->second);
      continue;
    }
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->first, c.chosen);
  }
}

// The shape a registry index entry has: the caller filters, then chooses.
struct PublishedVersion {
  semver::Version version;
  std::uint32_t protocol = 0;
  std::string url;
};

TEST(PreferStable, ChoosesAmongAnyRecordThroughItsVersion) {
  const std::vector<PublishedVersion> listed = {
      {v("1.2.0"), 0, "a"}, {v("1.5.0"), 1, "b"}, {v("1.4.0"), 0, "c"}};
  std::vector<PublishedVersion> installable;
  for (const auto& entry : listed) {
    // Protocol 1 removes `1.5.0`, the greatest listed, so the expected answer is `1.4.0`, labelled
    // `c`, and not the first or last word of the unfiltered list.
    if (entry.protocol == 0) installable.push_back(entry);
  }
  const auto chosen = semver::prefer_stable(
      installable, req("^1"),
      [](const PublishedVersion& entry) -> const semver::Version& { return entry.version; });
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->url, "c");
}

}  // namespace
