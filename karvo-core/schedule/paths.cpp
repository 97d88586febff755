// Implementation details: each (Binding, schedule) pair gets its own template
// environment, because the run context and the merged vars differ per
// schedule. The run date is a fixed day: a path that depends on the date
// differs between schedules only through the schedule itself.
#include "karvo-core/render/renderer.h"
#include "karvo-core/schedule/schedule.h"

namespace karvo_core::schedule {
namespace {

constexpr date::year_month_day kCheckDate{date::year{2026}, date::month{1}, date::day{1}};

render::RenderSettings settings_for(const project::Project& project, const project::Report& report,
                                    const project::Binding& binding, const project::ScheduleEntry& entry,
                                    dates::Instant now, const environment::Reader& variables) {
  render::RenderSettings settings;
  settings.environment = variables;
  settings.run.report = report.name;
  settings.run.set = binding.set;
  settings.run.profile = binding.profile.value_or("");
  settings.run.schedule = entry.name;
  settings.run.date = dates::PlainDate(kCheckDate);
  settings.run.now = now;
  settings.run.calendar = dates::Calendar{dates::TimeZone::utc(), project.week_start, project.week_numbering};
  settings.vars = binding.vars;
  for (const auto& [name, value] : entry.vars.items()) settings.vars[name] = value;
  render::use_project(settings, project);
  return settings;
}

}  // namespace

PathRenderer template_path_renderer(dates::Instant now, environment::Reader variables) {
  return [now, variables = std::move(variables)](
             const project::Project& project, const project::Report& report, const project::Binding& binding,
             const project::ScheduleEntry& entry) -> std::optional<std::vector<std::string>> {
    auto renderer = render::Renderer::create(settings_for(project, report, binding, entry, now, variables));
    if (!renderer) return std::nullopt;
    std::vector<std::string> paths;
    for (const project::Destination& destination : binding.output.destinations) {
      if (!destination.path) continue;
      auto text = renderer->render(report.file, *destination.path);
      if (!text) return std::nullopt;
      paths.push_back(std::move(*text));
    }
    return paths;
  };
}

}  // namespace karvo_core::schedule
