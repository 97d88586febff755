// The project load: a project folder in, the Project record and every problem
// found as a Diagnostic out. Loading goes on after any problem except six in
// karvo_project.yml (missing, unreadable, bad `target_path`, refused target,
// not a map, no usable `name`), which return no Project. The record is built
// once and only read afterwards; sorting the diagnostics is the caller's job.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "karvo-core/dates/calendar.h"
#include "karvo-core/diag/diag.h"
#include "karvo-core/project/records/project.h"

namespace karvo_core::project {

/// The process environment a load needs, read once at the entry point.
struct Environment {
  /// KARVO_TARGET_PATH.
  std::optional<std::string> target_path;
  /// KARVO_PROFILES_DIR.
  std::optional<std::string> profiles_dir;
  /// HOME.
  std::optional<std::filesystem::path> home;
  /// Any variable, for the `env_var()` checks of templates; none reads as unset.
  std::function<std::optional<std::string>(const std::string& name)> variable;
  /// The clock, read once: schedules render their delivery paths at this time.
  dates::Instant now{};
};

struct LoadOptions {
  /// --profiles-dir
  std::optional<std::filesystem::path> profiles_dir;
  /// --target: replaces every profile's default target.
  std::optional<std::string> target;
  /// --target-path
  std::optional<std::string> target_path;
  /// --var NAME=VALUE, in the order given.
  std::vector<std::pair<std::string, std::string>> vars;
  Environment environment;
};

struct LoadResult {
  std::optional<Project> project;
  /// In push order.
  diag::Diagnostics diagnostics;
};

LoadResult load(const std::filesystem::path& root, const LoadOptions& options);

}  // namespace karvo_core::project
