// Questions about several version requirements on one plugin package, asked
// without any index or installed version: can one release satisfy them all
// (`compatible`), and which single requirement stands for them (`combine`).
// `compatible` looks at releases only: a comparator's pre-release text is
// ignored, so `>=1.0.0-beta` counts as `>=1.0.0`.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "karvo-core/semver/requirement.h"
#include "karvo-core/semver/version.h"

namespace karvo_core::constraints {

/// One end of an interval of release versions (no pre-release, no build).
struct Bound {
  semver::Version version;
  bool inclusive = true;

  bool operator==(const Bound&) const = default;
};

/// The versions between `lower` and `upper`; no upper bound means no limit.
struct Interval {
  Bound lower;
  std::optional<Bound> upper;

  bool operator==(const Interval&) const = default;
};

using Requirements = std::vector<std::reference_wrapper<const semver::Requirement>>;

/// The releases one comparator admits, as [lower, upper). A bound past the
/// largest representable version is left out (upper) or makes the interval
/// empty (lower), so the numbers never wrap.
Interval interval(const semver::Comparator& comparator);

/// The intersection of two intervals; on equal versions an exclusive bound wins.
Interval intersect(const Interval& a, const Interval& b);

/// Whether the interval holds no version at all.
bool is_empty(const Interval& interval);

/// Whether some release satisfies every requirement; true for an empty list.
bool compatible(const Requirements& requirements);

/// One requirement holding every comparator of the inputs in order, each
/// equal comparator once at its first place; no comparators means `*`.
semver::Requirement combine(const Requirements& requirements);

}  // namespace karvo_core::constraints
