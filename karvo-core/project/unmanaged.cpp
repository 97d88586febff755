// Lone report `.sql` files: a stem that one file carries and nothing claims
// becomes an unmanaged report with one Binding built from the project and
// folder layers alone. Such a report may only read and create temporary
// tables or views; every other statement is an error.
#include <fmt/format.h>

#include <algorithm>

#include "karvo-base/read_file.h"
#include "karvo-core/project/loader.h"
#include "karvo-core/project/output_blocks.h"
#include "karvo-core/sqlsplit/sqlsplit.h"
#include "karvo-text/summarize.h"

namespace karvo_core::project {
namespace fs = std::filesystem;
namespace {

// Counts the characters kept before the ellipsis, as the shortened `update` statement in the tests
// shows: 60 characters of it, then `…`.
constexpr std::size_t kStatementChars = 60;

// Looks at the first two characters alone, so the caller must strip leading comments first.
// Variants such as `{%-` match too, since they share the two-character opening.
bool starts_with_template_tag(std::string_view text) {
  return text.size() >= 2 &&
         (text.substr(0, 2) == "{{" || text.substr(0, 2) == "{%" || text.substr(0, 2) == "{#");
}

}  // namespace

// Needs the declared reports and the claimed queries to be complete, because both decide which
// stems are left over. The name map is built once, before the loop adds reports: it serves to find
// clashes with reports already in the project.
void Loader::add_unmanaged_reports() {
  std::map<std::string, std::string> report_files;
  // `emplace` keeps the first file when two reports share a name, so a clash message points at the
  // earlier one.
  for (const Report& report : project_.reports) report_files.emplace(report.name, report.file);
  for (const auto& [name, paths] : sql_stems_) {
    // A stem carried by several files makes no report here, since no single path could stand for
    // the name.
    if (paths.size() != 1 || claimed_queries_.count(name) != 0) continue;
    add_unmanaged_report(name, paths.front(), report_files);
  }
}

void Loader::add_unmanaged_report(const std::string& name, const std::string& path,
                                  const std::map<std::string, std::string>& report_files) {
  // Returning here leaves the file with this one error: neither the unmanaged warning nor the
  // statement check runs for it.
  if (const auto clash = report_files.find(name); clash != report_files.end()) {
    diagnostics_.error(
        "duplicate-report-name", path, std::nullopt,
        fmt::format("unmanaged report `{}` has the same name as the report declared in {}; report "
                    "names must be unique project-wide",
                    name, clash->second));
    return;
  }
  Report report;
  report.name = name;
  report.file = path;
  report.folder = folder_segments(fs::path(path).parent_path());
  const auto layers = folder_layers(folders_, report.folder);
  // Layers run from the outer folder to the inner one, so tags keep that order. Outer `[t, u]` and
  // inner `[u, v]` end as `[t, u, v]` after `dedup`.
  for (const FolderCfg* layer : layers)
    report.tags.insert(report.tags.end(), layer->tags.begin(), layer->tags.end());
  dedup(report.tags);
  BindingBase base;
  // Walks from the innermost folder outwards and stops at the first profile, so the nearest folder
  // wins and the project default is used only when no folder sets one.
  for (auto layer = layers.rbegin(); !base.profile && layer != layers.rend(); ++layer) {
    if ((*layer)->profile) base.profile = (*layer)->profile->first;
  }
  if (!base.profile) base.profile = project_.default_profile;
  // Vars go the other way, outermost first, because each later layer overwrites equal keys.
  // Project `{a: 1}` under folder `{a: 2, b: 3}` gives `{a: 2, b: 3}`.
  base.vars = project_.vars;
  for (const FolderCfg* layer : layers) {
    if (layer->vars) lay_over(base.vars, yaml::yaml_map_to_json(*layer->vars));
  }
  std::vector<std::string> errors;
  // Problems in the folder outputs are collected, not thrown, so the report is still built and
  // each problem becomes its own diagnostic against this file.
  base.output = layered_output(layers, errors);
  for (const std::string& error : errors) {
    diagnostics_.error("invalid-field", path, std::nullopt,
                       fmt::format("folder config: {}", error));
  }
  diagnostics_.warning(
      "unmanaged-report", path, std::nullopt,
      fmt::format("`{}` is an unmanaged report (no YAML lists it in `queries:`); unmanaged reports "
                  "are for quick tests \u2014 add a YAML to make it a managed report",
                  name));
  check_unmanaged_statements(name, path);
  // Passed without a file, so the profile is recorded as used while its place stays open for a
  // later use that names one.
  if (base.profile) usage_.source(*base.profile, std::nullopt, std::nullopt);
  QueryEntry query;
  query.query = name;
  query.file = path;
  report.queries.push_back(query);
  report.bindings.push_back(
      finish_binding(name, std::nullopt, base, std::nullopt, report.queries, path, usage_));
  // `front()` needs the binding pushed just above, so this copy must come after it.
  report.base_binding = report.bindings.front();
  // Same nearest-first walk as for the profile, with the project's timezone as the last resort.
  for (auto layer = layers.rbegin(); !report.timezone && layer != layers.rend(); ++layer) {
    report.timezone = (*layer)->timezone;
  }
  if (!report.timezone) report.timezone = project_.timezone;
  project_.reports.push_back(std::move(report));
}

void Loader::check_unmanaged_statements(const std::string& name, const std::string& path) {
  const auto text = karvo::read_file(root_ / path);
  if (!text) return;
  // With a template tag in front, the statements are known only after rendering, so the whole file
  // is skipped. A tag further down doesn't have this effect.
  if (starts_with_template_tag(sqlsplit::strip_leading_comments(*text))) return;
  for (const sqlsplit::Statement& statement : sqlsplit::split(*text)) {
    if (sqlsplit::classify(statement.text) != sqlsplit::StatementKind::Other) continue;
    const std::string_view body = sqlsplit::strip_leading_comments(statement.text);
    // The subtraction works because `body` is the tail of `statement.text`; what remains is the
    // stripped prefix.
    const std::string_view skipped =
        std::string_view(statement.text).substr(0, statement.text.size() - body.size());
    // Moves the reported line from the start of the statement to its first word: a comment holding
    // one line break before `drop table x` adds 1.
    const auto breaks =
        static_cast<std::uint32_t>(std::count(skipped.begin(), skipped.end(), '\n'));
    diagnostics_.error(
        "unmanaged-side-effect", path, static_cast<std::uint32_t>(statement.line) + breaks,
        fmt::format("unmanaged report `{}` may only run SELECT/WITH or CREATE [OR REPLACE] "
                    "TEMP|TEMPORARY TABLE|VIEW, but found `{}`; rewrite the statement, or give the "
                    "report a YAML to declare it",
                    name, karvo_text::summarize(body, kStatementChars)));
  }
}

}  // namespace karvo_core::project
