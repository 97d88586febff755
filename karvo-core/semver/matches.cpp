// Matching of requirements against versions. A missing minor or patch in a
// comparator means "any": `<1.2` admits nothing of 1.2.x, `=1.2` all of it.
#include "karvo-core/semver/requirement.h"

namespace karvo_core::semver {
namespace {

// The pre-release must be equal even where numbers are left out: =1.2 takes 1.2.5 but not
// 1.2.5-alpha.
bool matches_exact(const Comparator& c, const Version& v) {
  if (v.major != c.major) return false;
  if (c.minor && v.minor != *c.minor) return false;
  if (c.patch && v.patch != *c.patch) return false;
  return v.pre == c.pre;
}

// The first number that differs decides. A number missing from the comparator ends the comparison
// with false, so >1.2 refuses 1.2.9 and takes 1.3.0.
bool matches_greater(const Comparator& c, const Version& v) {
  if (v.major != c.major) return v.major > c.major;
  if (!c.minor) return false;
  if (v.minor != *c.minor) return v.minor > *c.minor;
  if (!c.patch) return false;
  if (v.patch != *c.patch) return v.patch > *c.patch;
  return compare_pre(v.pre, c.pre) > 0;
}

bool matches_less(const Comparator& c, const Version& v) {
  if (v.major != c.major) return v.major < c.major;
  if (!c.minor) return false;
  if (v.minor != *c.minor) return v.minor < *c.minor;
  if (!c.patch) return false;
  if (v.patch != *c.patch) return v.patch < *c.patch;
  return compare_pre(v.pre, c.pre) < 0;
}

// Major and minor are fixed where given, and the patch may grow: ~1.2.3 takes 1.2.9 but not 1.3.0,
// and ~1 takes 1.7.0.
bool matches_tilde(const Comparator& c, const Version& v) {
  if (v.major != c.major) return false;
  if (c.minor && v.minor != *c.minor) return false;
  if (c.patch && v.patch != *c.patch) return v.patch > *c.patch;
  return compare_pre(v.pre, c.pre) >= 0;
}

// ^M.m.p admits changes that leave the leftmost non-zero number alone.
bool matches_caret(const Comparator& c, const Version& v) {
  if (v.major != c.major) return false;
  if (!c.minor) return true;
  const std::uint64_t minor = *c.minor;
  // Without a patch, ^1.2 takes 1.2.0 up to the next major, while ^0.2 stays within 0.2.x.
  if (!c.patch) return c.major > 0 ? v.minor >= minor : v.minor == minor;
  const std::uint64_t patch = *c.patch;
  // With all three numbers, ^1.2.3 takes 1.9.0, ^0.2.3 takes 0.2.9 but not 0.3.0, and ^0.0.3 stays
  // at 0.0.3.
  if (c.major > 0) {
    if (v.minor != minor) return v.minor > minor;
    if (v.patch != patch) return v.patch > patch;
  } else if (minor > 0) {
    if (v.minor != minor) return false;
    if (v.patch != patch) return v.patch > patch;
  } else if (v.minor != minor || v.patch != patch) {
    return false;
  }
  // Reached only with all three numbers equal, so the pre-release decides.
  return compare_pre(v.pre, c.pre) >= 0;
}

// A pre-release may only be picked by a comparator that names its numbers
// and itself carries a pre-release: opting in is per major.minor.patch.
bool admits_prerelease_of(const Comparator& c, const Version& v) {
  // An absent minor or patch is unequal to any number, so a partial comparator such as ^1.2 admits
  // no pre-release.
  return c.major == v.major && c.minor == v.minor && c.patch == v.patch && !c.pre.empty();
}

}  // namespace

bool matches(const Comparator& comparator, const Version& version) {
  switch (comparator.op) {
    case Op::Exact:
    case Op::Wildcard:
      return matches_exact(comparator, version);
    case Op::Greater:
      return matches_greater(comparator, version);
    case Op::GreaterEq:
      // Both halves are needed for partial versions: >=1.2 takes 1.2.5 through the exact match and
      // 1.3.0 through the greater one.
      return matches_exact(comparator, version) || matches_greater(comparator, version);
    case Op::Less:
      return matches_less(comparator, version);
    case Op::LessEq:
      return matches_exact(comparator, version) || matches_less(comparator, version);
    case Op::Tilde:
      return matches_tilde(comparator, version);
    case Op::Caret:
      return matches_caret(comparator, version);
  }
  return false;
}

// All comparators must hold, and a pre-release also needs one that opts in. With >=1.2.3-alpha and
// <2.0.0, the version 1.3.0-beta lies in the range but is refused, because no comparator names
// 1.3.0. Without comparators, releases match and pre-releases do not.
bool matches(const Requirement& requirement, const Version& version) {
  for (const Comparator& comparator : requirement.comparators) {
    if (!matches(comparator, version)) return false;
  }
  if (!version.is_prerelease()) return true;
  for (const Comparator& comparator : requirement.comparators) {
    if (admits_prerelease_of(comparator, version)) return true;
  }
  return false;
}

}  // namespace karvo_core::semver
