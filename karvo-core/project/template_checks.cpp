// Implementation details: one pass over the project keeps a cache of file
// texts and the set of files already syntax-checked, so a file shared by many
// Bindings is read and checked once; only the `var()` check repeats, because
// each Binding has its own variables. Per Binding, `ref()` targets and called
// macros are followed transitively, each name at most once.
#include "karvo-core/project/template_checks.h"

#include <algorithm>
#include <array>
#include <deque>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "karvo-base/read_file.h"
#include "karvo-core/preflight/preflight.h"

namespace karvo_core::project {
namespace {

using Line = std::optional<std::uint32_t>;

constexpr std::string_view kProjectFile = "karvo_project.yml";
// Names a package may not share, consulted by clash_reason. The array size is written out, so it
// has to grow with the list; a size larger than the list would leave empty names at the end.
constexpr std::array<std::string_view, 19> kBuiltinNames = {
    "run",      "var",      "ref",      "date",       "lookup",     "target",    "period",
    "env_var",  "columns",  "profile",  "year_of",    "week_of",    "dispatch",  "datetime",
    "month_of", "run_query", "date_range", "quarter_of", "raise_error"};
// Appended to each unknown-run-attribute error, so it has to be kept in step with what the run
// context offers.
constexpr std::string_view kRunContextHint =
    "known: run.report, run.set, run.target, run.profile, run.source_type, run.schedule, run.date (a date: "
    ".prev_month, .month_start, .yyyymmdd, ...), run.now, run.timezone, run.date_format(...)";

/// The first 1-based line of `file_text` that contains all of `needle`.
Line line_containing(std::string_view file_text, std::string_view needle) {
  std::uint32_t number = 0;
  size_t start = 0;
  // The `<=` lets an empty text, or the empty rest after a final newline, be looked at once as a
  // line of its own.
  while (start <= file_text.size()) {
    const size_t end = file_text.find('\n', start);
    std::string_view line = file_text.substr(start, end == std::string_view::npos ? end : end - start);
    // Drops the carriage return of a CRLF ending, so it isn't part of what the needle is compared
    // with.
    if (line.ends_with('\r')) line.remove_suffix(1);
    ++number;
    if (line.find(needle) != std::string_view::npos) return number;
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // A needle that spans a line break also ends here, because the search looks at one line at a
  // time.
  return std::nullopt;
}

// A cheap test for an opening `{{` or `{%`, used to skip plain output texts before the template
// checks run on them.
bool is_template(std::string_view text) {
  return text.find("{{") != std::string_view::npos || text.find("{%") != std::string_view::npos;
}

// A macro's body apart from the rest of its file, so a Binding is checked only against the macros
// it reaches.
struct MacroEntry {
  std::string file;
  std::string body;
  std::uint32_t line = 0;
};

/// What one Binding's walk has to follow and has already followed.
struct BindingWork {
  std::string label;
  // A reference to the Binding's own vars, so the Binding must outlive this object.
  const nlohmann::ordered_json& vars;
  // Both queues may hold the same name many times; the visited sets filter repeats when a name is
  // taken out, not when it is put in.
  std::deque<std::string> refs;
  std::deque<std::string> called;
  std::set<std::string> visited_refs;
  std::set<std::string> visited_macros;
};

// Holds references to the caller's project, variables, environment lookup and diagnostics, so it
// must not outlive them. The caches belong to one object and therefore to one pass.
class TemplateChecker {
 public:
  TemplateChecker(const Project& project, const std::set<std::string>& cli_vars, const render::EnvLookup& environment,
                  diag::Diagnostics& diagnostics)
      : project_(project), cli_vars_(cli_vars), environment_(environment), diagnostics_(diagnostics) {}

  void run() {
    // Has to come first: check_binding looks called macros up in `macros_`, and with an empty map
    // it would follow none of them.
    read_macros();
    for (const Report& report : project_.reports) {
      for (const Binding& binding : report.bindings) check_binding(report, binding);
    }
  }

 private:
  // A failed read is cached as nullopt, so the file isn't tried again for the next Binding. The
  // returned reference stays good while more files are read, because std::map doesn't move its
  // elements on insertion.
  const std::optional<std::string>& text_of(const std::string& path) {
    auto cached = texts_.find(path);
    if (cached == texts_.end()) {
      auto text = karvo::read_file(project_.root / path);
      cached = texts_.emplace(path, text ? std::optional(std::move(*text)) : std::nullopt).first;
    }
    return cached->second;
  }

  void check_text(const std::string& file, std::string_view text, std::uint32_t offset, Line fixed);
  void check_vars(const std::string& file, std::string_view text, std::uint32_t offset, const BindingWork& work);
  void read_macros();
  void check_binding(const Report& report, const Binding& binding);
  void check_sql_file(const std::string& path, BindingWork& work);
  void check_output_text(const Report& report, const std::string& text, const BindingWork& work);

  const Project& project_;
  const std::set<std::string>& cli_vars_;
  const render::EnvLookup& environment_;
  diag::Diagnostics& diagnostics_;
  std::map<std::string, std::optional<std::string>> texts_;
  // Paths whose check_text has already run. The `var()` check must not depend on it, as its
  // outcome differs from one Binding to the next.
  std::set<std::string> checked_;
  std::map<std::string, MacroEntry> macros_;
};

// Does the checks that don't depend on a Binding. `offset` shifts lines counted within `text` to
// lines of the file, and `fixed`, when set, overrides them all.
void TemplateChecker::check_text(const std::string& file, std::string_view text, std::uint32_t offset, Line fixed) {
  const auto at = [&](Line line) -> Line {
    if (fixed) return fixed;
    return line ? Line(*line + offset) : std::nullopt;
  };
  auto syntax = preflight::check_syntax(file, text);
  if (!syntax) {
    diagnostics_.error("jinja-syntax", file, at(syntax.error().line),
                       fmt::format("Jinja syntax error: {}", syntax.error().message));
    // The other two checks work on text that parses, so a syntax error is the only thing reported
    // for it.
    return;
  }
  for (const preflight::Call& call : preflight::calls(text)) {
    // An `env_var` call passes if it has a default or if the environment knows the name; the
    // lookup runs only when there is no default.
    if (call.function != "env_var" || call.has_default || environment_(call.name)) continue;
    diagnostics_.error(
        "unset-env-var", file, at(call.line),
        fmt::format("`env_var('{}')`: environment variable `{}` is not set and no default is given", call.name, call.name));
  }
  for (const preflight::Found& found : preflight::unknown_run_refs(text)) {
    diagnostics_.error("unknown-run-attribute", file, at(found.line),
                       fmt::format("`{}` isn't part of the run context; {}", found.text, kRunContextHint));
  }
}

// Runs once per Binding because the same `var()` may be set in one Set and not in another; the
// label in the message tells them apart. A value from the Binding's vars or from the command line
// is enough, and a call with a default isn't looked up.
void TemplateChecker::check_vars(const std::string& file, std::string_view text, std::uint32_t offset,
                                 const BindingWork& work) {
  for (const preflight::Call& call : preflight::calls(text)) {
    if (call.function != "var" || call.has_default) continue;
    if (work.vars.contains(call.name) || cli_vars_.contains(call.name)) continue;
    diagnostics_.error("unresolved-var", file, call.line + offset,
                       fmt::format("`var('{}')` has no value for {} (checked --var, Set, report, folder and project "
                                   "vars) and no default",
                                   call.name, work.label));
  }
}

// Checks every macro file, even if no report calls its macros, and gathers the definitions.
void TemplateChecker::read_macros() {
  for (const std::string& path : project_.macro_files) {
    const auto& text = text_of(path);
    if (!text) continue;
    check_text(path, *text, 0, std::nullopt);
    // Marks the file as done, so check_sql_file won't repeat the syntax check if it meets the same
    // path.
    checked_.insert(path);
    for (preflight::MacroDef& def : preflight::macro_defs(*text)) {
      // Assignment replaces an earlier macro of the same name, so the last file in `macro_files`
      // wins.
      macros_[def.name] = MacroEntry{path, std::move(def.body), def.line};
    }
  }
}

void TemplateChecker::check_sql_file(const std::string& path, BindingWork& work) {
  const auto& text = text_of(path);
  if (!text) return;
  // Stands before the test on `checked_`, which would otherwise skip it for each Binding after the
  // first that uses the file.
  check_vars(path, *text, 0, work);
  // `insert` reports true only the first time a path is added, which makes this one line both the
  // test and the record.
  if (checked_.insert(path).second) check_text(path, *text, 0, std::nullopt);
  // Only queues the names found; check_binding follows them, so long chains of refs don't turn
  // into deep recursion.
  for (std::string& name : preflight::called_names(*text)) work.called.push_back(std::move(name));
  for (preflight::Found& ref : preflight::refs(*text)) work.refs.push_back(std::move(ref.text));
}

// Checks one text from the report's output settings. Since the text comes as a parsed value
// without a position, its line is found by searching the report file for it.
void TemplateChecker::check_output_text(const Report& report, const std::string& text, const BindingWork& work) {
  const auto& report_text = text_of(report.file);
  const Line line = line_containing(report_text ? std::string_view(*report_text) : std::string_view(), text);
  const std::uint32_t offset = line ? *line - 1 : 0;
  check_text(report.file, text, offset, line);
  check_vars(report.file, text, offset, work);
}

// Collects the strings of an output that may hold templates: destination paths, strings at any
// depth in destination options, and the values bound in the output template.
std::vector<std::string> output_texts(const Output& output) {
  std::vector<std::string> texts;
  for (const Destination& destination : output.destinations) {
    if (destination.path) texts.push_back(*destination.path);
    for (const auto& option : destination.options) {
      for (std::string& text : json_strings(option)) texts.push_back(std::move(text));
    }
  }
  // The loop below reads through `template_`, so an output without one has to return here.
  if (!output.template_) return texts;
  for (const TemplateBinding& binding : output.template_->bindings) {
    if (binding.value) texts.push_back(*binding.value);
  }
  return texts;
}

// Walks everything one Binding uses: its query files, the SQL files they refer to, the macros
// called along the way and finally its output texts. The refs queue is emptied before the macro
// queue because each SQL file visited can add more calls.
void TemplateChecker::check_binding(const Report& report, const Binding& binding) {
  BindingWork work{binding_label(report.name, binding.set), binding.vars, {}, {}, {}, {}};
  for (const QueryEntry& query : binding.queries) check_sql_file(query.file, work);
  while (!work.refs.empty()) {
    const std::string name = std::move(work.refs.front());
    work.refs.pop_front();
    const auto sql = project_.sql_files.find(name);
    // A name that is no SQL file is passed over here without an error. Inserting into
    // `visited_refs` fails the second time, which is what ends the walk through a cycle such as a
    // → b → a.
    if (sql == project_.sql_files.end() || !work.visited_refs.insert(name).second) continue;
    check_sql_file(sql->second, work);
  }
  while (!work.called.empty()) {
    // Taken out before the pop, which destroys the queue's element.
    const std::string name = std::move(work.called.front());
    work.called.pop_front();
    const auto macro = macros_.find(name);
    // Names that the project's macro files don't define are passed over, and macros that call each
    // other stop at the second visit.
    if (macro == macros_.end() || !work.visited_macros.insert(name).second) continue;
    check_vars(macro->second.file, macro->second.body, macro->second.line, work);
    for (std::string& called : preflight::called_names(macro->second.body)) work.called.push_back(std::move(called));
  }
  for (const std::string& text : output_texts(binding.output)) {
    if (is_template(text)) check_output_text(report, text, work);
  }
}

// Reads the macro files afresh, as it works without a TemplateChecker and its cache; files that
// can't be read contribute no names.
std::set<std::string> project_macro_names(const Project& project) {
  std::set<std::string> names;
  for (const std::string& path : project.macro_files) {
    const auto text = karvo::read_file(project.root / path);
    if (!text) continue;
    for (const preflight::MacroDef& def : preflight::macro_defs(*text)) names.insert(def.name);
  }
  return names;
}

// Returns the first reason that fits, so a name that is both a built-in and a macro is described
// as the built-in. The returned views point at string literals and so stay valid.
std::optional<std::string_view> clash_reason(const Project& project, const std::set<std::string>& macros,
                                             const std::string& package) {
  if (std::find(kBuiltinNames.begin(), kBuiltinNames.end(), package) != kBuiltinNames.end()) {
    return "a KARVO function or variable";
  }
  if (macros.contains(package)) return "a macro in macros/";
  if (package == project.name) return "this project";
  return std::nullopt;
}

}  // namespace

// Gathers strings depth first, in the order of the JSON. From an object it takes the values and
// not the keys: `{"a": "x", "b": [1, "y"]}` gives x and y. Numbers, booleans and null give
// nothing.
std::vector<std::string> json_strings(const nlohmann::ordered_json& value) {
  if (value.is_string()) return {value.get<std::string>()};
  std::vector<std::string> out;
  if (!value.is_array() && !value.is_object()) return out;
  for (const auto& item : value) {
    for (std::string& text : json_strings(item)) out.push_back(std::move(text));
  }
  return out;
}

// Builds a checker for this one call, so a later call reads the files again and sees changes on
// disk.
void check_templates(const Project& project, const std::set<std::string>& cli_vars,
                     const render::EnvLookup& environment, diag::Diagnostics& diagnostics) {
  TemplateChecker(project, cli_vars, environment, diagnostics).run();
}

// Makes two independent checks: that no package name hides behind another meaning of the same
// name, and that each namespace searched by `dispatch` exists.
void check_macro_namespaces(const Project& project, diag::Diagnostics& diagnostics) {
  const std::set<std::string> macros = project_macro_names(project);
  for (const Package& package : project.packages) {
    const auto reason = clash_reason(project, macros, package.name);
    if (!reason) continue;
    diagnostics.error("package-name-clash", std::nullopt, std::nullopt,
                      fmt::format("package `{}` has the same name as {}; macros couldn't be called through it",
                                  package.name, *reason));
  }
  // Valid namespaces are the project itself and its packages; the comparison is exact, including
  // case.
  const auto is_namespace = [&](const std::string& name) {
    if (name == project.name) return true;
    return std::any_of(project.packages.begin(), project.packages.end(),
                       [&](const Package& p) { return p.name == name; });
  };
  for (const auto& [macro_namespace, search_order] : project.dispatch) {
    for (const std::string& searched : search_order) {
      // Each unknown name in a search order gets its own error, so a list with two wrong names
      // gives two. They point at the project file without a line.
      if (is_namespace(searched)) continue;
      diagnostics.error("invalid-field", std::string(kProjectFile), std::nullopt,
                        fmt::format("`dispatch` for `{}` searches `{}`, which is neither this project nor an "
                                    "installed package",
                                    macro_namespace, searched));
    }
  }
}

}  // namespace karvo_core::project
