// The `plugin install`, `plugin update` and `plugin remove` commands: install
// a package version by hand (pinning it when the project declares it) or
// delete installed versions. Both report through the Printer and return the
// exit status; a `karvo.lock` that can't be read is never saved over.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "karvo-cli/output/printer.h"
#include "karvo-core/manager/install.h"
#include "karvo-core/project/load.h"

namespace karvo::plugins {

/// The project at `folder` when `<folder>/karvo_project.yml` is a file and loads.
std::optional<karvo_core::project::Project> project_at(const std::filesystem::path& folder);

/// `install` (update off) or `update` (update on) of NAME[@REQUIREMENT]; 0 or 1.
int install(std::string_view argument, const std::filesystem::path& folder, bool update,
            const output::Printer& printer, const karvo_core::manager::InstallSettings& settings,
            karvo_core::plugins::ProbeCache& cache);

/// `remove` of NAME[@VERSION]; 0 or 1.
int remove(std::string_view argument, const std::filesystem::path& folder, const output::Printer& printer,
           const karvo_core::plugins::Environment& environment, karvo_core::plugins::ProbeCache& cache);

}  // namespace karvo::plugins
