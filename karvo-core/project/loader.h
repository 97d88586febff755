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
#include "karvo-core/project/plugin_decls.h"
#include "karvo-core/project/load.h"
#include "karvo-core/project/report_parts.h"
#include "karvo-core/project/usage.h"
#include "karvo-core/yaml/yaml_file.h"

namespace karvo_core::project {

// Holds the state of one project load and declares the steps that Loader::run() calls in turn. The
// steps return little: what one finds is left in a member, such as `discovered_`, `fragments_` or
// `raw_reports_`, where a later one picks it up, and the result grows in `project_`. Problems go
// to `diagnostics_`, while an empty optional or a false tells the caller that there is no value to
// go on with. A step moved ahead of the one that fills its input would find an empty member, not
// an error.
struct Discovered {
  // Kept as paths, while the file lists below hold strings.
  std::vector<std::filesystem::path> yaml_files;
  std::vector<std::string> report_sql;
  // Copied into the record by run() right after discover(), together with `report_folders` and
  // `project_files`. Anything added to these lists later wouldn't reach the project.
  std::vector<std::string> macro_sql;
  std::vector<std::string> lookup_files;
  std::vector<Segments> report_folders;
  std::vector<std::string> project_files;
};

/// One file's `plugins` entry, for the plugin check.
struct PluginPart {
  // Shares ownership of the parsed file, so it's still there for messages when the plugin check
  // runs near the end of the load.
  yaml::SharedYamlFile file;
  yaml::Mapping picked;
};

/// A `.sql` stem with all its project-relative paths, walk order.
using SqlStems = std::map<std::string, std::vector<std::string>>;

// Made for a single load: run() moves the record out, so a second call would start from leftovers
// of the first. The members carry state between steps, and two loads need two Loaders.
class Loader {
 public:
  Loader(std::filesystem::path root, LoadOptions options);

  std::optional<Project> run();
  // A reference that can be changed, so load() can move the list out once run() is done. It must
  // not outlive the Loader.
  diag::Diagnostics& diagnostics() { return diagnostics_; }

  // Shared routines of the project file's readers; also used by later steps.
  std::optional<std::string> opt_string(const yaml::YamlFile& file, const yaml::Mapping& mapping,
                                        std::string_view key);
  // Takes a file name and a line instead of a YamlFile, so the schedule reader can call it through
  // a lambda and get the same check and wording. Both a value that isn't a string, such as 5, and
  // an unknown zone, such as `Mars/Base`, are reported; `label` is the setting's name in the
  // message.
  std::optional<std::string> timezone_value(const yaml::Value& value, const std::string& file,
                                            std::optional<std::uint32_t> line,
                                            std::string_view label);
  // Handles keys that used to declare plugins, `sources` and `formats`: they get a message
  // pointing to `plugins:` instead of the one for unknown keys.
  void old_plugin_key(const yaml::YamlFile& file, std::string_view key);

 private:
  // False ends the load. A value from the environment goes before the one in the file, and a
  // folder that the project reads from, such as `reports/` or `macros/`, is refused.
  bool resolve_target(const yaml::YamlFile& file);
  // False when the file isn't a map or has no usable name. The other keys are still checked first,
  // so `week_start: friday` and an unknown key are reported along with a missing name.
  bool read_project_file(const yaml::YamlFile& file);
  // Nothing is returned, as a bad setting is reported but doesn't stop the load.
  void read_settings(const yaml::YamlFile& file, const yaml::Mapping& top);
  // The two limits differ at zero: `run_query_max_rows` must be at least 1, while
  // `lookup_inline_max_rows` may be 0.
  void read_numbers(const yaml::YamlFile& file, const yaml::Mapping& top);
  // For a namespace listed twice the later entry counts. Items of a search order that aren't
  // strings are dropped, and an entry with none left is reported.
  void parse_dispatch(const yaml::YamlFile& file, const yaml::Mapping& top);
  // Works on YAML values; the conversion to JSON follows in start_record(), which looks at
  // `format_options_yaml_`.
  void read_format_options(const yaml::YamlFile& file, const yaml::Mapping& top);
  // The words must match exactly: `monday` is accepted, `Monday` is reported.
  void read_calendar(const yaml::YamlFile& file, const yaml::Mapping& top);
  void start_record();
  void discover();
  bool skipped(const std::filesystem::path& rel, bool in_root) const;
  void discover_file(const std::filesystem::path& rel);
  void resolve_packages();
  void read_folders(const yaml::YamlFile& file);
  // In a folder's map, a key with a plus sign such as `+profile` is a setting of that folder,
  // while a plain key such as `sales` names a folder below it. `segments` tells which folder the
  // map belongs to.
  void read_folder_node(const yaml::YamlFile& file, const Segments& segments,
                        const yaml::Mapping& node, std::optional<std::uint32_t> line);
  void read_folder_setting(const Segments& segments, const std::string& key,
                           const yaml::Value& value, std::optional<std::uint32_t> line,
                           FolderCfg& config);
  // Comes after the folders are read and before any report file is classified, so uses in the
  // project file are on record ahead of those in reports.
  void record_profile_uses();
  void classify();
  void classify_file(const std::filesystem::path& path);
  void classify_mapping(const yaml::SharedYamlFile& file, const std::string& rel);
  // Takes its part of the mapping by value, so the fragment can keep it without tying itself to
  // the caller's copy.
  void add_fragment(const yaml::SharedYamlFile& file, const std::string& rel,
                    yaml::Mapping remainder);
  void read_set_files();
  void read_set_entry(const yaml::YamlFile& file, const yaml::Entry& entry,
                      std::map<std::string, std::string>& origin);
  // Must run before claim_queries() and the reports, which look SQL files up by name. For
  // `reports/sales/q.sql` the stem is `q`; a second `q.sql` elsewhere adds its path to the same
  // entry.
  void index_sql();
  void claim_queries();
  void read_lookups();
  void check_refs();
  // Not called by run() directly, unlike check_refs(). It takes no arguments, so the graph has to
  // be in `ref_graph_` beforehand.
  void find_ref_cycles();
  void merge_reports();
  void merge_fragments(const std::string& name, const std::vector<Fragment>& fragments);
  std::vector<QueryEntry> type_queries(const RawReport& raw);
  std::optional<QueryEntry> type_query(const RawReport& raw, const yaml::YamlFile& file,
                                       const yaml::Value& element);
  void read_query_settings(const std::string& report, const yaml::YamlFile& file,
                           const yaml::Mapping& fields, std::optional<std::uint32_t> line,
                           QueryEntry& entry);
  void resolve_bindings();
  // Gets the queries by value, so it can change or move its list without touching the caller's.
  Report resolve_managed(const RawReport& raw, std::vector<QueryEntry> queries);
  // The layers are plain pointers to folder settings and own nothing: the settings must stay in
  // place and unchanged until the call returns. The same goes for the methods below that take
  // `layers`.
  std::vector<std::string> report_tags(const RawReport& raw,
                                       const std::vector<const FolderCfg*>& layers);
  // Hands its problems back in `errors` instead of pushing diagnostics, which leaves the caller to
  // decide how to report them.
  yaml::Mapping layered_output(const std::vector<const FolderCfg*>& layers,
                               std::vector<std::string>& errors);
  std::optional<std::string> base_profile(const RawReport& raw,
                                          const std::vector<const FolderCfg*>& layers);
  std::optional<std::string> report_timezone(const RawReport& raw,
                                             const std::vector<const FolderCfg*>& layers);
  // Ordered JSON keeps the keys in the order they were added, so `{b: 1, a: [x]}` isn't turned
  // around.
  nlohmann::ordered_json report_vars(const RawReport& raw,
                                     const std::vector<const FolderCfg*>& layers);
  yaml::Mapping report_output(const RawReport& raw, const std::vector<const FolderCfg*>& layers);
  Binding silent_binding(const std::string& report, const BindingBase& base,
                         const std::vector<QueryEntry>& queries, const std::string& file);
  // `sets` is a pointer so that a report without sets can pass null. resolve_sets() takes a
  // reference, so null has to be dealt with before it's called.
  void add_bindings(Report& report, const RawReport& raw, const KeyValue* sets,
                    const BindingBase& base, const std::vector<QueryEntry>& queries);
  std::vector<Binding> resolve_sets(const std::string& report, const KeyValue& sets,
                                    const BindingBase& base, const std::vector<QueryEntry>& queries,
                                    Usage& usage);
  // `taken` is shared by all entries of one report, which lets a later entry see the names used by
  // earlier ones; a new set for each entry would hide duplicates.
  std::optional<Binding> resolve_set_entry(const std::string& report, const yaml::YamlFile& file,
                                           std::optional<std::uint32_t> sets_line,
                                           const yaml::Value& entry, std::set<std::string>& taken,
                                           const BindingBase& base,
                                           const std::vector<QueryEntry>& queries, Usage& usage);
  // Changes `base`, `queries` and `tab_names` in place. resolve_set_entry() has the base and the
  // queries as const references, so it needs copies to pass here, and one set's changes can't leak
  // into the next.
  void apply_inline_set(const std::string& label, const yaml::YamlFile& file,
                        const yaml::Mapping& fields, std::optional<std::uint32_t> line,
                        BindingBase& base, std::vector<QueryEntry>& queries,
                        std::optional<yaml::Mapping>& tab_names);
  // `all` is the report's full list and stays as it is, while `queries` is the working list that
  // gets changed. Keeping them apart lets a name be looked up even if the working list no longer
  // has it.
  void apply_exclude(const std::string& label, const yaml::YamlFile& file,
                     const yaml::Value& exclude, std::optional<std::uint32_t> line,
                     const std::vector<QueryEntry>& all, std::vector<QueryEntry>& queries);
  void apply_listed_queries(const std::string& label, const yaml::YamlFile& file,
                            const yaml::Value& listed, std::optional<std::uint32_t> line,
                            const std::vector<QueryEntry>& all, std::vector<QueryEntry>& queries);
  void apply_set_queries(const std::string& label, const yaml::YamlFile& file,
                         const yaml::Mapping& fields, std::optional<std::uint32_t> line,
                         const std::vector<QueryEntry>& all, std::vector<QueryEntry>& queries);
  // Takes over the query list by value. `set` is optional because a binding can exist without a
  // named set, and `usage` collects what the binding refers to for the later checks.
  Binding finish_binding(const std::string& report, const std::optional<std::string>& set,
                         const BindingBase& base, const std::optional<yaml::Mapping>& tab_names,
                         std::vector<QueryEntry> queries, const std::string& file, Usage& usage);
  // This and the other typed_ methods turn YAML into record types. They get a label and a file
  // name but no line, so their messages can say which report and file is meant and no more.
  Output typed_output(const std::string& label, const std::string& file, const yaml::Mapping& block,
                      const std::vector<QueryEntry>& queries, Usage& usage);
  std::vector<Destination> typed_destinations(const std::string& label, const std::string& file,
                                              const yaml::Value& value, Usage& usage);
  std::optional<Destination> typed_destination(const yaml::Mapping& map, const std::string& label,
                                               const std::string& file, Usage& usage);
  std::optional<Template> typed_template(const std::string& label, const std::string& file,
                                         const yaml::Value& value,
                                         const std::vector<QueryEntry>& queries);
  std::optional<TemplateBinding> typed_template_binding(const std::string& label,
                                                        const std::string& file, size_t n,
                                                        const yaml::Value& element,
                                                        const std::vector<QueryEntry>& queries);
  std::optional<std::string> typed_extension(const std::string& label, const std::string& file,
                                             const yaml::Value& value, const std::string& format);
  // Follows resolve_bindings(), when the managed reports are known, and comes before
  // sort_reports(), so both kinds end up in one sorted list.
  void add_unmanaged_reports();
  void add_unmanaged_report(const std::string& name, const std::string& path,
                            const std::map<std::string, std::string>& report_files);
  void check_unmanaged_statements(const std::string& name, const std::string& path);
  void sort_reports();
  void check_profiles();
  void check_plugins();
  // Adds to a map that is passed in, so declarations of the same plugin from several files meet
  // under one name before merge_plugin_decls() looks at them.
  void read_plugin_part(const PluginPart& part, std::map<std::string, std::vector<Decl>>& decls);
  void read_plugin_element(const yaml::YamlFile& file, std::optional<std::uint32_t> line,
                           const yaml::Value& element, std::vector<RawDecl>& out);
  void plugin_entry(const yaml::YamlFile& file, std::optional<std::uint32_t> line,
                    const std::string& name, const std::string& text);
  void merge_plugin_decls(const std::map<std::string, std::vector<Decl>>& decls);
  void merge_plugin(const std::string& name, const std::vector<Decl>& list);
  void collect_plugin_uses();
  void read_schedules();
  void check_templates();
  void check_output_templates();

  // Must stay above `target_`: members are initialized in the order of declaration, and the
  // constructor builds the default target from this one.
  std::filesystem::path root_;
  LoadOptions options_;
  // The single list for the whole load, also passed by reference to the helpers in other modules.
  // Its order is the order in which problems were found.
  diag::Diagnostics diagnostics_;
  Usage usage_;
  target::ResolvedTarget target_;
  // Starts as `target`, matching the default in `target_`; the two have to change together.
  std::optional<std::filesystem::path> target_rel_;
  // Null until run() has parsed the project file. The later steps dereference it without a check,
  // which holds because run() returns early when parsing fails.
  yaml::SharedYamlFile project_file_;
  yaml::Value format_options_yaml_;
  bool name_valid_ = false;
  // Filled bit by bit by the steps and moved out at the end of run(); not to be read after that.
  Project project_;
  Discovered discovered_;
  FolderConfigs folders_;
  std::vector<PluginPart> plugin_parts_;
  /// Report name -> its fragments, walk order.
  std::map<std::string, std::vector<Fragment>> fragments_;
  // Each merged report is kept next to its queries in one pair, so the two can't get out of step
  // before resolve_bindings().
  std::vector<std::pair<RawReport, std::vector<QueryEntry>>> raw_reports_;
  /// The project file's `default_output`, read once.
  std::optional<yaml::Mapping> default_output_;
  /// Report SQL name -> the `ref()` targets it calls, with their lines.
  std::map<std::string, std::vector<std::pair<std::string, std::uint32_t>>> ref_graph_;
  std::vector<yaml::SharedYamlFile> set_files_;
  // Collected while files are sorted by kind but read near the end, because schedules are checked
  // against the finished list of reports.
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
