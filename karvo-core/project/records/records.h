// The records a loaded Project holds and every later subsystem reads:
// reports with their Bindings, query entries, outputs and destinations,
// Sets, plugin declarations and uses, schedules, packages and lookups.
// All are plain values; a Binding owns its output and queries, and the run
// engine may copy a Binding and replace the copy's Set, profile and vars.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvo-core/lookups/lookups.h"
#include "karvo-core/semver/requirement.h"
#include "karvo-protocol/msg/column_options.h"
#include "karvo-protocol/plugin_id.h"

namespace karvo_core::project {

/// One entry of a report's `queries:` list.
struct QueryEntry {
  /// The SQL name: a `.sql` stem under reports/.
  std::string query;
  /// Project-relative path of that `.sql` file.
  std::string file;
  bool tab = true;
  std::optional<std::string> tab_name;
  /// An A1 cell reference as written.
  std::optional<std::string> anchor;
  std::optional<bool> header;
  karvo_protocol::msg::ColumnOptionsMap columns;
};

/// One binding of a spreadsheet template; a binding with `cell` is a
/// single-cell binding, one without is a table block.
struct TemplateBinding {
  std::string sheet;
  std::optional<std::string> query;
  std::optional<std::uint64_t> result_index;
  std::optional<std::string> anchor;
  std::optional<bool> header;
  std::optional<std::vector<std::string>> columns;
  std::optional<std::string> cell;
  std::optional<std::string> value;
  std::optional<std::string> column;
};

/// The binding's JSON form for the spreadsheet format: `sheet` always, every
/// other field in declaration order and only when present.
nlohmann::ordered_json to_json(const TemplateBinding& binding);

struct Template {
  /// As written: relative to the project root or to templates/.
  std::string file;
  std::vector<TemplateBinding> bindings;
};

struct Destination {
  std::string profile;
  std::optional<std::string> path;
  /// Every other key of the destination map, in the order written.
  nlohmann::ordered_json options = nlohmann::ordered_json::object();
};

struct Output {
  std::string format = "csv";
  /// In the order the options reach the format plugin.
  nlohmann::ordered_json options = nlohmann::ordered_json::object();
  /// Absent: the format's default; empty: no extension.
  std::optional<std::string> extension;
  std::optional<Template> template_;
  /// Empty: the output stays in the target folder.
  std::vector<Destination> destinations;
};

/// One runnable pairing of a report with one of its Sets, or with none.
struct Binding {
  /// Merged variables; first-set order, later layers replace in place.
  nlohmann::ordered_json vars = nlohmann::ordered_json::object();
  std::vector<QueryEntry> queries;
  Output output;
  /// Names of the schedules that select this Binding.
  std::vector<std::string> schedules;
  std::optional<std::string> set;
  /// Absent only after "no-source-profile" was reported.
  std::optional<std::string> profile;
};

struct Report {
  std::string name;
  /// True when a YAML file declares the report.
  bool managed = false;
  /// Project-relative path of its YAML (or lone `.sql`) file.
  std::string file;
  /// Folder segments below reports/; empty directly in reports/.
  std::vector<std::string> folder;
  std::vector<std::string> tags;
  std::vector<QueryEntry> queries;
  std::vector<Binding> bindings;
  /// The report's own settings without any Set.
  Binding base_binding;
  std::optional<std::string> default_set;
  /// The report's zone, else its innermost folder's, else the project's.
  std::optional<std::string> timezone;
  bool has_sets = false;

  /// The Binding whose Set name equals `set` exactly.
  const Binding* binding(std::string_view set) const;
};

/// "report `{}`" or "report `{}`, Set `{}`": the first words of every
/// message about one Binding.
std::string binding_label(std::string_view report, const std::optional<std::string>& set);

struct SetDef {
  nlohmann::ordered_json vars = nlohmann::ordered_json::object();
  std::optional<std::string> profile;
};

/// Where a declared plugin package comes from.
struct PluginSource {
  struct Default {
    friend bool operator==(const Default&, const Default&) = default;
  };
  struct Registry {
    std::string url;
    friend bool operator==(const Registry&, const Registry&) = default;
  };
  struct Github {
    /// owner/repo
    std::string repo;
    friend bool operator==(const Github&, const Github&) = default;
  };
  struct Local {
    /// Relative to the project root, or absolute.
    std::string path;
    friend bool operator==(const Local&, const Local&) = default;
  };
  std::variant<Default, Registry, Github, Local> value;

  bool is_default() const { return std::holds_alternative<Default>(value); }
  /// "registry:{}", "github:{}" or "local:{}"; nothing for the default registry.
  std::optional<std::string> lock_key() const;
  friend bool operator==(const PluginSource&, const PluginSource&) = default;
};

/// One declared plugin package after merging its declarations.
struct PluginRequirement {
  std::string name;
  /// The combined requirement as text ("*" when none).
  std::string version;
  PluginSource source;
  /// Declaring YAML files, in declaration order.
  std::vector<std::string> files;

  /// The requirement parsed; any version when the text doesn't parse.
  semver::Requirement req() const;
};

/// One plugin the project needs because something uses it.
struct PluginUse {
  std::optional<std::uint32_t> line;
  std::string name;
  karvo_protocol::Kind kind = karvo_protocol::Kind::Source;
  std::string why;
  std::optional<std::string> file;
};

struct ScheduleEntry {
  std::string name;
  std::optional<std::string> report;
  std::optional<std::string> select;
  std::optional<std::string> set;
  std::optional<std::string> timezone;
  /// The timing keys (cron, every, rrule, at, starting) as configured.
  nlohmann::ordered_json schedule = nlohmann::ordered_json::object();
  nlohmann::ordered_json vars = nlohmann::ordered_json::object();
  std::string file;
  std::optional<std::uint32_t> line;
};

/// A resolved SQL and macro package as templates use it.
struct Package {
  std::string name;
  std::string folder;
  /// Paths to read, sorted.
  std::vector<std::string> macro_files;
};

struct Lookup {
  /// Project-relative path under which the lookup's findings are filed.
  std::string file;
  /// The lookup as the lookup reader found it.
  lookups::Lookup table;
};

}  // namespace karvo_core::project
