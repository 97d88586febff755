// Implementation details: plugins are started one after another, each at most
// once, and closed whatever happened; a plugin that can't be found, started or
// asked gets one diagnostic and the check moves on to the next plugin.
#include <fmt/format.h>

#include "karvo-core/options/options.h"
#include "karvo-protocol/host/plugin_process.h"

namespace karvo_core::options {

namespace {

using karvo_protocol::Kind;
using karvo_protocol::host::PluginProcess;
using OptionSets = std::map<std::string, OptionSet>;

constexpr std::string_view kLocal = "local";
constexpr std::string_view kUnchecked = "options-unchecked";
constexpr std::string_view kBadOutputOption = "invalid-output-option";
constexpr std::string_view kBadDestinationOption = "invalid-destination-option";
constexpr std::string_view kNotFound = "plugin-not-found";

// A scalar or a list counts as no options, just as null and `{}` do. The object test is needed
// because `empty()` is false for a scalar such as `5`.
bool has_options(const OptionSet& set) { return set.options.is_object() && !set.options.empty(); }

// Whether the use has a destination picks both the code and the wording: a set profile gives
// `invalid-destination-option` and names the profile, an unset one gives `invalid-output-option`.
// A use records only its file, so the diagnostic carries no line.
void add_invalid(diag::Diagnostics& diagnostics, const Use& use, const std::string& text) {
  if (use.destination) {
    diagnostics.error(kBadDestinationOption, use.file, std::nullopt,
                      fmt::format("{}: destination `{}`: {}", use.label, *use.destination, text));
    return;
  }
  diagnostics.error(kBadOutputOption, use.file, std::nullopt,
                    fmt::format("{}: {}", use.label, text));
}

// The built-in local destination takes no options, so any key is a misspelling.
void check_local(const OptionSets& sets, diag::Diagnostics& diagnostics) {
  for (const auto& [key, set] : sets) {
    if (!has_options(set)) continue;
    const std::string text = fmt::format(
        "the local destination takes no options, but got `{}`; check the key's spelling",
        set.options.begin().key());
    // Each use gets its own error, but only the first key written is named: `{"pth": 1, "mode":
    // 2}` given in two places yields two errors, both about `pth`.
    for (const auto& use : set.uses) add_invalid(diagnostics, use, text);
  }
}

// Adds one diagnostic per plugin, however many sets and uses it has. It's filed at the first use
// of the first set, and sets are ordered by their JSON text, so that needn't be the place that
// comes first in the project.
void report_not_installed(const PluginKey& plugin, const OptionSets& sets,
                          const std::string& message, bool lenient,
                          diag::Diagnostics& diagnostics) {
  // Needs at least one set with at least one use. `collect` guarantees both, because it creates a
  // set and adds its first use in the same step.
  const Use& first = sets.begin()->second.uses.front();
  const auto kind = karvo_protocol::kind_text(plugin.first);
  if (lenient) {
    diagnostics.warning(kUnchecked, first.file, std::nullopt,
                        fmt::format("{}: {} `{}`'s options weren't checked: {}", first.label, kind,
                                    plugin.second, message));
    return;
  }
  diagnostics.error(kNotFound, first.file, std::nullopt,
                    fmt::format("{}: {} `{}` has no plugin to check it against: {}", first.label,
                                kind, plugin.second, message));
}

// One running plugin answers for all its option sets, one request per set. Findings go straight
// into `diagnostics`, and the early returns leave closing the process to `check_plugin`.
void validate_sets(PluginProcess& process, const PluginKey& plugin, const OptionSets& sets,
                   diag::Diagnostics& diagnostics) {
  const auto kind = karvo_protocol::kind_text(plugin.first);
  // A plugin without `validate` is only worth a warning when something went unchecked, so one
  // whose sets are all empty passes silently.
  if (!process.has("validate")) {
    bool any = false;
    for (const auto& [key, set] : sets) any = any || has_options(set);
    if (!any) return;
    diagnostics.warning(
        kUnchecked, std::nullopt, std::nullopt,
        fmt::format("{0} `{1}` {2} predates option checks, so its options weren't checked; run "
                    "`karvo plugin update {0}/{1}`",
                    kind, plugin.second, process.info().version));
    return;
  }
  for (const auto& [key, set] : sets) {
    auto errors = process.validate(set.options);
    // A failed call ends the whole loop, so a broken plugin gives one warning rather than one per
    // set. Errors already added for earlier sets stay; later sets aren't sent.
    if (!errors) {
      diagnostics.warning(kUnchecked, std::nullopt, std::nullopt,
                          fmt::format("{} `{}` failed to check its options: {}", kind,
                                      plugin.second, karvo_protocol::host::text(errors.error())));
      return;
    }
    // Every use repeats every error, since each place has to be corrected on its own: 2 uses and 3
    // errors give 6 diagnostics.
    for (const auto& use : set.uses) {
      for (const auto& text : *errors) add_invalid(diagnostics, use, text);
    }
  }
}

void check_plugin(const project::Project& project, const PluginKey& plugin, const OptionSets& sets,
                  bool lenient, diag::Diagnostics& diagnostics, const plugins::Environment& environment,
                  plugins::ProbeCache& cache) {
  // The built-in destination is handled before any lookup, so no process is started for it. The
  // kind matters too: a format named `local` goes through the lookup like other formats.
  if (plugin.first == Kind::Destination && plugin.second == kLocal) {
    check_local(sets, diagnostics);
    return;
  }
  auto located = plugins::find_plugin(project, plugin.first, plugin.second, environment, cache);
  if (!located) {
    if (const auto* missing = std::get_if<plugins::NotInstalled>(&located.error())) {
      report_not_installed(plugin, sets, missing->message, lenient, diagnostics);
    }
    return;
  }
  // Takes the two texts `start_for` hands to its callback and drops them, so they never become
  // diagnostics.
  auto discard = [](std::string_view, std::string_view) {};
  auto process =
      PluginProcess::start_for(located->executable, located->plugin, discard, project.root, environment.launch);
  if (!process) {
    // A plugin that is found but doesn't start is a warning whatever `lenient` says; that flag
    // only affects plugins that aren't installed.
    diagnostics.warning(kUnchecked, std::nullopt, std::nullopt,
                        fmt::format("can't check the options of {} `{}`: {}",
                                    karvo_protocol::kind_text(plugin.first), plugin.second,
                                    karvo_protocol::host::text(process.error())));
    return;
  }
  validate_sets(*process, plugin, sets, diagnostics);
  // Reached after each of `validate_sets`'s returns, so a started plugin is closed even when its
  // check was cut short. The process is moved from here and can't be used afterwards.
  PluginProcess::close(std::move(*process));
}

}  // namespace

void check(const project::Project& project, const std::optional<std::string>& target, bool lenient,
           diag::Diagnostics& diagnostics, const plugins::Environment& environment, plugins::ProbeCache& cache) {
  // The map has one entry per (kind, name), which is what keeps a plugin from being started twice
  // in one check. Plugins are visited in key order, not in the order the project mentions them,
  // and share one probe cache.
  for (const auto& [plugin, sets] : collect(project, target)) {
    check_plugin(project, plugin, sets, lenient, diagnostics, environment, cache);
  }
}

}  // namespace karvo_core::options
