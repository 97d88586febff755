/*
 * Converts plugin kinds, ids and executable file names to and from text. Both id and file name
 * parsing split at the first separator, then rely on `parse_kind` and `valid_name` to judge the
 * two halves. Because valid names contain neither "/" nor "-", a surplus separator ends up in the
 * name and is refused there. The functions keep no state.
 */
#include "karvo-protocol/plugin_id.h"

#include <fmt/format.h>


namespace karvo_protocol {
namespace {

constexpr std::string_view kExecutablePrefix = "karvo-";
// Also begins with the prefix above, yet the two file name forms don't overlap, since "plugin" is
// no kind.
constexpr std::string_view kPackagePrefix = "karvo-plugin-";
// Unix executables carry no suffix.
constexpr std::string_view kExecutableSuffix = "";

}  // namespace

std::string_view kind_text(Kind kind) {
  switch (kind) {
    case Kind::Source: return "source";
    case Kind::Format: return "format";
    case Kind::Destination: return "destination";
  }
  // Reached only for a value outside the enumerators. With no default case, compilers can warn
  // when a new kind is missing here.
  return "";
}

std::string_view kind_name(Kind kind) {
  switch (kind) {
    case Kind::Source: return "Source";
    case Kind::Format: return "Format";
    case Kind::Destination: return "Destination";
  }
  return "";
}

std::optional<Kind> parse_kind(std::string_view text) {
  if (text == "source" || text == "sources") return Kind::Source;
  if (text == "format" || text == "formats") return Kind::Format;
  if (text == "destination" || text == "destinations") return Kind::Destination;
  return std::nullopt;
}

bool valid_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    // Compares explicit ranges rather than using `isalnum`, so the result doesn't depend on the
    // locale.
    bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || c == '_';
    if (!ok) return false;
  }
  return true;
}

karvo::Result<PluginId> PluginId::parse(std::string_view text) {
  auto error = [&] {
    return karvo::fail(fmt::format("`{}` isn't `<kind>/<name>` (e.g. `destination/s3`)", text));
  };
  auto slash = text.find('/');
  // Must come before the name is cut out: npos + 1 wraps to 0 and would take the whole text as the
  // name.
  if (slash == std::string_view::npos) return error();
  auto kind = parse_kind(text.substr(0, slash));
  auto name = text.substr(slash + 1);
  if (!kind || !valid_name(name)) return error();
  return PluginId{*kind, std::string(name)};
}

std::string PluginId::text() const { return fmt::format("{}/{}", kind_text(kind), name); }

std::string ids_text(const std::vector<PluginId>& ids) {
  std::string joined;
  for (const auto& id : ids) {
    // An id's text has at least the "/", so after the first id `joined` is never empty and the
    // separator is added exactly between ids.
    if (!joined.empty()) joined += ", ";
    joined += id.text();
  }
  return joined;
}

// The name isn't checked here; one that `valid_name` refuses gives a file name that can't be
// parsed back.
std::string executable_name(Kind kind, std::string_view name) {
  return fmt::format("karvo-{}-{}{}", kind_text(kind), name, kExecutableSuffix);
}

std::string package_executable_name(std::string_view package) {
  return fmt::format("karvo-plugin-{}{}", package, kExecutableSuffix);
}

// For "karvo-formats-csv" the rest is "formats-csv", which splits into the kind Format and the
// name "csv". Building the name again gives the singular "karvo-format-csv".
std::optional<std::pair<Kind, std::string>> parse_executable_name(std::string_view file_name) {
  if (!file_name.starts_with(kExecutablePrefix)) return std::nullopt;
  auto rest = file_name.substr(kExecutablePrefix.size());
  auto dash = rest.find('-');
  if (dash == std::string_view::npos) return std::nullopt;
  auto kind = parse_kind(rest.substr(0, dash));
  auto name = rest.substr(dash + 1);
  if (!kind || !valid_name(name)) return std::nullopt;
  return std::pair{*kind, std::string(name)};
}

std::optional<std::string> parse_package_executable_name(std::string_view file_name) {
  if (!file_name.starts_with(kPackagePrefix)) return std::nullopt;
  auto rest = file_name.substr(kPackagePrefix.size());
  if (!valid_name(rest)) return std::nullopt;
  return std::string(rest);
}

}  // namespace karvo_protocol
