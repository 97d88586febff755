// Implementation details: the selection mirrors what `karvo run` would pick
// (schedule, else selector or every report, then the Set filter), but a
// report left with no Binding stays listed when no `--set` was given.

#include "karvo-cli/ls/ls.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <array>

#include "karvo-cli/exit_status.h"
#include "karvo-cli/output/console.h"
#include "karvo-cli/output/text.h"
#include "karvo-core/run/run.h"
#include "karvo-core/secrets/secrets.h"
#include "karvo-core/selector/selector.h"
#include "karvo-text/unicode.h"

namespace karvo::ls {
namespace {

namespace project = karvo_core::project;
namespace manifest = karvo_core::manifest;

// The header, the data rows and both loops in table depend on this count. A row given fewer cells
// still compiles and leaves the rest empty.
constexpr std::size_t kColumns = 4;
using Row = std::array<std::string, kColumns>;

// Does not check that the schedule exists; select does so first. A known schedule that no binding
// uses gives an empty selection, not an error. The selection points into project, which must
// outlive it and stay unchanged.
Selection by_schedule(const project::Project& project, const std::string& name) {
  Selection selection;
  selection.schedules.push_back(name);
  for (const project::Report& report : project.reports) {
    manifest::ReportSelection chosen{&report, {}};
    for (const project::Binding& binding : report.bindings) {
      if (std::ranges::find(binding.schedules, name) != binding.schedules.end()) chosen.bindings.push_back(&binding);
    }
    if (!chosen.bindings.empty()) selection.reports.push_back(std::move(chosen));
  }
  return selection;
}

karvo::Result<std::vector<const project::Report*>> selected_reports(const project::Project& project,
                                                                    const cli::LsArgs& args) {
  // When both are given, select wins and selector is ignored. The terms are joined into one
  // expression, so "a" and "b" are resolved together as "a b".
  const std::vector<std::string>& terms = args.select.empty() ? args.selector : args.select;
  if (terms.empty()) {
    std::vector<const project::Report*> every;
    for (const project::Report& report : project.reports) every.push_back(&report);
    return every;
  }
  const std::string text = fmt::format("{}", fmt::join(terms, " "));
  auto resolved = karvo_core::selector::resolve(project, text);
  if (!resolved) return karvo::fail(karvo_core::selector::text(resolved.error()));
  // Only a selector that matches nothing is an error; with no terms, a project without reports
  // gives an empty list.
  if (resolved->empty()) return karvo::fail(fmt::format("selector `{}` matches no report", text));
  return std::move(*resolved);
}

// "all" also lets through bindings that have no Set. With any other name those fail, because an
// empty optional never equals a string.
bool passes(const project::Binding& binding, const std::optional<std::string>& set) {
  if (!set || *set == "all") return true;
  return binding.set == *set;
}

// A destination with a path is shown as profile:path, so profile "mail" with path "daily" reads
// "mail:daily"; without one the profile stands alone.
std::string destinations_cell(const project::Binding& binding) {
  if (binding.output.destinations.empty()) return "-";
  std::vector<std::string> shown;
  for (const project::Destination& destination : binding.output.destinations) {
    shown.push_back(destination.path ? fmt::format("{}:{}", destination.profile, *destination.path) : destination.profile);
  }
  return fmt::format("{}", fmt::join(shown, ", "));
}

}  // namespace

// A schedule decides alone: select, selector and set are not looked at once it is given. Otherwise
// the reports are chosen first and their bindings then filtered by Set.
karvo::Result<Selection> select(const project::Project& project, const cli::LsArgs& args) {
  if (args.schedule) {
    const auto& schedules = project.schedules;
    const bool known = std::ranges::any_of(schedules, [&](const auto& entry) { return entry.name == *args.schedule; });
    if (!known) return karvo::fail(karvo_core::run::unknown_schedule(project, *args.schedule));
    return by_schedule(project, *args.schedule);
  }
  auto reports = selected_reports(project, args);
  if (!reports) return karvo::unexpected(reports.error());
  Selection selection;
  for (const project::Report* report : *reports) {
    manifest::ReportSelection chosen{report, {}};
    for (const project::Binding& binding : report->bindings) {
      if (passes(binding, args.set)) chosen.bindings.push_back(&binding);
    }
    // This tests whether a Set was given, not which one, so even "all" drops a report that has no
    // bindings.
    if (args.set && chosen.bindings.empty()) continue;
    selection.reports.push_back(std::move(chosen));
  }
  if (args.set && selection.reports.empty()) {
    return karvo::fail(fmt::format("no selected report declares Set `{}`", *args.set));
  }
  return selection;
}

// All rows are collected before any is written, because a column's width depends on its longest
// cell. There is one row per binding, so a report without bindings adds none.
std::string table(const Selection& selection) {
  std::vector<Row> rows{{"REPORT", "SET", "FORMAT", "DESTINATIONS"}};
  for (const manifest::ReportSelection& chosen : selection.reports) {
    for (const project::Binding* binding : chosen.bindings) {
      rows.push_back({chosen.report->name, binding->set.value_or("-"), binding->output.format, destinations_cell(*binding)});
    }
  }
  std::array<std::size_t, kColumns> widths{};
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < kColumns; ++i) {
      // Widths count Unicode scalars, not bytes: "Zürich" is 7 bytes in UTF-8 but takes 6 columns
      // here.
      widths[i] = std::max(widths[i], karvo_text::unicode::count_scalars(row[i]));
    }
  }
  std::string text;
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < kColumns; ++i) {
      if (i > 0) line += "  ";
      line += row[i];
      // The subtraction cannot wrap, since the width is the maximum over these same rows. With
      // "REPORT" as the longest cell, "daily" gets 6 - 5 = 1 space before the separator.
      line.append(widths[i] - karvo_text::unicode::count_scalars(row[i]), ' ');
    }
    // Removes the padding of the last column, so lines do not end in spaces.
    text += output::trim_end(line);
    text += '\n';
  }
  return text;
}

// Prints nothing: the status and both texts are returned, and ls writes them out.
Listing list(const cli::LsArgs& args, const project::Environment& environment) {
  project::LoadOptions options;
  options.profiles_dir = args.profiles_dir;
  options.target_path = args.target_path;
  options.environment = environment;
  const project::LoadResult loaded = project::load(args.project_dir, options);
  if (!loaded.project) {
    Listing failed{exit_status::kFailure, "", ""};
    for (const karvo_core::diag::Diagnostic* diagnostic : loaded.diagnostics.sorted()) {
      failed.err += fmt::format("{}\n", karvo_core::diag::to_text(*diagnostic));
    }
    // Diagnostics are joined first and masked as one text. No project was loaded here, so its
    // mask_secrets setting has not been applied.
    failed.err = karvo_core::secrets::mask(failed.err).str();
    return failed;
  }
  const project::Project& project = *loaded.project;
  // Must come before the mask calls below, or the project's own setting would not govern the
  // selection error and the table.
  karvo_core::secrets::set_enabled(project.mask_secrets);
  auto selection = select(project, args);
  if (!selection) {
    return Listing{exit_status::kFailure, "", karvo_core::secrets::mask(fmt::format("error: {}\n", selection.error())).str()};
  }
  if (args.output == cli::LsOutput::Text) return Listing{0, karvo_core::secrets::mask(table(*selection)).str(), ""};
  // A project can load and still carry diagnostics; they are passed on to the JSON document here,
  // while the text table does not show them.
  const manifest::ReportErrors errors = manifest::report_errors(project, loaded.diagnostics);
  const manifest::Json document = manifest::subset(project, selection->reports, selection->schedules, errors);
  return Listing{0, manifest::render(document), ""};
}

int ls(const cli::LsArgs& args, const project::Environment& environment) {
  const Listing listing = list(args, environment);
  if (!listing.out.empty()) output::print_stdout(listing.out);
  if (!listing.err.empty()) output::print_stderr(listing.err);
  return listing.status;
}

}  // namespace karvo::ls
