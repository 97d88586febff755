// Where each source profile, destination profile and format is first used
// during one load, so the profile and plugin checks can point at that place.
// Entries are only added; the first use that names a file wins.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace karvo_core::project {

struct Place {
  std::optional<std::string> file;
  std::optional<std::uint32_t> line;
};

struct FormatUse {
  /// The label of the first Binding whose output uses the format.
  std::string label;
  std::string file;
};

struct Usage {
  std::map<std::string, Place> sources;
  std::map<std::string, Place> destinations;
  std::map<std::string, FormatUse> formats;

  const Place& source(const std::string& name, std::optional<std::string> file,
                      std::optional<std::uint32_t> line) {
    return note(sources, name, std::move(file), line);
  }
  const Place& destination(const std::string& name, std::optional<std::string> file,
                           std::optional<std::uint32_t> line) {
    return note(destinations, name, std::move(file), line);
  }
  void format(const std::string& name, std::string label, std::string file) {
    formats.try_emplace(name, FormatUse{std::move(label), std::move(file)});
  }

 private:
  static const Place& note(std::map<std::string, Place>& map, const std::string& name,
                           std::optional<std::string> file, std::optional<std::uint32_t> line) {
    Place& place = map[name];
    if (!place.file && file) place = Place{std::move(file), line};
    return place;
  }
};

}  // namespace karvo_core::project
