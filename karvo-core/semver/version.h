// Semantic versions: parsing, canonical text and the standard precedence
// order (numbers, then pre-release, then build metadata). Plugin management's
// own order, which reads digits inside pre-release identifiers as numbers,
// is version_order (version_order.h). Parsing is strict: no `v` prefix, no spaces,
// no leading zeros in numbers; a parsed version prints back unchanged.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"

namespace karvo_core::semver {

struct Version {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::string pre;    // dot-separated identifiers; empty for a release
  std::string build;  // dot-separated identifiers; empty when none

  bool is_prerelease() const { return !pre.empty(); }
  /// Equal in every part, build metadata included.
  bool operator==(const Version&) const = default;
};

/// Parses `major.minor.patch[-pre][+build]`.
karvo::Result<Version> parse_version(std::string_view text);

/// `1.2.3`, `1.2.3-rc.1`, `1.2.3-rc.1+build.5`.
std::string to_string(const Version& version);

/// The dot-separated identifiers of a pre-release or build text (views into it).
std::vector<std::string_view> split_identifiers(std::string_view text);

/// Standard precedence: numbers, then pre-release (a release is greater than
/// any of its pre-releases), then build metadata (none sorts first). Equal
/// only when the versions are equal in every part.
std::strong_ordering compare(const Version& a, const Version& b);

/// Pre-release precedence; an empty pre-release (a release) is the greatest.
std::strong_ordering compare_pre(std::string_view a, std::string_view b);

/// Build-metadata order; empty is the smallest. All-digit identifiers compare
/// as numbers, and of two equal numbers the one with more leading zeros is
/// greater, so that only equal texts compare equal.
std::strong_ordering compare_build(std::string_view a, std::string_view b);

}  // namespace karvo_core::semver
