// Implementation details: schedules are attached in the project's schedule
// order and reports are visited in the project's report order, so every
// Binding lists its schedules the same way on every load.
#include <algorithm>

#include <fmt/format.h>

#include "karvo-core/schedule/schedule.h"
#include "karvo-core/selector/selector.h"

namespace karvo_core::schedule {
namespace {

using project::Binding;
using project::Project;
using project::Report;
using project::ScheduleEntry;

// Picks the reports that the entry points at. `select` wins over `report`; a selector that fails
// to resolve, an unknown report name or an entry with neither gives an empty list, so the schedule
// attaches to nothing and no error is raised here.
std::vector<const Report*> picked_reports(const Project& project, const ScheduleEntry& entry) {
  if (entry.select) {
    auto reports = selector::resolve(project, *entry.select);
    return reports ? std::move(*reports) : std::vector<const Report*>{};
  }
  if (!entry.report) return {};
  for (const Report& report : project.reports) {
    // The address of the project's own element is returned, not a copy, because apply() matches
    // reports by address.
    if (report.name == *entry.report) return {&report};
  }
  return {};
}

bool has_destination_path(const Binding& binding) {
  const auto& destinations = binding.output.destinations;
  return std::any_of(destinations.begin(), destinations.end(), [](const auto& d) { return d.path.has_value(); });
}

// The first match wins for a repeated name; the pointer stays good while project.schedules isn't
// changed.
const ScheduleEntry* find_schedule(const Project& project, const std::string& name) {
  for (const ScheduleEntry& entry : project.schedules) {
    if (entry.name == name) return &entry;
  }
  return nullptr;
}

struct RenderedPaths {
  std::string schedule;
  std::vector<std::string> paths;
};

// Compares every pair of schedules once and warns at most once per pair, naming the first path of
// the earlier schedule that the later one also has. Three schedules that share `a.csv` give three
// warnings: 1-2, 1-3 and 2-3.
void warn_clashes(const Report& report, const Binding& binding, const std::vector<RenderedPaths>& rendered,
                  diag::Diagnostics& diagnostics) {
  const std::string set = binding.set ? fmt::format(", Set `{}`,", *binding.set) : std::string();
  for (size_t i = 0; i < rendered.size(); ++i) {
    for (size_t j = i + 1; j < rendered.size(); ++j) {
      const auto& later = rendered[j].paths;
      const auto clash = std::find_if(rendered[i].paths.begin(), rendered[i].paths.end(), [&](const std::string& p) {
        return std::find(later.begin(), later.end(), p) != later.end();
      });
      if (clash == rendered[i].paths.end()) continue;
      diagnostics.warning("schedule-path-clash", report.file, std::nullopt,
                          fmt::format("schedules `{}` and `{}` both run report `{}`{} and deliver to `{}`; the second "
                                      "overwrites the first \u2014 put a schedule var or `run.schedule` in the path",
                                      rendered[i].schedule, rendered[j].schedule, report.name, set, *clash));
    }
  }
}

}  // namespace

// Appends to the bindings without clearing them, so a second call on the same project would list
// the names twice.
void apply(Project& project) {
  for (const ScheduleEntry& entry : project.schedules) {
    const std::vector<const Report*> picked = picked_reports(project, entry);
    for (Report& report : project.reports) {
      if (std::find(picked.begin(), picked.end(), &report) == picked.end()) continue;
      for (Binding& binding : report.bindings) {
        // Without `set` the schedule goes to all bindings of the report; with one, only to a
        // binding of that Set.
        if (!entry.set || binding.set == entry.set) binding.schedules.push_back(entry.name);
      }
    }
  }
}

// Needs apply() to have filled the bindings' schedules, or there is nothing to compare.
void check_paths(const Project& project, const PathRenderer& render_paths, diag::Diagnostics& diagnostics) {
  for (const Report& report : project.reports) {
    for (const Binding& binding : report.bindings) {
      // A clash takes two schedules and a destination path, so other bindings skip the rendering.
      if (binding.schedules.size() < 2 || !has_destination_path(binding)) continue;
      std::vector<RenderedPaths> rendered;
      for (const std::string& name : binding.schedules) {
        const ScheduleEntry* entry = find_schedule(project, name);
        if (entry == nullptr) continue;
        // A schedule whose paths can't be rendered is left out, silently:
        // the template checks report the broken template itself.
        auto paths = render_paths(project, report, binding, *entry);
        if (paths) rendered.push_back(RenderedPaths{name, std::move(*paths)});
      }
      warn_clashes(report, binding, rendered, diagnostics);
    }
  }
}

}  // namespace karvo_core::schedule
