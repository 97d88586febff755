// The pieces a report is built from while a project loads: one Fragment per
// report YAML file, the RawReport its fragments merge into, and the
// BindingBase every Binding of the report starts from. Loading-only types:
// nothing outside the project module sees them. Each key keeps the file that
// gave it, so a finding can name that file and the key's line in it.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "karvo-core/project/folders.h"
#include "karvo-core/yaml/yaml_file.h"

namespace karvo_core::project {

/// One report YAML file after naming.
struct Fragment {
  std::string name;
  Segments folder;
  /// The file's top-level mapping without plugin and package declarations.
  yaml::Mapping map;
  yaml::SharedYamlFile file;
  /// True when the name came from an explicit `name:` key.
  bool has_name = false;
};

/// A report key's value with the file that declared it.
struct KeyValue {
  yaml::Value value;
  yaml::SharedYamlFile file;

  std::string path() const;
  /// The line of `key` in the file that gave it.
  std::optional<std::uint32_t> line(std::string_view key) const;
};

/// One report after merging its fragments; each key at most once.
struct RawReport {
  std::string name;
  /// The declaring fragment's folder.
  Segments folder;
  /// The fragment with `queries:`.
  yaml::SharedYamlFile file;
  std::map<std::string, KeyValue> keys;

  const KeyValue* key(std::string_view name) const;
};

/// The layered settings a report's Bindings start from; every Set's Binding
/// works on its own copy.
struct BindingBase {
  nlohmann::ordered_json vars = nlohmann::ordered_json::object();
  /// Merged, not yet typed.
  yaml::Mapping output;
  std::optional<std::string> profile;
};

/// Lays `overlay` over `vars`: an existing name keeps its place and takes the new value.
void lay_over(nlohmann::ordered_json& vars, const nlohmann::ordered_json& overlay);

}  // namespace karvo_core::project

namespace karvo_core::project {

/// The `tab_name` list text for one query, shared by reports and Sets.
std::string tab_name_list_text(const std::string& query);

/// True for a name that can serve as one folder under the target folder:
/// not empty, `.` or `..`, and without `/`, `\` or NUL.
bool is_folder_name(std::string_view name);

/// The "no longer supported" text for a `schedule` key outside schedules.yml.
std::string schedule_moved_text(const std::string& what);

}  // namespace karvo_core::project
