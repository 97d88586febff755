// The template settings of one Binding: the run context, the variables, the
// project's macros, packages, queries and lookups, and the two seams into
// the run engine (the source session's runner and the connection views).
#include "karvo-core/render/renderer.h"
#include "karvo-core/run/binding_run.h"
#include "karvo-core/run/connections.h"
#include "karvo-core/run/session_runner.h"

namespace karvo_core::run {

render::RenderSettings BindingRun::render_settings(bool with_runner) const {
  render::RenderSettings settings;
  settings.run = render::RunContext{report.name,
                                    binding.set,
                                    target,
                                    binding.profile.value_or(""),
                                    source_type,
                                    options.schedule,
                                    run_date,
                                    std::chrono::time_point_cast<std::chrono::microseconds>(started_at),
                                    calendar};
  settings.vars = base_vars;
  settings.cli_vars = options.vars;
  render::use_project(settings, project);
  if (with_runner && session) {
    settings.runner = std::make_shared<SessionRunner>(session, ui.sql_log(), !report.managed);
  }
  settings.connections = connections(binding.profile);
  settings.environment = options.environment;
  return settings;
}

}  // namespace karvo_core::run
