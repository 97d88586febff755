// The project's plugin declarations in the shape that locating reads, the
// program serving one of the project's plugins, and the plugin-use check of a
// project: every plugin a report uses must come from a declared package. The
// check only adds diagnostics; it never fails.
#pragma once

#include <string_view>

#include "karvo-base/result.h"
#include "karvo-core/diag/diag.h"
#include "karvo-core/plugins/locate.h"
#include "karvo-core/project/records/project.h"

namespace karvo_core::plugins {

Declared declaration(const project::PluginRequirement& requirement);

/// The program serving `<kind>/<name>` for the project, or why there is none.
karvo::Result<Located, LocateError> find_plugin(const project::Project& project, karvo_protocol::Kind kind,
                                                std::string_view name, const Environment& environment,
                                                ProbeCache& cache);

/// Adds "undeclared-plugin" for each use no declared package provides. Gives
/// up silently when the declarations conflict or a package's plugins can't be
/// told (not installed and not recorded in `karvo.lock`).
void check_uses(const project::Project& project, diag::Diagnostics& diagnostics, const Environment& environment,
                ProbeCache& cache);

}  // namespace karvo_core::plugins
