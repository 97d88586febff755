// Version requirements: comma-separated comparators that must all hold, as
// in `>=1.0, <2` or `~1.2.3`; `*` (or none) admits every version. A bare
// version means caret. Parsing, canonical printing and matching; a
// pre-release version matches only when a comparator names its major, minor
// and patch with a pre-release of its own, so `>=1.0` never picks `2.0.0-rc.1`.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-core/semver/version.h"

namespace karvo_core::semver {

/// `=`, `>`, `>=`, `<`, `<=`, `~`, `^` (also when nothing is written) and
/// the wildcard form `1.*` / `1.2.*`.
enum class Op : std::uint8_t { Exact, Greater, GreaterEq, Less, LessEq, Tilde, Caret, Wildcard };

struct Comparator {
  Op op = Op::Caret;
  std::uint64_t major = 0;
  std::optional<std::uint64_t> minor;
  std::optional<std::uint64_t> patch;  // only with a minor
  std::string pre;                     // only with a patch

  bool operator==(const Comparator&) const = default;
};

struct Requirement {
  std::vector<Comparator> comparators;  // none: every version matches

  bool operator==(const Requirement&) const = default;
};

/// Parses a requirement. Build metadata written in a comparator is accepted
/// and dropped; it plays no part in matching. There is no limit on the number
/// of comparators, so that any printed requirement parses back to itself.
karvo::Result<Requirement> parse_requirement(std::string_view text);

/// `>=1.2`, `^1.2.3-rc.1`, `1.*`.
std::string to_string(const Comparator& comparator);

/// The comparators joined by ", ", or `*` when there are none.
std::string to_string(const Requirement& requirement);

/// Whether the version satisfies this one comparator, pre-release rule aside.
bool matches(const Comparator& comparator, const Version& version);

/// Whether the version satisfies every comparator and the pre-release rule.
bool matches(const Requirement& requirement, const Version& version);

}  // namespace karvo_core::semver
