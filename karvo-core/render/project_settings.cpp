/*
 * Copies what rendering takes from a loaded project into the settings, leaving the run context,
 * variables, runner and connections as they were.
 */
#include "karvo-core/project/records/project.h"
#include "karvo-core/render/renderer.h"

namespace karvo_core::render {

void use_project(RenderSettings& settings, const project::Project& project) {
  settings.root = project.root;
  settings.macros = project.macro_files;
  settings.packages = project.packages;
  settings.project = project.name;
  settings.dispatch = project.dispatch;
  settings.queries = project.sql_files;
  // Unlike the assignments around it, emplace keeps a lookup already set under the same name.
  for (const auto& [name, lookup] : project.lookups) settings.lookups.emplace(name, lookup.table);
  settings.run_query_max_rows = project.run_query_max_rows;
  settings.lookup_inline_max_rows = project.lookup_inline_max_rows;
}

}  // namespace karvo_core::render
