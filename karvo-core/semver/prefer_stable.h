// The choice rule for picking one version out of many: the greatest version
// (by version_order) that satisfies the requirement, and only when none does,
// the greatest pre-release whose plain release numbers would. A stable
// version that fits therefore always wins; of equal versions the later item
// wins. Generic over the item: the caller says where its version is.
#pragma once

#include <optional>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "karvo-core/semver/requirement.h"
#include "karvo-core/semver/version.h"

namespace karvo_core::semver {

/// The position of the chosen version in `versions`, or none.
std::optional<std::size_t> prefer_stable_index(std::span<const Version* const> versions,
                                               const Requirement& requirement);

/// Picks one item; `version_of(item)` must return a reference to its version.
template <typename Item, typename VersionOf>
std::optional<Item> prefer_stable(const std::vector<Item>& items,
                                  const Requirement& requirement, VersionOf version_of) {
  static_assert(
      std::is_same_v<std::invoke_result_t<VersionOf&, const Item&>, const Version&>,
      "version_of must return a const reference into the item");
  std::vector<const Version*> versions;
  versions.reserve(items.size());
  for (const Item& item : items) versions.push_back(&version_of(item));
  const auto chosen = prefer_stable_index(versions, requirement);
  if (!chosen) return std::nullopt;
  return items[*chosen];
}

/// Picks one of (thing, version) pairs, such as installed packages with their versions.
template <typename T>
std::optional<std::pair<T, Version>> prefer_stable(
    const std::vector<std::pair<T, Version>>& items,
    const Requirement& requirement) {
  return prefer_stable(items, requirement,
                       [](const std::pair<T, Version>& item) -> const Version& {
                         return item.second;
                       });
}

}  // namespace karvo_core::semver
