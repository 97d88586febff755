// The state and steps of one project load. Private to the project module:
// only load() runs a Loader. Steps run strictly in order; each pushes its
// findings to the one Diagnostics list and carries on. Steps that later
// modules fill are marked as such and do nothing yet.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "karvo-core/diag/diag.h"
#include "karvo-core/project/folders.h"
#include "karvo-core/project/project.h"
#include "karvo-core/project/usage.h"
#include "karvo-core/yaml/yaml_file.h"

namespace karvo_core::project {

struct Discovered {
  std::vector<std::filesystem::path> yaml_files;
  std::vector<std::string> report_sql;
  std::vector<std::string> macro_sql;
  std::vector<std::string> lookup_files;
  std::vector<Segments> report_folders;
  std::vector<std::string> project_files;
};

/// One file's `plugins` entry, for the plugin check.
struct PluginPart {
  yaml::SharedYamlFile file;
  yaml::Mapping picked;
};

// TODO: report naming turns these into Fragments (name, folder, has_name).
struct ReportFile {
  yaml::SharedYamlFile file;
  /// The top-level mapping without `plugins`, `packages` and the older plugin keys.
  yaml::Mapping remainder;
};

/// A `.sql` stem with all its project-relative paths, walk order.
using SqlStems = std::map<std::string, std::vector<std::string>>;

class Loader {
 public:
  Loader(std::filesystem::path root, LoadOptions options);

  std::optional<Project> run();
  diag::Diagnostics& diagnostics() { return diagnostics_; }

  // Shared routines of the project file's readers; also used by later steps.
  std::optional<std::string> opt_string(const yaml::YamlFile& file, const yaml::Mapping& mapping,
                                        std::string_view key);
  std::optional<std::string> timezone_value(const yaml::Value& value, const std::string& file,
                                            std::optional<std::uint32_t> line, std::string_view label);
  void old_plugin_key(const yaml::YamlFile& file, std::string_view key);

 private:
  bool resolve_target(const yaml::YamlFile& file);
  bool read_project_file(const yaml::YamlFile& file);
  void read_settings(const yaml::YamlFile& file, const yaml::Mapping& top);
  void read_numbers(const yaml::YamlFile& file, const yaml::Mapping& top);
  void parse_dispatch(const yaml::YamlFile& file, const yaml::Mapping& top);
  void read_format_options(const yaml::YamlFile& file, const yaml::Mapping& top);
  void read_calendar(const yaml::YamlFile& file, const yaml::Mapping& top);
  void start_record();
  void discover();
  bool skipped(const std::filesystem::path& rel, bool in_root) const;
  void discover_file(const std::filesystem::path& rel);
  void resolve_packages();
  void read_folders(const yaml::YamlFile& file);
  void read_folder_node(const yaml::YamlFile& file, const Segments& segments, const yaml::Mapping& node,
                        std::optional<std::uint32_t> line);
  void read_folder_setting(const Segments& segments, const std::string& key, const yaml::Value& value,
                           std::optional<std::uint32_t> line, FolderCfg& config);
  void record_profile_uses();
  void classify();
  void classify_file(const std::filesystem::path& path);
  void classify_mapping(const yaml::SharedYamlFile& file, const std::string& rel);
  void read_set_files();
  void index_sql();
  void claim_queries();
  void read_lookups();
  void check_refs();
  void merge_reports();
  void resolve_bindings();
  void add_unmanaged_reports();
  void sort_reports();
  void check_profiles();
  void check_plugins();
  void read_schedules();
  void check_templates();
  void check_output_templates();

  std::filesystem::path root_;
  LoadOptions options_;
  diag::Diagnostics diagnostics_;
  Usage usage_;
  target::ResolvedTarget target_;
  std::optional<std::filesystem::path> target_rel_;
  yaml::SharedYamlFile project_file_;
  yaml::Value format_options_yaml_;
  bool name_valid_ = false;
  Project project_;
  Discovered discovered_;
  FolderConfigs folders_;
  std::vector<PluginPart> plugin_parts_;
  std::vector<ReportFile> report_files_;
  std::vector<yaml::SharedYamlFile> set_files_;
  std::vector<yaml::SharedYamlFile> schedule_files_;
  SqlStems sql_stems_;
  std::set<std::string> claimed_queries_;
};

/// The texts of every item (tags looked through); none when one isn't a string.
std::optional<std::vector<std::string>> string_list(const yaml::Sequence& items);
/// Removes every text that already occurred earlier, keeping order.
void dedup(std::vector<std::string>& texts);
/// The entries whose key (tag looked through) is one of `keys`, in the mapping's order.
yaml::Mapping pick(const yaml::Mapping& mapping, const std::vector<std::string_view>& keys);
/// The query name of one `queries:` entry.
std::optional<std::string> entry_name(const yaml::Value& entry);
/// True when the IANA database knows `name` exactly.
bool is_time_zone(const std::string& name);

}  // namespace karvo_core::project
