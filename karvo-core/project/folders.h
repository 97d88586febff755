// Folder configuration: the `reports:` tree of karvo_project.yml read into
// one FolderCfg per folder node that holds `+` settings, and the helpers that
// connect a report to the layers of its folder (root first). Invalid settings
// are left unset and reported; nothing here stops the load.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "karvo-core/diag/diag.h"
#include "karvo-core/yaml/yaml_file.h"

namespace karvo_core::project {

/// Folder names below reports/, outermost first.
using Segments = std::vector<std::string>;

struct FolderCfg {
  std::optional<yaml::Value> output;
  std::optional<yaml::Value> vars;
  std::optional<std::string> timezone;
  std::vector<std::string> tags;
  /// The source profile name with the line of its `+profile` key.
  std::optional<std::pair<std::string, std::optional<std::uint32_t>>> profile;
};

/// Ordered by segments, the root node (no segments) first.
using FolderConfigs = std::map<Segments, FolderCfg>;

/// The components of a project-relative path after the first, as text.
Segments folder_segments(const std::filesystem::path& path);

/// The configurations stored for each leading part of `segments`, root first.
std::vector<const FolderCfg*> folder_layers(const FolderConfigs& configs, const Segments& segments);

/// The segments joined with "." as messages name a folder.
std::string dotted(const Segments& segments);

}  // namespace karvo_core::project
