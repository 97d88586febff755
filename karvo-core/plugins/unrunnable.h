// Plugin programs that are there but can't be run: a file under a plugin's
// name without any execute permission. The scan passes over them as if they
// weren't there; this finds them, so that a message can say why a package
// counts as missing.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace karvo_core::plugins {

/// A file in `dir` (a loose program, else a version's program) that would
/// serve `package` but has no execute permission; none when there is none.
std::optional<std::filesystem::path> unrunnable(const std::filesystem::path& dir, const std::string& package);

}  // namespace karvo_core::plugins
