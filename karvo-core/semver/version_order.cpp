/*
 * Orders versions by their numbers, then by pre-release in natural order, then by build metadata.
 * natural_pre compares the identifiers pair by pair, and where it sees no difference compare_pre
 * and then compare_build decide, so a natural tie alone never makes two versions equal.
 */
#include "karvo-core/semver/version_order.h"

#include <string_view>

#include "karvo-core/semver/natural_order.h"

namespace karvo_core::semver {
namespace {

std::strong_ordering natural_pre(std::string_view a, std::string_view b) {
  const auto a_ids = split_identifiers(a);
  const auto b_ids = split_identifiers(b);
  for (std::size_t i = 0; i < a_ids.size() && i < b_ids.size(); ++i) {
    const auto order = natural_order::compare_identifiers(a_ids[i], b_ids[i]);
    if (order != 0) return order;
  }
  return a_ids.size() <=> b_ids.size();
}

}  // namespace

std::strong_ordering version_order(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major <=> b.major;
  if (a.minor != b.minor) return a.minor <=> b.minor;
  if (a.patch != b.patch) return a.patch <=> b.patch;
  if (!a.is_prerelease() && !b.is_prerelease()) return compare_build(a.build, b.build);
  // Exactly one side is a pre-release here. The swapped operands make that side the smaller:
  // `1.0.0-rc.1` sorts before `1.0.0`.
  if (!a.is_prerelease() || !b.is_prerelease()) return b.is_prerelease() <=> a.is_prerelease();
  if (const auto order = natural_pre(a.pre, b.pre); order != 0) return order;
  // Equal in the natural order (`rc007` and `rc7`): the standard order breaks the tie.
  if (const auto order = compare_pre(a.pre, b.pre); order != 0) return order;
  return compare_build(a.build, b.build);
}

}  // namespace karvo_core::semver
