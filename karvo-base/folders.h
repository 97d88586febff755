// create_folders: a folder and the missing ones above it, as
// std::filesystem::create_directories makes them, except that a folder named
// private gets owner-only permissions (0700) when this call creates it. An
// existing folder is never changed.
#pragma once

#include <filesystem>
#include <system_error>
#include <vector>

#include "karvo-base/result.h"

namespace karvo {

/// The error is the system's; a path whose existing part isn't a folder fails with "Not a
/// directory".
Result<void, std::error_code> create_folders(
    const std::filesystem::path& path,
    const std::vector<std::filesystem::path>& private_folders = {});

}  // namespace karvo
