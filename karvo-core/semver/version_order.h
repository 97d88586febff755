// The one order plugin management sorts and picks versions by: semantic-
// version precedence, except that pre-release identifiers compare in natural
// order (`rc.2` < `rc.10`, `beta9` < `beta10`). Only versions equal in every
// part, build metadata included, compare equal.
#pragma once

#include <compare>

#include "karvo-core/semver/version.h"

namespace karvo_core::semver {

std::strong_ordering version_order(const Version& a, const Version& b);

}  // namespace karvo_core::semver
