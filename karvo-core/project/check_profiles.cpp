// The profile check runs after every report is resolved, so that every
// profile use has been recorded with its first place.
#include <fmt/format.h>

#include "karvo-core/project/loader.h"

namespace karvo_core::project {
namespace {

// Looks in the raw YAML rather than the parsed profiles, so an entry that is present counts as
// defined even if `loaded.sources` has no such name. A missing file, a top level or section that
// isn't a mapping, or an absent section gives false.
bool defined(const profiles::Profiles& loaded, std::string_view section, const std::string& name) {
  const yaml::Mapping* top = loaded.file ? loaded.file->value().as_mapping() : nullptr;
  const yaml::Value* profiles = top == nullptr ? nullptr : yaml::find(*top, section);
  const yaml::Mapping* names = profiles == nullptr ? nullptr : profiles->as_mapping();
  return names != nullptr && yaml::find(*names, name) != nullptr;
}

std::string join_backticked(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += fmt::format("{}`{}`", out.empty() ? "" : ", ", name);
  return out;
}

}  // namespace

void Loader::check_profiles() {
  const profiles::Profiles& loaded = project_.profiles;
  // A project that refers to no profile needs no profiles.yml, so this must come before the test
  // for a missing file.
  if (usage_.sources.empty() && usage_.destinations.empty()) return;
  if (!loaded.file) {
    const std::string message =
        loaded.source_label == "~/.karvo"
            ? fmt::format("the project references profiles, but no profiles.yml was found in the project directory "
                          "or at {}",
                          loaded.path)
            : fmt::format("the project references profiles, but no profiles.yml was found at {} (from {})",
                          loaded.path, loaded.source_label);
    diagnostics_.error("profiles-missing", std::nullopt, std::nullopt, message);
    return;
  }
  const auto report_unknown = [&](const std::map<std::string, Place>& uses, std::string_view word,
                                  std::string_view section) {
    // The map is ordered by name and holds one place for each, so a profile used many times gives
    // one error, in name order.
    for (const auto& [name, place] : uses) {
      // `local` works as a destination without a definition; a source called `local` gets no such
      // exemption.
      if (section == "destinations" && name == "local") continue;
      if (defined(loaded, section, name)) continue;
      diagnostics_.error("unknown-profile", place.file ? std::optional<std::filesystem::path>(*place.file) : std::nullopt,
                         place.line,
                         fmt::format("{} profile `{}` isn't defined under `{}:` in {}", word, name, section, loaded.path));
    }
  };
  report_unknown(usage_.sources, "source", "sources");
  report_unknown(usage_.destinations, "destination", "destinations");
  if (!options_.target) return;
  const std::string& wanted = *options_.target;
  std::vector<std::string> valid;
  std::vector<std::string> lacking;
  for (const auto& [name, place] : usage_.sources) {
    const auto found = loaded.sources.find(name);
    // Names without a parsed source profile stay out of both lists, so an unknown profile isn't
    // also blamed for lacking the target.
    if (found == loaded.sources.end()) continue;
    valid.push_back(name);
    if (found->second.targets.count(wanted) == 0) lacking.push_back(name);
  }
  // Without this return, two empty lists would compare equal below and raise an error that names
  // no profile.
  if (valid.empty()) return;
  // With sources `a` and `b` and target `prod`: if both lack it, one error names both; if only `b`
  // lacks it, `b` gets a warning and the load goes on.
  if (lacking.size() == valid.size()) {
    diagnostics_.error("unknown-target", std::nullopt, std::nullopt,
                       fmt::format("target `{}` isn't defined by any referenced source profile ({})", wanted,
                                   join_backticked(valid)));
    return;
  }
  for (const std::string& name : lacking) {
    diagnostics_.warning("missing-target", std::nullopt, std::nullopt,
                         fmt::format("source profile `{}` has no `{}` target; its reports can't run with --target {}",
                                     name, wanted, wanted));
  }
}

}  // namespace karvo_core::project
