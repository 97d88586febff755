// How the run shows a path: relative to the project root (or another base)
// when it lies under it, as steps, plans and run_results.json write paths.
#pragma once

#include <filesystem>
#include <string>

namespace karvo_core::run {

/// `path` relative to `base` when it lies under it (component by component),
/// else `path`; `/` separators.
std::string rel(const std::filesystem::path& base, const std::filesystem::path& path);

}  // namespace karvo_core::run
