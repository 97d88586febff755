// One parsed project YAML file: its text, kept for line lookups, and its value
// tree with merge keys applied and every key a string. Loading never fails
// loudly: an unreadable or invalid file becomes one diagnostic and no YamlFile.
// The tree carries no positions; line_of finds a key's line in the text.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "karvo-core/diag/diag.h"
#include "karvo-core/yaml/value.h"

namespace karvo_core::yaml {

class YamlFile {
 public:
  /// Reads `path` as UTF-8; "io-error" when it can't, else as parse() does.
  static std::optional<YamlFile> load(const std::filesystem::path& path,
                                      const std::filesystem::path& display_path,
                                      diag::Diagnostics& diagnostics);
  /// Parses, expands merge keys and normalises keys; one "yaml-syntax" error on failure.
  static std::optional<YamlFile> parse(std::string text, const std::filesystem::path& display_path,
                                       diag::Diagnostics& diagnostics);

  /// First line at or after `start_line` that holds `key` as a mapping key.
  std::optional<std::uint32_t> line_of(std::string_view key,
                                       std::optional<std::uint32_t> start_line = std::nullopt) const;
  /// First line whose text contains `needle`.
  std::optional<std::uint32_t> line_containing(std::string_view needle) const;

  /// An empty stand-in for a file that exists but couldn't be read.
  static YamlFile empty(std::filesystem::path display_path);

  const std::filesystem::path& path() const { return path_; }
  const std::string& text() const { return text_; }
  const Value& value() const { return value_; }

 private:
  YamlFile(std::filesystem::path path, std::string text, Value value)
      : path_(std::move(path)), text_(std::move(text)), value_(std::move(value)) {}

  std::filesystem::path path_;
  std::string text_;
  Value value_;
};

/// The loader shares one file among every record built from it.
using SharedYamlFile = std::shared_ptr<const YamlFile>;

}  // namespace karvo_core::yaml
