// Connection profiles from profiles.yml: where the file is looked for, how it
// is read into valid profiles (an invalid one is left out, its diagnostics say
// why), and the lookup of one target. Loading never fails; the raw file stays
// available so that existence checks also see invalid profiles.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "karvo-core/diag/diag.h"
#include "karvo-core/yaml/yaml_file.h"

namespace karvo_core::profiles {

enum class Role : std::uint8_t { Source, Destination };

/// "source" or "destination", as messages name the role.
std::string_view role_word(Role role);

struct ProfileTarget {
  /// The plugin name within its kind.
  std::string type;
  /// Every key of the target but `type`, in file order.
  nlohmann::ordered_json options = nlohmann::ordered_json::object();
};

struct Profile {
  /// The default target; always a key of `targets`.
  std::string target;
  std::map<std::string, ProfileTarget> targets;
};

/// What the process environment says, read once by the caller.
struct Environment {
  /// KARVO_PROFILES_DIR; empty counts as unset.
  std::optional<std::string> profiles_dir;
  std::optional<std::filesystem::path> home;
};

struct Location {
  std::filesystem::path dir;
  /// "--profiles-dir", "KARVO_PROFILES_DIR", "the project directory" or "~/.karvo".
  std::string label;
};

/// The first of: the option, the variable, the project folder (when it has
/// profiles.yml), `~/.karvo`. Creates and tests nothing else.
Location locate(const std::optional<std::filesystem::path>& cli_dir,
                const std::optional<std::filesystem::path>& project_dir, const Environment& environment);
/// locate() outside a project, without the label.
std::filesystem::path profiles_dir(const std::optional<std::filesystem::path>& cli_dir,
                                   const Environment& environment);

struct Profiles {
  /// `<dir>/profiles.yml` with `/` separators, set even when there is no such file.
  std::string path;
  /// Absent when there is no file; an empty stand-in when it couldn't be read.
  yaml::SharedYamlFile file;
  std::string source_label;
  std::map<std::string, Profile> sources;
  std::map<std::string, Profile> destinations;

  static Profiles load(const std::filesystem::path& dir, std::string label, diag::Diagnostics& diagnostics);

  /// The named target, or the profile's default; the name found comes back with it.
  std::optional<std::pair<std::string, const ProfileTarget*>> target(
      Role role, const std::string& profile, const std::optional<std::string>& target_name) const;
};

/// One entry of a section; none when it has an error (reported at the lines of `file`).
std::optional<Profile> parse_profile(const yaml::YamlFile& file, Role role, const std::string& name,
                                     const yaml::Value& value, std::optional<std::uint32_t> section_line,
                                     diag::Diagnostics& diagnostics);

/// The destination "local" stands for when profiles.yml defines none by that name.
ProfileTarget builtin_local();

}  // namespace karvo_core::profiles
