// The built-in local delivery's copy: the destination is replaced whole or
// not at all. The bytes go to a temporary file beside the destination, which
// is renamed over it only once complete, so the previous file stays readable
// until then and a failure leaves no temporary file behind. Failures name
// their cause in words a user can act on.
#pragma once

#include <filesystem>

#include "karvo-base/result.h"

namespace karvo_core::run {

/// Copies `source` over `destination`, whose folder must exist.
karvo::Result<void> copy_atomically(const std::filesystem::path& source, const std::filesystem::path& destination);

}  // namespace karvo_core::run
