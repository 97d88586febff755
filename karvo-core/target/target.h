// The target folder: where generated files go, which source chose it, and the
// refusals that keep generated files away from the project's own files.
// resolve() only computes and checks paths; ensure() creates and marks the
// folder; clean_dir() deletes only a folder provably ours. Environment values
// are passed in by the caller, never read here.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "karvo-base/result.h"

namespace karvo_core::target {

enum class Source : std::uint8_t { CommandLine, Environment, ProjectFile, Default };

/// "--target-path", "KARVO_TARGET_PATH", "`target_path` in karvo_project.yml", "the default target path".
std::string_view source_text(Source source);

struct ResolvedTarget {
  std::filesystem::path path;
  Source source = Source::Default;
};

/// What the process environment says, read once by the caller.
struct Environment {
  /// KARVO_TARGET_PATH; unset and empty both count as absent.
  std::optional<std::string> target_path;
  /// The user's home folder, when known.
  std::optional<std::filesystem::path> home;
};

inline constexpr std::string_view kMarkerName = ".karvo_target";

/// The target folder, or a refusal text ready to show.
karvo::Result<ResolvedTarget> resolve(const std::filesystem::path& root,
                                      const std::optional<std::string>& cli_value,
                                      const std::optional<std::string>& project_value,
                                      const Environment& environment);

/// The top-level `target_path` string of `<root>/karvo_project.yml`, without a full load.
std::optional<std::string> project_value(const std::filesystem::path& root);

/// Lexical normalisation: "." dropped, ".." removes the previous name; no file system access.
std::filesystem::path clean(const std::filesystem::path& path);
/// Symbolic links resolved as far as the path exists; never fails.
std::filesystem::path canonical(const std::filesystem::path& path);
/// The part of canonical(path) below canonical(base); none when it isn't below.
std::optional<std::filesystem::path> inside(const std::filesystem::path& base,
                                            const std::filesystem::path& path);

/// Creates the folder and writes the marker file when it didn't exist before.
karvo::Result<void> ensure(const std::filesystem::path& dir);
/// Deletes the target when it is the default location or holds the marker;
/// true when there was nothing to delete.
karvo::Result<bool> clean_dir(const std::filesystem::path& root, const ResolvedTarget& target);

}  // namespace karvo_core::target
