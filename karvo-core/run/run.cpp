// The run driver: selection of the Bindings (by schedule, by selector or all
// reports, then by Set) and running them strictly one after another. A
// failure of one Binding is its outcome; only the run-wide checks (target
// folder, schedule, selector) end the run before any Binding.
#include "karvo-core/run/run.h"

#include <utility>

#include <fmt/format.h>

#include "karvo-core/run/binding_run.h"
#include "karvo-core/run/connections.h"
#include "karvo-core/selector/selector.h"
#include "karvo-core/slash.h"
#include "karvo-text/lossy_utf8.h"

namespace karvo_core::run {
namespace {

using Json = nlohmann::ordered_json;

// One Binding to run. The report is only borrowed, so the project must outlive the selection; the
// Binding is a copy, which lets overrides change it without touching the project.
struct Selected {
  const project::Report* report;
  project::Binding binding;
};

/// Replaces names already present in place and appends new ones.
void merge_over(Json& into, const Json& from) {
  // With {a: 1, b: 2} in `into` and {b: 3, c: 4} in `from`, the result is {a: 1, b: 3, c: 4}: b
  // keeps its position and c goes last.
  for (const auto& [key, value] : from.items()) into[key] = value;
}

// The result points into project.schedules and is null when no entry has the name; names must
// match exactly.
const project::ScheduleEntry* find_schedule(const project::Project& project, std::string_view name) {
  for (const auto& schedule : project.schedules) {
    if (schedule.name == name) return &schedule;
  }
  return nullptr;
}

// Walks reports and their Bindings in project order. A declared schedule that no Binding lists
// gives an empty selection, which is not an error: the run then has no outcomes and doesn't count
// as failed.
std::vector<Selected> by_schedule(const project::Project& project, const RunOptions& options,
                                  const std::string& name) {
  std::vector<Selected> selected;
  for (const auto& report : project.reports) {
    for (const auto& binding : report.bindings) {
      if (std::find(binding.schedules.begin(), binding.schedules.end(), name) == binding.schedules.end()) {
        continue;
      }
      Selected pick{&report, binding};
      // This route doesn't go through choose_bindings, so the profile override has to be applied
      // here as well.
      if (options.profile) pick.binding.profile = options.profile;
      selected.push_back(std::move(pick));
    }
  }
  return selected;
}

// Stands in for a report whose Bindings couldn't be chosen. No Binding exists at that point, so
// the vars, time zone and elapsed time keep their empty defaults.
BindingOutcome unchosen(const project::Report& report, std::string error) {
  BindingOutcome outcome;
  outcome.report = report.name;
  outcome.binding = "-";
  outcome.status = Status::Error;
  outcome.error = std::move(error);
  return outcome;
}

/// A Binding of the report's base settings filed under a Set name that the
/// report doesn't declare, with the project's definition of that Set, if any.
project::Binding undeclared_set(const project::Project& project, const project::Report& report,
                                const std::string& name) {
  // Works on a copy, since the base settings belong to the report and are shared by later lookups.
  project::Binding binding = report.base_binding;
  binding.set = name;
  const auto definition = project.sets.find(name);
  if (definition == project.sets.end()) return binding;
  // The Set's definition wins over the report's base settings: its profile replaces theirs when it
  // has one, and its variables override those of the same name.
  if (definition->second.profile) binding.profile = definition->second.profile;
  merge_over(binding.vars, definition->second.vars);
  return binding;
}

// Tries the report's own default, then the project's, then a lone Set. The project's default
// counts only if this report has that Set, because it is shared by reports with different Sets.
// With names {eu, us} and a project default of `apac`, nothing is picked and the caller must ask
// or fail.
std::optional<std::string> default_set(const project::Project& project, const project::Report& report,
                                       const std::vector<std::string>& names) {
  if (report.default_set) return report.default_set;
  if (project.default_set &&
      std::find(names.begin(), names.end(), *project.default_set) != names.end()) {
    return project.default_set;
  }
  if (names.size() == 1) return names.front();
  return std::nullopt;
}

std::vector<project::Binding> one_set(const project::Report& report, const std::string& name) {
  // A name the report doesn't have gives an empty list rather than an error.
  if (const project::Binding* binding = report.binding(name)) return {*binding};
  return {};
}

/// The Bindings that --set, the default Set or, failing both and when the
/// options allow it, the user's answer to Ui::choose_set picks.
karvo::Result<std::vector<project::Binding>> bindings_by_set(const project::Project& project,
                                                             const project::Report& report,
                                                             const RunOptions& options, Ui& ui) {
  // An explicit --set is settled before has_sets is looked at, so it works on reports without Sets
  // too: a name the report lacks becomes a Binding made from its base settings. The word `all` is
  // taken first and is never looked up as a Set name.
  if (options.set) {
    if (*options.set == "all") return report.bindings;
    if (const project::Binding* binding = report.binding(*options.set)) {
      return std::vector<project::Binding>{*binding};
    }
    return std::vector<project::Binding>{undeclared_set(project, report, *options.set)};
  }
  if (!report.has_sets) return report.bindings;
  std::vector<std::string> names;
  for (const auto& binding : report.bindings) names.push_back(binding.set.value_or(""));
  if (auto chosen = default_set(project, report, names)) return one_set(report, *chosen);
  // Without permission to prompt, the choice must fail here: choose_set may wait for an answer
  // that nobody is there to give.
  if (!options.prompt) {
    return karvo::fail(fmt::format(
        "report `{}` has several Sets ({}) and no `default_set`; declare `default_set:` or pass `--set "
        "<name>` or `--set all`",
        report.name, fmt::join(names, ", ")));
  }
  auto answer = ui.choose_set(report.name, names);
  if (!answer) return karvo::unexpected(std::move(answer).error());
  // The two layers differ: a failed Result was handled above, while an empty optional inside a
  // good one is the answer "all Sets".
  if (!*answer) return report.bindings;
  return one_set(report, **answer);
}

/// The run-wide selection; an error ends the run before any Binding.
karvo::Result<std::vector<Selected>> select(const project::Project& project, const RunOptions& options,
                                            Ui& ui, std::vector<BindingOutcome>& outcomes) {
  // A schedule decides the whole selection by itself; selector, --set and default Sets are not
  // consulted once it is given.
  if (options.schedule) {
    if (!find_schedule(project, *options.schedule)) {
      return karvo::fail(unknown_schedule(project, *options.schedule));
    }
    return by_schedule(project, options, *options.schedule);
  }
  std::vector<const project::Report*> reports;
  if (options.selector) {
    auto resolved = selector::resolve(project, *options.selector);
    if (!resolved) return karvo::fail(selector::text(resolved.error()));
    // Matching nothing is an error, so that a mistyped selector doesn't end as a successful run of
    // zero Bindings.
    if (resolved->empty()) return karvo::fail(fmt::format("selector `{}` matches no report", *options.selector));
    reports = std::move(*resolved);
  } else {
    for (const auto& report : project.reports) reports.push_back(&report);
  }
  std::vector<Selected> selected;
  for (const project::Report* report : reports) {
    auto bindings = choose_bindings(project, *report, options, ui);
    // A report whose Set can't be chosen becomes an Error outcome and the remaining reports go on.
    // Its binding_end is sent without a binding_start, so a Ui must accept an end that had no
    // start.
    if (!bindings) {
      outcomes.push_back(unchosen(*report, std::move(bindings).error()));
      ui.binding_end(outcomes.back());
      continue;
    }
    for (auto& binding : *bindings) selected.push_back({report, std::move(binding)});
  }
  return selected;
}

Json or_null(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

/// Plugins are handed paths under the project and target folders inside
/// JSON text, which can't carry bytes that aren't UTF-8: such a path would
/// reach them altered. A dry run or live check hands them none.
std::optional<std::string> unsendable_folder(const project::Project& project, const RunOptions& options) {
  // These two modes return before the check, so an unusual folder name doesn't stop them.
  if (options.dry_run || options.live) return std::nullopt;
  const std::pair<const char*, const std::filesystem::path*> folders[] = {{"project folder", &project.root},
                                                                         {"target path", &project.target_path}};
  for (const auto& [what, path] : folders) {
    if (karvo_text::is_valid_utf8(path->native())) continue;
    return fmt::format("the {} {} isn't valid UTF-8, and plugins are given paths in it as text; rename the folder",
                       what, slash(*path));
  }
  return std::nullopt;
}

}  // namespace

// Defined here because run.h only declares DescribeCache, and make_shared needs the complete type.
std::shared_ptr<DescribeCache> make_describe_cache() { return std::make_shared<DescribeCache>(); }

std::string_view status_text(Status status) {
  // There is no default case, so a compiler can warn when a new Status lacks its text. The return
  // after the switch covers a value outside the enumerators.
  switch (status) {
    case Status::Success:
      return "success";
    case Status::Error:
      return "error";
    case Status::DryRun:
      return "dry_run";
    case Status::Checked:
      return "checked";
  }
  return "error";
}

// True for a run-wide error or at least one Error outcome. DryRun and Checked count as good, and
// so does a run with no outcomes.
bool RunSummary::failed() const {
  if (error) return true;
  return std::any_of(outcomes.begin(), outcomes.end(),
                     [](const BindingOutcome& outcome) { return outcome.status == Status::Error; });
}

// The date is a parameter because the run_date option may be absent; the caller passes the date it
// settled on. The other entries show the options as given, so a missing timezone is null here even
// though the Binding still has a zone.
Json RunOptions::params(dates::PlainDate date) const {
  Json vars_json = Json::object();
  // The map is ordered by name, so the logged variables come out in the same order however the
  // --var pairs were typed.
  for (const auto& [name, value] : vars) vars_json[name] = value;
  Json params = Json::object();
  params["selector"] = or_null(selector);
  params["set"] = or_null(set);
  params["schedule"] = or_null(schedule);
  params["target"] = or_null(target);
  params["profile"] = or_null(profile);
  params["vars"] = std::move(vars_json);
  params["run_date"] = date::format("%Y-%m-%d", date);
  params["timezone"] = or_null(timezone);
  params["output_name"] = or_null(output_name);
  params["output_path"] = or_null(output_path);
  params["dry_run"] = dry_run;
  params["preview"] = preview ? Json(*preview) : Json(nullptr);
  params["accept_schema_change"] = accept_schema_change;
  return params;
}

std::string unknown_schedule(const project::Project& project, std::string_view name) {
  // An empty project gets its own wording, since a list of valid names would have nothing after
  // the colon.
  if (project.schedules.empty()) {
    return fmt::format("no schedule `{}`: this project's schedules.yml declares none", name);
  }
  std::vector<std::string_view> names;
  for (const auto& schedule : project.schedules) names.push_back(schedule.name);
  return fmt::format("no schedule `{}`; valid names: {}", name, fmt::join(names, ", "));
}

karvo::Result<std::vector<project::Binding>> choose_bindings(const project::Project& project,
                                                             const project::Report& report,
                                                             const RunOptions& options, Ui& ui) {
  auto chosen = bindings_by_set(project, report, options, ui);
  if (!chosen) return chosen;
  // Applied after the Sets are resolved, so --profile wins over a profile from the report or from
  // a Set's definition.
  if (options.profile) {
    for (auto& binding : *chosen) binding.profile = options.profile;
  }
  return chosen;
}

// The checks run in a fixed order: folder names, then the target folder, then the selection. The
// selection may prompt the user, so it comes after the failures that would make an answer
// pointless.
RunSummary run(const project::Project& project, const RunOptions& options, Ui& ui) {
  RunSummary summary;
  if (auto error = unsendable_folder(project, options)) {
    summary.error = std::move(*error);
    return summary;
  }
  if (auto ensured = target::ensure(project.target_path); !ensured) {
    summary.error = fmt::format("can't write to the target path {} (from {}): {}", project.target_path.string(),
                                target::source_text(project.target_source), ensured.error());
    return summary;
  }
  auto selected = select(project, options, ui, summary.outcomes);
  if (!selected) {
    summary.outcomes.clear();
    summary.error = std::move(selected).error();
    return summary;
  }
  // Counts only the Bindings about to run. Reports that failed in selection are left out; their
  // outcomes are already in the summary, ahead of those added below.
  ui.plan(selected->size());
  for (const Selected& pick : *selected) {
    ui.binding_start(pick.report->name, pick.binding.set);
    BindingOutcome outcome;
    {
      // The inner block destroys the BindingRun before binding_end is called, so what it owns is
      // released before the end is reported and before the next Binding starts.
      BindingRun binding_run(project, *pick.report, pick.binding, options, ui);
      outcome = binding_run.run();
    }
    ui.binding_end(outcome);
    // The outcome is moved only now, because binding_end still had to read it.
    summary.outcomes.push_back(std::move(outcome));
  }
  return summary;
}

}  // namespace karvo_core::run
