// The project load: a project folder in, the Project record and every problem
// found as a Diagnostic out. Loading goes on after any problem except six in
// karvo_project.yml (missing, unreadable, bad `target_path`, refused target,
// not a map, no usable `name`), which return no Project. The record is built
// once and only read afterwards; sorting the diagnostics is the caller's job.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvo-core/dates/calendar.h"
#include "karvo-core/dates/time_zone.h"
#include "karvo-core/diag/diag.h"
#include "karvo-core/profiles/profiles.h"
#include "karvo-core/project/records.h"
#include "karvo-core/target/target.h"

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

struct Project {
  std::string name;
  std::filesystem::path root;
  std::filesystem::path target_path;
  target::Source target_source = target::Source::Default;
  /// In the order of the project file.
  nlohmann::ordered_json vars = nlohmann::ordered_json::object();
  /// Sorted by name.
  std::vector<Report> reports;
  std::vector<PluginRequirement> plugins;
  std::vector<PluginUse> plugin_uses;
  std::vector<ScheduleEntry> schedules;
  /// Project-relative paths of the macro `.sql` files, walk order.
  std::vector<std::string> macro_files;
  std::vector<Package> packages;
  /// Folder segments of every directory below reports/, walk order.
  std::vector<std::vector<std::string>> report_folders;
  /// Project-relative paths of the files that belong to the project.
  std::vector<std::string> project_files;
  profiles::Profiles profiles;
  std::optional<std::string> default_profile;
  std::optional<std::string> default_set;
  /// An IANA zone name as written.
  std::optional<std::string> timezone;
  std::uint64_t run_query_max_rows = 10000;
  /// Format name -> default options of that format.
  std::map<std::string, nlohmann::ordered_json> format_options;
  std::map<std::string, SetDef> sets;
  /// Macro namespace -> search order.
  std::map<std::string, std::vector<std::string>> dispatch;
  /// Query name (a `.sql` stem under reports/) -> project-relative path.
  std::map<std::string, std::string> sql_files;
  std::map<std::string, Lookup> lookups;
  std::uint64_t lookup_inline_max_rows = 200;
  bool plugin_conflict = false;
  bool mask_secrets = true;
  dates::WeekStart week_start = dates::WeekStart::Monday;
  dates::WeekNumbering week_numbering = dates::WeekNumbering::Iso;
};

struct LoadResult {
  std::optional<Project> project;
  /// In push order.
  diag::Diagnostics diagnostics;
};

LoadResult load(const std::filesystem::path& root, const LoadOptions& options);

}  // namespace karvo_core::project
