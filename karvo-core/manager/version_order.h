// The manager's names for the order it sorts releases by and the rule it
// picks one by. Both live beside semver, so that locating installed plugins
// uses the same order without depending on the manager.
#pragma once

#include "karvo-core/semver/prefer_stable.h"
#include "karvo-core/semver/version_order.h"

namespace karvo_core::manager {

using semver::prefer_stable;
using semver::version_order;

}  // namespace karvo_core::manager
