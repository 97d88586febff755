// The `plugin list` command: a table of the plugin packages in one plugins
// directory (the project's when the folder holds `karvo_project.yml`, else
// the per-user cache), each program started once to report its version and
// protocol. A program that fails gets an "error: " cell; the status is always 0.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-core/plugins/plugins.h"

namespace karvo {

/// Writes one finished line to standard output.
using WriteLine = std::function<void(std::string_view)>;

/// Lists from `folder` (the current directory for the command).
void plugin_list(const std::filesystem::path& folder, const karvo_core::plugins::Environment& environment,
                 karvo_core::plugins::ProbeCache& cache, const WriteLine& write_line);

/// Rows padded to their columns' widths in bytes, joined by two spaces,
/// without trailing white space.
std::vector<std::string> format_table(const std::vector<std::vector<std::string>>& rows);

}  // namespace karvo
