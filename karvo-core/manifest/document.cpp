/*
 * Turns a loaded project into the manifest's JSON, one small builder per kind of record. build()
 * selects every report, Binding and schedule, subset() takes the caller's choice, and both go
 * through document(), which assembles the parts and sorts all keys once at the end. The builders
 * can therefore add keys in any order. Checksums are computed along the way, so building a
 * document reads the project's files from disk.
 */
#include <algorithm>
#include <utility>

#include "karvo-core/manifest/manifest.h"
#include "karvo-core/slash.h"
#include "karvo-protocol/msg/column_options.h"

namespace karvo_core::manifest {
namespace {

using project::Binding;
using project::Project;
using project::QueryEntry;
using project::Report;

// Gives null for an absent value, so the key is still written. insert_some() leaves the key out
// instead; changing from one to the other changes the document's shape for its readers.
Json optional_text(const std::optional<std::string>& text) {
  if (!text) return nullptr;
  return *text;
}

Json texts(const std::vector<std::string>& items) {
  Json array = Json::array();
  for (const std::string& item : items) array.push_back(item);
  return array;
}

Json query_object(const QueryEntry& entry) {
  Json object = Json::object();
  insert_some(object, "anchor", entry.anchor);
  if (!entry.columns.empty()) object["columns"] = karvo_protocol::msg::to_json(entry.columns);
  object["file"] = slash(entry.file);
  // Tests presence, not value, so a header set to false is still written.
  if (entry.header) object["header"] = *entry.header;
  object["query"] = entry.query;
  object["tab"] = entry.tab;
  insert_some(object, "tab_name", entry.tab_name);
  return object;
}

Json query_list(const std::vector<QueryEntry>& entries) {
  Json array = Json::array();
  for (const QueryEntry& entry : entries) array.push_back(query_object(entry));
  return array;
}

Json output_object(const project::Output& output) {
  Json object = Json::object();
  insert_some(object, "extension", output.extension);
  object["format"] = output.format;
  object["options"] = output.options;
  if (output.template_) object["template"] = output.template_->file;
  return object;
}

Json binding_object(const Binding& binding) {
  Json destinations = Json::array();
  // Only the path and profile of a destination are copied. An empty list still gives an array, not
  // a missing key.
  for (const project::Destination& destination : binding.output.destinations) {
    Json entry = Json::object();
    insert_some(entry, "path", destination.path);
    entry["profile"] = destination.profile;
    destinations.push_back(std::move(entry));
  }
  Json object = Json::object();
  object["destinations"] = std::move(destinations);
  object["output"] = output_object(binding.output);
  object["profile"] = optional_text(binding.profile);
  object["queries"] = query_list(binding.queries);
  object["schedules"] = texts(binding.schedules);
  object["set"] = optional_text(binding.set);
  object["vars"] = binding.vars;
  return object;
}

// Needs a non-null selection.report. The bindings come from the selection, but the checksum covers
// the files of all the report's bindings, so a subset shows the same checksum as the full
// manifest.
Json report_object(const Project& project, const ReportSelection& selection, const ReportErrors& errors) {
  const Report& report = *selection.report;
  Json bindings = Json::array();
  for (const Binding* binding : selection.bindings) bindings.push_back(binding_object(*binding));
  Json object = Json::object();
  object["bindings"] = std::move(bindings);
  object["checksum"] = checksum(project.root, report_files(project, report));
  insert_some(object, "default_set", report.default_set);
  // A report is valid both when it has no entry and when its entry is an empty list; in either
  // case the "errors" key is left out. "valid" below repeats the same test.
  auto found = errors.find(report.name);
  if (found != errors.end() && !found->second.empty()) object["errors"] = texts(found->second);
  object["file"] = slash(report.file);
  object["folder"] = texts(report.folder);
  object["managed"] = report.managed;
  object["name"] = report.name;
  object["queries"] = query_list(report.queries);
  object["tags"] = texts(report.tags);
  insert_some(object, "timezone", report.timezone);
  object["valid"] = found == errors.end() || found->second.empty();
  return object;
}

// Searches the whole project for Bindings that name this schedule, not just the selected reports.
// A subset can thus list a Binding here that its "reports" part leaves out.
Json schedule_object(const Project& project, const project::ScheduleEntry& schedule) {
  Json bindings = Json::array();
  for (const Report& report : project.reports) {
    for (const Binding& binding : report.bindings) {
      const auto& names = binding.schedules;
      // Each Binding is added at most once, even if it names the schedule twice.
      if (std::find(names.begin(), names.end(), schedule.name) == names.end()) continue;
      bindings.push_back(Json{{"report", report.name}, {"set", optional_text(binding.set)}});
    }
  }
  Json object = Json::object();
  object["bindings"] = std::move(bindings);
  object["name"] = schedule.name;
  insert_some(object, "report", schedule.report);
  object["schedule"] = schedule.schedule;
  insert_some(object, "select", schedule.select);
  insert_some(object, "set", schedule.set);
  insert_some(object, "timezone", schedule.timezone);
  object["vars"] = schedule.vars;
  return object;
}

Json plugin_source(const project::PluginSource& source) {
  struct Visitor {
    // No location is given, which is how a default source differs from a registry with its own
    // URL. The inner pair starts with a string, so the braces make an object and not an array.
    Json operator()(const project::PluginSource::Default&) const { return Json{{"type", "registry"}}; }
    Json operator()(const project::PluginSource::Registry& r) const {
      return Json{{"location", r.url}, {"type", "registry"}};
    }
    Json operator()(const project::PluginSource::Github& g) const {
      return Json{{"location", g.repo}, {"type", "github"}};
    }
    Json operator()(const project::PluginSource::Local& l) const {
      return Json{{"location", l.path}, {"type", "local"}};
    }
  };
  // The visitor has one overload per alternative and no catch-all, so a new kind of source stops
  // the build here until it is described.
  return std::visit(Visitor{}, source.value);
}

Json plugin_list(const Project& project) {
  Json array = Json::array();
  for (const project::PluginRequirement& plugin : project.plugins) {
    array.push_back(Json{{"package", plugin.name},
                         {"source", plugin_source(plugin.source)},
                         {"version", plugin.version}});
  }
  return array;
}

// Report files of every report are left out of the project checksum, so that
// editing one report's SQL changes only that report's checksum.
std::vector<std::string> project_checksum_files(const Project& project) {
  std::vector<std::string> report_owned;
  for (const Report& report : project.reports) {
    std::vector<std::string> files = report_files(project, report);
    report_owned.insert(report_owned.end(), files.begin(), files.end());
  }
  // binary_search() below needs sorted input. Files shared by several reports appear more than
  // once, which does no harm to the search.
  std::sort(report_owned.begin(), report_owned.end());
  std::vector<std::string> kept;
  for (const std::string& file : project.project_files) {
    std::string path = slash(file);
    if (std::binary_search(report_owned.begin(), report_owned.end(), path)) continue;
    std::filesystem::path as_path(path);
    // A dot file such as `.yml` has no extension here, as elsewhere in the project walk.
    std::string extension = as_path.extension().string();
    // The first path component, "macros" for "macros/m.sql". An empty path has none, and its
    // begin() must not be dereferenced.
    auto first = as_path.begin() == as_path.end() ? std::string() : as_path.begin()->string();
    const bool yaml = extension == ".yaml" || extension == ".yml";
    const bool shared = first == "macros" || first == "lookups";
    const bool sql = first == "reports" && extension == ".sql";
    // Keeps YAML from anywhere, everything under macros/ and lookups/, and SQL under reports/ that
    // no report uses. With reports/sales.sql owned by a report, reports/spare.sql is kept, while
    // notes.txt at the root matches no rule and is dropped.
    if (yaml || shared || sql) kept.push_back(std::move(path));
  }
  return kept;
}

Json project_object(const Project& project) {
  Json object = Json::object();
  object["checksum"] = checksum(project.root, project_checksum_files(project));
  insert_some(object, "default_profile", project.default_profile);
  object["name"] = project.name;
  insert_some(object, "timezone", project.timezone);
  return object;
}

// The selections hold pointers into project.reports, so the project must outlive them and its
// reports must not be moved meanwhile. Both loops go by reference for that reason: a copy would
// leave dangling pointers.
std::vector<ReportSelection> every_report(const Project& project) {
  std::vector<ReportSelection> reports;
  for (const Report& report : project.reports) {
    ReportSelection selection{&report, {}};
    for (const Binding& binding : report.bindings) selection.bindings.push_back(&binding);
    reports.push_back(std::move(selection));
  }
  return reports;
}

}  // namespace

void insert_some(Json& object, std::string_view key, const std::optional<std::string>& text) {
  if (text) object[std::string(key)] = *text;
}

Json sorted(const Json& value) {
  if (value.is_array()) {
    Json array = Json::array();
    for (const Json& element : value) array.push_back(sorted(element));
    return array;
  }
  // Scalars end the recursion and are returned unchanged. Arrays above keep their element order,
  // since only object keys are sorted.
  if (!value.is_object()) return value;
  // Holds pointers to the members to avoid copying whole subtrees before the recursive call copies
  // them anyway.
  std::vector<std::pair<std::string, const Json*>> members;
  for (auto it = value.begin(); it != value.end(); ++it) members.emplace_back(it.key(), &it.value());
  // std::string compares through char_traits<char>, which orders bytes as unsigned.
  std::sort(members.begin(), members.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  // Json is an ordered_json, which keeps insertion order, so adding the keys in sorted order is
  // what makes the output sorted.
  Json object = Json::object();
  for (const auto& [key, member] : members) object[key] = sorted(*member);
  return object;
}

Json document(const Project& project, const std::vector<ReportSelection>& reports,
              const std::vector<std::string>& schedule_names, const ReportErrors& errors) {
  Json report_map = Json::object();
  for (const ReportSelection& selection : reports) {
    // Keyed by name, so if two selections name the same report, the later one replaces the
    // earlier.
    report_map[selection.report->name] = report_object(project, selection, errors);
  }
  Json schedule_map = Json::object();
  for (const std::string& name : schedule_names) {
    // Takes the first schedule with this name. An undeclared name keeps its key with a null value,
    // so the caller can tell it from one that wasn't asked for.
    auto found = std::find_if(project.schedules.begin(), project.schedules.end(),
                              [&](const project::ScheduleEntry& entry) { return entry.name == name; });
    schedule_map[name] = found == project.schedules.end() ? Json(nullptr) : schedule_object(project, *found);
  }
  Json top = Json::object();
  top["plugins"] = plugin_list(project);
  top["project"] = project_object(project);
  top["reports"] = std::move(report_map);
  top["schedules"] = std::move(schedule_map);
  top["schema"] = kSchemaVersion;
  top["version"] = KARVO_VERSION_TEXT;
  return sorted(top);
}

Json build(const Project& project, const ReportErrors& errors) {
  std::vector<std::string> names;
  for (const project::ScheduleEntry& schedule : project.schedules) names.push_back(schedule.name);
  return document(project, every_report(project), names, errors);
}

Json subset(const Project& project, const std::vector<ReportSelection>& reports,
            const std::vector<std::string>& schedule_names, const ReportErrors& errors) {
  return document(project, reports, schedule_names, errors);
}

}  // namespace karvo_core::manifest
