// Plugin declarations while a project loads: one RawDecl per `plugins:` entry
// as written, one Decl per accepted entry. Loading-only types; the merged
// result is the Project's PluginRequirement list.
#pragma once

#include <optional>
#include <string>

#include "karvo-core/project/records/records.h"
#include "karvo-core/semver/requirement.h"
#include "karvo-core/yaml/value.h"

namespace karvo_core::project {

/// One entry of a `plugins:` value before its name and version are checked.
struct RawDecl {
  std::string name;
  /// Absent when the entry gives no version.
  std::optional<yaml::Value> version;
  PluginSource source;
};

/// One accepted declaration of a package.
struct Decl {
  PluginSource source;
  semver::Requirement req;
  /// The requirement as written; "*" when none was given.
  std::string version;
  /// Project-relative path of the declaring YAML file.
  std::string file;
};

}  // namespace karvo_core::project
