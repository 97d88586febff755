/*
 * Updates the running program where its install method allows that, and otherwise tells the user
 * what to run. update finds the program's file and passes it to update_program, which detects the
 * install method, fetches the releases, lets choose pick a target and gathers the comparison in a
 * Plan. package_manager turns the method into a command to print; when it gives none,
 * update_release_archive replaces the file itself. The bool results mean failure: true stands for
 * an error or for an update still left to the user.
 */
#include "karvo-cli/system/update.h"

#include <fmt/format.h>

#include <optional>
#include <system_error>
#include <variant>
#include <vector>

#include "karvo-cli/system/detect.h"
#include "karvo-cli/system/replace.h"
#include "karvo-core/manager/github.h"
#include "karvo-core/manager/version_order.h"

namespace karvo::system {
namespace {

namespace fs = std::filesystem;
namespace manager = karvo_core::manager;
namespace semver = karvo_core::semver;

using manager::release_repository;

// Has no trailing slash: callers append "/tag/..." or "/latest/download/..." to it.
std::string releases_page(const UpdateSettings& settings) {
  return fmt::format("{}/{}/releases", settings.fetch.github_web, release_repository());
}

void refuse_other_copy(const fs::path& exe, const output::Printer& printer, const UpdateSettings& settings) {
  printer.error(fmt::format(
      "can't update this karvo ({}): it wasn't installed from a KARVO release (a build from source or a copied "
      "program file), so it isn't replaced.\n"
      "  Install a copy that updates, one of:\n"
      "    curl -fsSL {}/latest/download/install.sh | sh\n"
      "    pip install karvo-cli   (or: uv tool install karvo-cli, pipx install karvo-cli)\n"
      "    on Windows, unpack karvo-<version>-windows-x86_64.zip from {}",
      exe.string(), releases_page(settings), releases_page(settings)));
}

// The fallback keeps an unreadable version text from ending the command: it compares as 0.0.0, so
// a published 1.0.0 counts as newer.
semver::Version running_version(const UpdateSettings& settings) {
  auto version = semver::parse_version(settings.running_version);
  return version ? *version : semver::Version{};
}

// Without a version asked for: a stable program stays on stable releases
// unless there is none; a pre-release takes the newest of all.
std::optional<manager::Release> choose(const std::vector<manager::Release>& newest_first,
                                       const semver::Version& running, const std::optional<std::string>& asked) {
  // A named version is matched by its exact text after leading "v"s are dropped, so "v1.2.0" finds
  // 1.2.0 but "1.2" finds nothing. A miss returns none and doesn't fall back to the newest
  // release.
  if (asked) {
    std::string_view wanted = *asked;
    while (wanted.starts_with('v')) wanted.remove_prefix(1);
    for (const manager::Release& release : newest_first) {
      if (semver::to_string(release.version) == wanted) return release;
    }
    return std::nullopt;
  }
  if (newest_first.empty()) return std::nullopt;
  // The first match is the newest because the list is ordered newest first. With 1.1.0-beta.1 and
  // 1.0.1 published, a running 1.0.0 gets 1.0.1, while a running 1.1.0-alpha.1 gets 1.1.0-beta.1.
  if (running.is_prerelease()) return newest_first.front();
  for (const manager::Release& release : newest_first) {
    if (!release.version.is_prerelease()) return release;
  }
  return newest_first.front();
}

// The comparison of the running version with the target, made once in update_program. args is a
// reference, so a Plan mustn't outlive the arguments it was built from.
struct Plan {
  const cli::SystemUpdate& args;
  semver::Version running;
  manager::Release target;
  // same and newer can both be false: running 1.2.0 with 1.1.0 asked for is a downgrade. The
  // functions below test same first, then use newer to choose the wording and whether to go on.
  bool same;
  bool newer;
};

std::string available_line(const Plan& plan, std::string_view label) {
  // The version is repeated as the user typed it, so the suggested command asks for the same
  // release; without one the command ends at "update".
  return fmt::format("{}: {} → {}, run `karvo system update{}`", label, semver::to_string(plan.running),
                     semver::to_string(plan.target.version), plan.args.version ? " " + *plan.args.version : "");
}

// Handles a copy that replaces itself. The tests run from the cheapest outcome to the real change,
// and each returns before replace is reached; true is returned only when replace fails.
bool update_release_archive(const Plan& plan, const fs::path& exe, const output::Printer& printer,
                            const UpdateSettings& settings) {
  const std::string running = semver::to_string(plan.running);
  if (plan.same) {
    printer.plain(up_to_date(plan.running, plan.args.version.has_value()));
    return false;
  }
  // A check returns here in all three cases, before anything is downloaded or written. "Available"
  // is the wording for a named version that isn't newer.
  if (plan.args.check) {
    if (plan.newer) printer.plain(available_line(plan, "Update available"));
    else if (!plan.args.version) printer.plain(fmt::format("karvo {} is the latest version", running));
    else printer.plain(available_line(plan, "Available"));
    return false;
  }
  // Guards against an unasked downgrade: with 1.3.0 running and 1.2.0 the newest published, the
  // program stays as it is. Naming 1.2.0 passes this test and is reported as "Downgraded".
  if (!plan.newer && !plan.args.version) {
    printer.plain(fmt::format("karvo {} is the latest version", running));
    return false;
  }
  auto replaced = replace(exe, plan.target, settings.fetch);
  if (!replaced) {
    printer.error(fmt::format("{}. Your existing karvo ({}) is untouched.", replaced.error(), running));
    return true;
  }
  printer.plain(fmt::format("{} karvo from {} to {}", plan.newer ? "Updated" : "Downgraded", running,
                            semver::to_string(plan.target.version)));
  printer.plain(fmt::format("Release notes: {}/tag/{}", releases_page(settings), plan.target.tag));
  printer.plain("Standalone plugins aren't updated; run `karvo plugin update <plugin>` in a project to update them.");
  return false;
}

// What tell_package_manager prints for one install method: the display name, the full command
// line, and whether the note about bundled plugins follows.
struct PackageManager {
  std::string_view name;
  std::string command;
  bool bundles_plugins;
};

std::optional<PackageManager> package_manager(const InstallMethod& method, const Plan& plan) {
  // Taken from the chosen release and not from the typed text, so "v0.0.1-alpha-12" becomes
  // "0.0.1a12". It is set only when a version was asked for, and picks between the pinned and the
  // upgrade command below.
  const std::optional<std::string> pinned =
      plan.args.version ? std::optional<std::string>(python_package_version(plan.target.version)) : std::nullopt;
  // One overload per install method. std::visit needs a result for each alternative, so a new
  // method in InstallMethod won't compile until it is handled here.
  struct Visitor {
    const Plan& plan;
    const std::optional<std::string>& pinned;
    std::optional<PackageManager> operator()(const Pip& pip) const {
      // Runs pip through the interpreter that detection found, so the command acts on that Python
      // installation and not on whichever pip comes first in the path.
      if (pinned) return PackageManager{"pip", fmt::format("{} -m pip install karvo-cli=={}", pip.python.string(), *pinned), true};
      return PackageManager{"pip", fmt::format("{} -m pip install -U karvo-cli", pip.python.string()), true};
    }
    std::optional<PackageManager> operator()(const Uv&) const {
      // --force lets the tool be installed over the existing copy; the result reads, for example,
      // "uv tool install --force karvo-cli==0.0.1a12".
      if (pinned) return PackageManager{"uv", fmt::format("uv tool install --force karvo-cli=={}", *pinned), true};
      return PackageManager{"uv", "uv tool upgrade karvo-cli", true};
    }
    std::optional<PackageManager> operator()(const Pipx&) const {
      if (pinned) return PackageManager{"pipx", fmt::format("pipx install --force karvo-cli=={}", *pinned), true};
      return PackageManager{"pipx", "pipx upgrade karvo-cli", true};
    }
    std::optional<PackageManager> operator()(const Homebrew&) const {
      if (pinned) {
        // The command is the same as without a version; the remark in brackets is part of the
        // printed text and tells the user that the version asked for can't be selected.
        return PackageManager{"Homebrew", "brew upgrade karvo (Homebrew installs only the formula's current version)",
                              false};
      }
      return PackageManager{"Homebrew", "brew upgrade karvo", false};
    }
    std::optional<PackageManager> operator()(const Scoop&) const {
      // Scoop gets the semantic version as the release spells it, not the Python form in pinned.
      if (pinned) return PackageManager{"Scoop", "scoop install karvo@" + semver::to_string(plan.target.version), false};
      return PackageManager{"Scoop", "scoop update karvo", false};
    }
    // None means there is no command to print, which sends update_program on to
    // update_release_archive.
    std::optional<PackageManager> operator()(const ReleaseArchive&) const { return std::nullopt; }
    // update_program refuses this method before it builds a Plan; the overload is here because the
    // visitor must accept it.
    std::optional<PackageManager> operator()(const Other&) const { return std::nullopt; }
  };
  return std::visit(Visitor{plan, pinned}, method);
}

// The command is only printed: the package manager owns the files. Nothing
// was updated, so the command fails unless it was only asked to check.
bool tell_package_manager(const Plan& plan, const PackageManager& manager, const output::Printer& printer) {
  const std::string running = semver::to_string(plan.running);
  if (plan.same) {
    printer.plain(fmt::format("{} (installed with {})", up_to_date(plan.running, plan.args.version.has_value()),
                              manager.name));
    return false;
  }
  // As with a release archive, a target that isn't newer counts as up to date unless it was named,
  // so no downgrade command is suggested unasked.
  if (!plan.newer && !plan.args.version) {
    printer.plain(fmt::format("karvo {} is the latest version (installed with {})", running, manager.name));
    return false;
  }
  printer.plain(fmt::format("karvo is installed with {}. {}: {} → {}. Update it with:", manager.name,
                            plan.newer ? "Update available" : "Available", running,
                            semver::to_string(plan.target.version)));
  printer.plain("  " + manager.command);
  if (manager.bundles_plugins) {
    printer.plain(
        "Upgrading karvo-cli also updates the plugins bundled with it. If karvo-cli is pinned in a project's or "
        "Databricks job's dependencies, bump the pin there too.");
  }
  return !plan.args.check;
}

}  // namespace

std::string up_to_date(const semver::Version& version, bool pinned) {
  return fmt::format("karvo {} is {}", semver::to_string(version), pinned ? "already installed" : "the latest version");
}

std::string python_package_version(const semver::Version& version) {
  const std::string base = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
  const struct {
    std::string_view word;
    std::string_view mark;
  } kinds[] = {{"alpha", "a"}, {"beta", "b"}, {"rc", "rc"}};
  for (const auto& kind : kinds) {
    if (!version.pre.starts_with(kind.word)) continue;
    // Traced for 0.0.1-alpha-12: pre is "alpha-12", dropping the word leaves "-12", dropping the
    // separator leaves "12", and the result is "0.0.1a12". A bare "rc" leaves nothing and gets a
    // 0, so 1.2.0-rc becomes "1.2.0rc0".
    std::string_view rest = std::string_view(version.pre).substr(kind.word.size());
    while (rest.starts_with('-') || rest.starts_with('.')) rest.remove_prefix(1);
    return fmt::format("{}{}{}", base, kind.mark, rest.empty() ? "0" : rest);
  }
  return base;
}

bool update_program(const cli::SystemUpdate& args, const output::Printer& printer, const UpdateSettings& settings) {
  const InstallMethod method = detect(settings.exe, settings.package_folders);
  // Refused before the releases are fetched, so this answer doesn't depend on the network.
  if (std::holds_alternative<Other>(method)) {
    refuse_other_copy(settings.exe, printer, settings);
    return true;
  }
  const semver::Version running = running_version(settings);
  auto releases = manager::github_releases(release_repository(), settings.fetch);
  if (!releases) {
    printer.error(fmt::format("can't reach GitHub Releases to check for a newer karvo: {}. Nothing was changed.",
                              releases.error()));
    return true;
  }
  const std::optional<manager::Release> target = choose(*releases, running, args.version);
  if (!target) {
    // Without a version asked for, choose returns none only for an empty list; with one, the list
    // may be full but lack that version. Hence the two messages.
    if (!args.version) {
      printer.error(fmt::format("no release of {} found on GitHub Releases", release_repository()));
      return true;
    }
    std::string_view asked = *args.version;
    while (asked.starts_with('v')) asked.remove_prefix(1);
    printer.error(fmt::format("there's no karvo release {}; see {}", asked, releases_page(settings)));
    return true;
  }
  const Plan plan{args, running, *target, target->version == running,
                  manager::version_order(target->version, running) > 0};
  if (const auto manager = package_manager(method, plan)) return tell_package_manager(plan, *manager, printer);
  return update_release_archive(plan, settings.exe, printer, settings);
}

bool update(const cli::SystemUpdate& args, const output::Printer& printer, const steps::ProcessEnvironment& environment) {
  std::error_code error;
  // /proc/self/exe is Linux's link to the running program's file. canonical resolves symbolic
  // links, so a later swap renames onto the real file and not onto a link to it; it fails if that
  // file has since been deleted.
  const fs::path exe = fs::canonical("/proc/self/exe", error);
  if (error) {
    printer.error(fmt::format("can't find the running karvo: {}", error.message()));
    return true;
  }
  return update_program(args, printer, UpdateSettings{exe, KARVO_VERSION_TEXT, environment.package_folders,
                                                      environment.fetch});
}

}  // namespace karvo::system
