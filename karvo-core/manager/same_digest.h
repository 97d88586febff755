// Comparing digest texts of plugin downloads: the registry, a lock file and
// a computed digest may differ in letter case only, so callers compare with
// same_digest, never with ==. Digests themselves are karvo-crypto's.
#pragma once

#include <string_view>

namespace karvo_core::manager {

/// Equal ignoring ASCII letter case.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace karvo_core::manager
