// Records that the Project holds for later load steps and other subsystems:
// reports, Sets, plugin declarations and uses, schedules, packages, lookups.
// They carry only what the load fills today; the steps that build them add
// their fields as they arrive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace karvo_core::project {

// TODO: Binding resolution fills the rest of a report (Bindings, output, profile).
struct Report {
  std::string name;
  /// Folder segments below reports/; empty directly in reports/.
  std::vector<std::string> folder;
  std::vector<std::string> tags;
};

struct SetDef {
  nlohmann::ordered_json vars = nlohmann::ordered_json::object();
  std::optional<std::string> profile;
};

// TODO: the plugin check fills these from the plugin declarations and uses.
struct PluginRequirement {
  std::string name;
  std::string version;
  std::vector<std::string> files;
};

struct PluginUse {
  std::optional<std::uint32_t> line;
  std::string name;
  /// "source", "format" or "destination".
  std::string kind;
  std::string why;
  std::optional<std::string> file;
};

// TODO: the schedule step fills these from the schedule files.
struct ScheduleEntry {
  std::string name;
  std::optional<std::string> report;
  std::optional<std::string> select;
  std::optional<std::string> set;
  std::optional<std::string> timezone;
  nlohmann::ordered_json schedule = nlohmann::ordered_json::object();
  nlohmann::ordered_json vars = nlohmann::ordered_json::object();
  std::string file;
  std::optional<std::uint32_t> line;
};

// TODO: package management's resolved package replaces this once it exists.
struct Package {
  std::string name;
  std::string folder;
  std::vector<std::string> macro_files;
};

// TODO: the lookup tables' own record replaces this once templating offers it.
struct Lookup {
  /// Project-relative path under which the lookup's findings are filed.
  std::string file;
};

}  // namespace karvo_core::project
