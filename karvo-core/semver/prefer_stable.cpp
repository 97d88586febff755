/*
 * Two passes over one list share a linear search: the first tests versions as they stand, and only
 * if it finds nothing does the second test pre-releases by their bare numbers.
 */
#include "karvo-core/semver/prefer_stable.h"

#include "karvo-core/semver/version_order.h"

namespace karvo_core::semver {
namespace {

// The greatest version that `fits`, the later one winning ties.
template <typename Fits>
std::optional<std::size_t> greatest(std::span<const Version* const> versions, Fits fits) {
  std::optional<std::size_t> best;
  for (std::size_t i = 0; i < versions.size(); ++i) {
    if (!fits(*versions[i])) continue;
    if (!best || version_order(*versions[i], *versions[*best]) >= 0) best = i;
  }
  return best;
}

}  // namespace

std::optional<std::size_t> prefer_stable_index(std::span<const Version* const> versions,
                                               const Requirement& requirement) {
  const auto matching = greatest(versions, [&](const Version& version) {
    return matches(requirement, version);
  });
  if (matching) return matching;
  return greatest(versions, [&](const Version& version) {
    if (!version.is_prerelease()) return false;
    // Dropping the pre-release part keeps the opt-in rule from rejecting it: `1.3.0-beta.1` is
    // tried as `1.3.0` against `^1`. Ranking still uses the full version.
    const Version release{version.major, version.minor, version.patch, {}, {}};
    return matches(requirement, release);
  });
}

}  // namespace karvo_core::semver
