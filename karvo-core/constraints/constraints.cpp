/*
 * Turns version comparators into intervals of releases and decides from them whether several
 * requirements can hold together. `compatible` starts from the full range, narrows it with
 * `intersect` one comparator at a time and then asks `is_empty`. The `after_*` helpers supply the
 * exclusive upper ends and carry from patch to minor to major where a number can't grow. `combine`
 * works without intervals and gathers the comparators as written.
 */
#include "karvo-core/constraints/constraints.h"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace karvo_core::constraints {
namespace {

using semver::Comparator;
using semver::Op;
using semver::Version;

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

Version release(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
  return Version{major, minor, patch, {}, {}};
}

// The first release after every M.x.y; none past the largest major.
std::optional<Version> after_major(std::uint64_t major) {
  if (major == kMax) return std::nullopt;
  return release(major + 1, 0, 0);
}

std::optional<Version> after_minor(std::uint64_t major, std::uint64_t minor) {
  // The minor can't grow, so the next release is the next major: after 1.max comes 2.0.0.
  if (minor == kMax) return after_major(major);
  return release(major, minor + 1, 0);
}

std::optional<Version> after_patch(std::uint64_t major, std::uint64_t minor, std::uint64_t patch) {
  if (patch == kMax) return after_minor(major, minor);
  return release(major, minor, patch + 1);
}

// The first release after everything the comparator's written numbers name:
// 1.2.3 → 1.2.4, 1.2 → 1.3.0, 1 → 2.0.0.
std::optional<Version> after_written(const Comparator& c) {
  if (c.patch) return after_patch(c.major, c.minor.value_or(0), *c.patch);
  if (c.minor) return after_minor(c.major, *c.minor);
  return after_major(c.major);
}

// [lower, upper) with an inclusive lower bound and an exclusive upper one; no
// lower version means the range starts past the last version and is empty.
Interval half_open(std::optional<Version> lower, std::optional<Version> upper) {
  if (!lower) {
    // Exclusive at both ends of one version, which `is_empty` reports as empty. Its lower end is
    // the largest version, so intersecting it with another interval leaves it empty.
    const Bound past_end{release(kMax, kMax, kMax), false};
    return Interval{past_end, past_end};
  }
  Interval result{Bound{std::move(*lower), true}, std::nullopt};
  if (upper) result.upper = Bound{std::move(*upper), false};
  return result;
}

std::optional<Version> caret_end(const Comparator& c) {
  // The leftmost non-zero number must not change, or the last written one if they are all zero:
  // ^1.2.3 ends at 2.0.0, ^0.2.3 at 0.3.0, ^0.0.3 at 0.0.4, ^0.0 at 0.1.0 and ^0 at 1.0.0.
  if (c.major > 0 || !c.minor) return after_major(c.major);
  if (*c.minor > 0 || !c.patch) return after_minor(0, *c.minor);
  return after_patch(0, 0, *c.patch);
}

// Of two bounds at the same version, the exclusive one is the tighter.
Bound tighter_at_tie(const Bound& a, const Bound& b) {
  if (a.inclusive && !b.inclusive) return b;
  return a;
}

}  // namespace

Interval interval(const Comparator& c) {
  const Version base = release(c.major, c.minor.value_or(0), c.patch.value_or(0));
  switch (c.op) {
    case Op::Exact:
    case Op::Wildcard:
      return half_open(base, after_written(c));
    case Op::Greater:
      // Starts after all that the written numbers cover, so >1.2 begins at 1.3.0 and not at 1.2.1.
      return half_open(after_written(c), std::nullopt);
    case Op::GreaterEq:
      return half_open(base, std::nullopt);
    case Op::Less:
      // `<0.0.0` becomes [0.0.0, 0.0.0), which is empty.
      return half_open(release(0, 0, 0), base);
    case Op::LessEq:
      return half_open(release(0, 0, 0), after_written(c));
    case Op::Tilde:
      return half_open(base, c.minor ? after_minor(c.major, *c.minor) : after_major(c.major));
    case Op::Caret:
      return half_open(base, caret_end(c));
  }
  return half_open(base, std::nullopt);
}

Interval intersect(const Interval& a, const Interval& b) {
  Interval result;
  const auto lower_order = semver::compare(a.lower.version, b.lower.version);
  if (lower_order == 0) {
    result.lower = tighter_at_tie(a.lower, b.lower);
  } else {
    result.lower = lower_order > 0 ? a.lower : b.lower;
  }
  // At least one side has no limit here, so the other side's upper bound, if there is one, is the
  // result.
  if (!a.upper || !b.upper) {
    result.upper = a.upper ? a.upper : b.upper;
    return result;
  }
  const auto upper_order = semver::compare(a.upper->version, b.upper->version);
  if (upper_order == 0) {
    result.upper = tighter_at_tie(*a.upper, *b.upper);
  } else {
    result.upper = upper_order < 0 ? a.upper : b.upper;
  }
  return result;
}

bool is_empty(const Interval& interval) {
  if (!interval.upper) return false;
  const auto order = semver::compare(interval.lower.version, interval.upper->version);
  if (order < 0) return false;
  // Ends that meet hold a single version, and that one counts when both ends include it.
  return !(order == 0 && interval.lower.inclusive && interval.upper->inclusive);
}

bool compatible(const Requirements& requirements) {
  Interval running{Bound{release(0, 0, 0), true}, std::nullopt};
  for (const semver::Requirement& requirement : requirements) {
    for (const Comparator& comparator : requirement.comparators) {
      running = intersect(running, interval(comparator));
    }
  }
  return !is_empty(running);
}

semver::Requirement combine(const Requirements& requirements) {
  semver::Requirement combined;
  for (const semver::Requirement& requirement : requirements) {
    for (const Comparator& comparator : requirement.comparators) {
      auto& kept = combined.comparators;
      // Compares comparators as parsed, not the ranges they admit, so `>=1.0` and `>=1` are both
      // kept.
      if (std::find(kept.begin(), kept.end(), comparator) != kept.end()) continue;
      kept.push_back(comparator);
    }
  }
  return combined;
}

}  // namespace karvo_core::constraints
