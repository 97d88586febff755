// The package and plugin syncs that `run`, `compile`, `deps` and `validate`
// do before their work: git packages, then the declared plugin packages.
// Every install and error is reported through the Printer (or, for
// `validate`, as diagnostics); the caller decides the exit status.
#pragma once

#include <filesystem>

#include "karvo-cli/output/printer.h"
#include "karvo-core/diag/diag.h"
#include "karvo-core/manager/install.h"
#include "karvo-core/plugins/probe.h"
#include "karvo-core/project/records/project.h"

namespace karvo::plugins {

/// Installs the project's git packages; prints each install and each error.
bool sync_packages(const std::filesystem::path& project_dir, const output::Printer& printer);

/// Brings the declared plugin packages onto disk; prints each install and each error.
bool ensure(const karvo_core::project::Project& project, bool auto_install, bool refresh_unpinned,
            const output::Printer& printer, const karvo_core::manager::InstallSettings& settings,
            karvo_core::plugins::ProbeCache& cache);

/// The plugin sync of `validate`: its errors become diagnostics; nothing when
/// the list already holds an error.
void check_for_validate(const karvo_core::project::Project& project, bool auto_install,
                        karvo_core::diag::Diagnostics& diagnostics, const output::Printer& printer,
                        const karvo_core::manager::InstallSettings& settings, karvo_core::plugins::ProbeCache& cache);

}  // namespace karvo::plugins
