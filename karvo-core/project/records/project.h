// The Project record a load builds once and every later subsystem only reads:
// the project file's settings, its reports, plugins, schedules, packages,
// lookups and profiles. Loading it is project/load.h's.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvo-core/dates/calendar.h"
#include "karvo-core/dates/time_zone.h"
#include "karvo-core/profiles/profiles.h"
#include "karvo-core/project/records/records.h"
#include "karvo-core/target/target.h"

namespace karvo_core::project {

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

}  // namespace karvo_core::project
