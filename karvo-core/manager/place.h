// Putting a verified plugin program into its version folder: written under
// ".download-<pid>" in that folder, made executable (0755), then renamed, so
// no reader ever sees a partly written program under its final name.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"

namespace karvo_core::manager {

/// Creates `version_dir` as needed, any of `private_folders` among the
/// folders it makes owner-only (0700); returns the program's final path.
karvo::Result<std::filesystem::path> place_program(const std::filesystem::path& version_dir,
                                                   std::string_view file_name, std::string_view bytes,
                                                   const std::vector<std::filesystem::path>& private_folders = {});

}  // namespace karvo_core::manager
