/*
 * Runs the git package sync and the plugin package sync and passes their results on to the user.
 * Installs are printed through a callback while the sync runs; errors come back as a list
 * afterwards and are either printed, with false as the result, or added to the diagnostics for
 * `validate`. None of the functions ends the program or picks an exit status.
 */
#include "karvo-cli/plugins/project_sync.h"

#include <string>
#include <string_view>
#include <vector>

#include "karvo-core/manager/sync.h"
#include "karvo-core/packages/git.h"

namespace karvo::plugins {
namespace {

constexpr std::string_view kInstalledPrefix = "installed ";

void print_errors(const std::vector<std::string>& errors, const output::Printer& printer) {
  for (const std::string& error : errors) printer.error(error);
}

// The callback keeps a reference to the printer, which must therefore outlive it; here it is used
// only during the sync call it is passed to.
karvo_core::manager::OnInstalled installed_line(const output::Printer& printer) {
  return [&printer](std::string_view text) {
    // The verb column already says "Installed", so "installed foo 1.2.0" is printed as "foo
    // 1.2.0". Text without the prefix passes unchanged.
    if (text.starts_with(kInstalledPrefix)) text.remove_prefix(kInstalledPrefix.size());
    printer.line(output::Tone::Blue, "Installed", text);
  };
}

}  // namespace

bool sync_packages(const std::filesystem::path& project_dir, const output::Printer& printer) {
  auto synced = karvo_core::packages::sync(
      project_dir, [&printer](std::string_view text) { printer.line(output::Tone::Blue, "Installed", text); });
  if (synced) return true;
  print_errors(synced.error(), printer);
  return false;
}

bool ensure(const karvo_core::project::Project& project, bool auto_install, bool refresh_unpinned,
            const output::Printer& printer, const karvo_core::manager::InstallSettings& settings,
            karvo_core::plugins::ProbeCache& cache) {
  auto synced = karvo_core::manager::sync(project, auto_install, refresh_unpinned, installed_line(printer), settings, cache);
  if (synced) return true;
  print_errors(synced.error(), printer);
  return false;
}

void check_for_validate(const karvo_core::project::Project& project, bool auto_install,
                        karvo_core::diag::Diagnostics& diagnostics, const output::Printer& printer,
                        const karvo_core::manager::InstallSettings& settings, karvo_core::plugins::ProbeCache& cache) {
  // With an error already found, the sync is skipped altogether, so nothing is installed either.
  if (diagnostics.has_errors()) return;
  auto synced = karvo_core::manager::sync(project, auto_install, false, installed_line(printer), settings, cache);
  if (synced) return;
  for (const std::string& error : synced.error()) {
    // When installing was allowed, a remaining problem is an error; when it wasn't, it is only a
    // warning.
    if (auto_install) {
      diagnostics.error("plugin-install-failed", std::nullopt, std::nullopt, error);
    } else {
      diagnostics.warning("plugin-not-installed", std::nullopt, std::nullopt, error);
    }
  }
}

}  // namespace karvo::plugins
