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
  settings.run = render::RunContext{report_.name,
                                    binding_.set,
                                    target_,
                                    binding_.profile.value_or(""),
                                    source_type_,
                                    options_.schedule,
                                    run_date_,
                                    std::chrono::time_point_cast<std::chrono::microseconds>(started_at_),
                                    calendar_};
  settings.vars = base_vars_;
  settings.cli_vars = options_.vars;
  render::use_project(settings, project_);
  if (with_runner && session_) {
    settings.runner = std::make_shared<SessionRunner>(session_, ui_.sql_log(), !report_.managed);
  }
  settings.connections = connections(binding_.profile);
  settings.environment = options_.environment;
  return settings;
}

}  // namespace karvo_core::run
