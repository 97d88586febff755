// Plugin kinds, plugin identifiers ("kind/name") and the file names of plugin
// executables. Shared by the whole system: protocol, plugin manager, project
// loader and command line. Parsing never throws; a bad id gives one fixed text.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "karvo-base/result.h"

namespace karvo_protocol {

enum class Kind { Source, Format, Destination };

/// "source", "format", "destination".
std::string_view kind_text(Kind kind);
/// "Source", "Format", "Destination".
std::string_view kind_name(Kind kind);
/// Singular or plural text, exact and case-sensitive.
std::optional<Kind> parse_kind(std::string_view text);

/// A non-empty name of 0-9, "_" and a-z only.
bool valid_name(std::string_view name);

struct PluginId {
  Kind kind = Kind::Source;
  std::string name;

  /// "kind/name"; the kind may be plural, the text form is always singular.
  static karvo::Result<PluginId> parse(std::string_view text);
  /// "destination/s3".
  std::string text() const;

  friend bool operator==(const PluginId&, const PluginId&) = default;
};

/// The ids' texts joined by ", ": "source/postgres, format/csv".
std::string ids_text(const std::vector<PluginId>& ids);

/// "karvo-<kind>-<name>" (plus the platform's executable suffix, none on Unix).
std::string executable_name(Kind kind, std::string_view name);
/// "karvo-plugin-<package>".
std::string package_executable_name(std::string_view package);
std::optional<std::pair<Kind, std::string>> parse_executable_name(std::string_view file_name);
std::optional<std::string> parse_package_executable_name(std::string_view file_name);

}  // namespace karvo_protocol
