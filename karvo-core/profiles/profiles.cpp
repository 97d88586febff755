/*
 * Picks the folder of profiles.yml, reads the file into named profiles and looks up the settings
 * for a profile and target. Reading goes from the top-level sections through each profile to its
 * targets, with one diagnostics object passed all the way down. A faulty profile is reported and
 * left out while the others still load. Loading returns a value in every case, so a caller learns
 * of malformed sections and profiles from the diagnostics, not from the result.
 */
#include "karvo-core/profiles/profiles.h"

#include <fmt/format.h>

#include "karvo-core/slash.h"

namespace karvo_core::profiles {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kFileName = "profiles.yml";

// Names come out in the map's sorted order, for example `dev`, `prod`; an empty map gives an empty
// text.
std::string join_backticked(const std::map<std::string, ProfileTarget>& targets) {
  std::string out;
  for (const auto& [name, unused] : targets) {
    if (!out.empty()) out += ", ";
    out += fmt::format("`{}`", name);
  }
  return out;
}

// Every target needs a `type`; false when one lacks it (each is reported).
bool read_targets(const yaml::YamlFile& file, const yaml::Mapping& targets, const std::string& label,
                  std::optional<std::uint32_t> line, Profile& profile, diag::Diagnostics& diagnostics) {
  bool complete = true;
  for (const yaml::Entry& entry : targets) {
    const std::string* name = entry.key.as_string();
    // A key that isn't a string is passed over without a report and doesn't make the profile
    // incomplete.
    if (name == nullptr) continue;
    const yaml::Mapping* settings = entry.value.as_mapping();
    // A target whose value isn't a map is treated as one without a `type` and gets the same
    // message.
    const yaml::Value* type = settings == nullptr ? nullptr : yaml::find(*settings, "type");
    if (type == nullptr || type->as_string() == nullptr) {
      diagnostics.error("invalid-profile", file.path(), file.line_of(*name, line),
                        fmt::format("target `{}` of {} has no `type`", *name, label));
      // Going on after a fault lets one load report all the targets that lack a type.
      complete = false;
      continue;
    }
    // The whole map is converted and `type` then taken out, so it is held once: `type: x` with
    // `path: y` becomes type x and options with just `path`.
    ProfileTarget target{*type->as_string(), yaml::yaml_map_to_json(entry.value)};
    target.options.erase("type");
    profile.targets[*name] = std::move(target);
  }
  return complete;
}

// The section key must be a string, because the message below reads it unchecked; the caller has
// already matched it against the section names. A section with nothing under it is valid and adds
// no profiles.
void read_section(const yaml::YamlFile& file, const yaml::Entry& entry, std::optional<std::uint32_t> line,
                  Role role, std::map<std::string, Profile>& into, diag::Diagnostics& diagnostics) {
  if (entry.value.is_null()) return;
  const yaml::Mapping* profiles = entry.value.as_mapping();
  if (profiles == nullptr) {
    diagnostics.error("invalid-profiles", file.path(), line,
                      fmt::format("`{}` must be a map of profile names", *entry.key.as_string()));
    return;
  }
  for (const yaml::Entry& item : *profiles) {
    const std::string* name = item.key.as_string();
    if (name == nullptr) continue;
    // A profile that fails to parse has been reported by then, so it is simply not added.
    if (auto profile = parse_profile(file, role, *name, item.value, line, diagnostics)) {
      into[*name] = std::move(*profile);
    }
  }
}

}  // namespace

// The first match wins: command line, environment variable, project folder, home folder. The first
// two are taken without looking for a file there. The second half of the result is a label that
// says where the choice came from.
Location locate(const std::optional<fs::path>& cli_dir, const std::optional<fs::path>& project_dir,
                const Environment& environment) {
  if (cli_dir) return {*cli_dir, "--profiles-dir"};
  // A variable that is set but empty counts as unset; otherwise it would select an empty path.
  if (environment.profiles_dir && !environment.profiles_dir->empty()) {
    return {fs::path(*environment.profiles_dir), "KARVO_PROFILES_DIR"};
  }
  std::error_code error;
  // The project folder is chosen only when it really holds the file, so a project without one
  // falls through to the home folder.
  if (project_dir && fs::is_regular_file(*project_dir / kFileName, error)) {
    return {*project_dir, "the project directory"};
  }
  // Without a known home the folder is relative to the current one, though the label stays the
  // same.
  return {environment.home ? *environment.home / ".karvo" : fs::path(".karvo"), "~/.karvo"};
}

// No project folder is passed on, so a profiles.yml in the project never affects this answer.
fs::path profiles_dir(const std::optional<fs::path>& cli_dir, const Environment& environment) {
  return locate(cli_dir, std::nullopt, environment).dir;
}

Profiles Profiles::load(const fs::path& dir, std::string label, diag::Diagnostics& diagnostics) {
  Profiles out;
  const fs::path file_path = dir / kFileName;
  out.path = slash(file_path);
  out.source_label = std::move(label);
  std::error_code error;
  // A missing file isn't an error: the result has its path and label but no profiles, and nothing
  // is reported here.
  if (!fs::is_regular_file(file_path, error)) return out;
  auto file = yaml::YamlFile::load(file_path, out.path, diagnostics);
  if (!file) {
    // A file that is there but can't be loaded leaves an empty document in its place, so `file` is
    // set from here on.
    out.file = std::make_shared<const yaml::YamlFile>(yaml::YamlFile::empty(out.path));
    return out;
  }
  // The document moves to its final owner before anything is read from it, because `top` and the
  // sections below point into it.
  out.file = std::make_shared<const yaml::YamlFile>(std::move(*file));
  const yaml::Value& top = out.file->value();
  if (top.is_null()) return out;
  const yaml::Mapping* sections = top.as_mapping();
  if (sections == nullptr) {
    diagnostics.error("invalid-profiles", out.path, std::nullopt,
                      "profiles.yml must be a map with `sources:` and/or `destinations:`");
    return out;
  }
  for (const yaml::Entry& entry : *sections) {
    const std::string* key = entry.key.as_string();
    // A key that isn't a string is shown as an empty name and so ends up in the unknown section
    // report.
    const std::string shown = key == nullptr ? std::string() : *key;
    const auto line = out.file->line_of(shown);
    if (shown == "sources") {
      read_section(*out.file, entry, line, Role::Source, out.sources, diagnostics);
    } else if (shown == "destinations") {
      read_section(*out.file, entry, line, Role::Destination, out.destinations, diagnostics);
    } else {
      diagnostics.error("invalid-profiles", out.path, line,
                        fmt::format("unknown profiles.yml section `{}`; profiles go under `sources:` or "
                                    "`destinations:`",
                                    shown));
    }
  }
  return out;
}

// Without a target name the profile's own default is used. An unknown profile and an unknown
// target both give none, so the caller can't tell them apart. The pointer leads into this object's
// maps and is valid only while this object and that entry exist.
std::optional<std::pair<std::string, const ProfileTarget*>> Profiles::target(
    Role role, const std::string& profile, const std::optional<std::string>& target_name) const {
  const auto& map = role == Role::Source ? sources : destinations;
  const auto found = map.find(profile);
  if (found == map.end()) return std::nullopt;
  const std::string& name = target_name ? *target_name : found->second.target;
  const auto target = found->second.targets.find(name);
  if (target == found->second.targets.end()) return std::nullopt;
  return std::make_pair(target->first, &target->second);
}

// Gives a profile only when all checks pass; each refusal is reported before none is returned. The
// checks go from shape to content, since each relies on the one before.
std::optional<Profile> parse_profile(const yaml::YamlFile& file, Role role, const std::string& name,
                                     const yaml::Value& value, std::optional<std::uint32_t> section_line,
                                     diag::Diagnostics& diagnostics) {
  const std::string label = fmt::format("{} profile `{}`", role_word(role), name);
  const auto line = file.line_of(name, section_line);
  const auto error = [&](std::optional<std::uint32_t> at, std::string message) {
    diagnostics.error("invalid-profile", file.path(), at, std::move(message));
  };
  const yaml::Mapping* mapping = value.as_mapping();
  if (mapping == nullptr) {
    error(line, fmt::format("{} must be a map with `target` and `targets`", label));
    return std::nullopt;
  }
  const yaml::Value* target = yaml::find(*mapping, "target");
  const yaml::Value* targets = yaml::find(*mapping, "targets");
  if (target == nullptr || target->as_string() == nullptr || targets == nullptr ||
      targets->as_mapping() == nullptr) {
    // The hint is added whenever an `outputs` key is present, whichever of the two required keys
    // is at fault.
    const bool old_layout = yaml::find(*mapping, "outputs") != nullptr;
    error(line, fmt::format("{} needs a `target` and a map of named `targets`{}", label,
                            old_layout ? " (`outputs:` is now `targets:`)" : ""));
    return std::nullopt;
  }
  Profile profile{*target->as_string(), {}};
  // One target without a type refuses the whole profile, even when the default target is fine.
  if (!read_targets(file, *targets->as_mapping(), label, line, profile, diagnostics)) return std::nullopt;
  // This needs the targets read above. With target `prod` and targets `dev` and `test`, the
  // message lists `dev`, `test` as the choices.
  if (profile.targets.count(profile.target) == 0) {
    error(file.line_of("target", line), fmt::format("{} has target `{}`, which isn't one of its targets ({})", label,
                                                    profile.target, join_backticked(profile.targets)));
    return std::nullopt;
  }
  return profile;
}

// A ready target that needs no profiles.yml. Its options are an empty object, not the null that a
// default JSON value would be, so they have the same shape as options read from a map.
ProfileTarget builtin_local() { return ProfileTarget{"local", nlohmann::ordered_json::object()}; }

std::string_view role_word(Role role) {
  switch (role) {
    case Role::Source:
      return "source";
    case Role::Destination:
      return "destination";
  }
  // Both roles return inside the switch; this covers a value outside them, so that the function
  // returns on every path.
  return "source";
}

}  // namespace karvo_core::profiles
