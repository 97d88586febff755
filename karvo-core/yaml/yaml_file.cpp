/*
 * Turns a file or a text into a checked value tree and finds lines in the saved text. load reads
 * the file and hands the text to parse, which runs read_document, merge_keys and string_keys in
 * that order; the first step to fail adds one error and ends the work without a YamlFile. The line
 * lookups don't use the tree: they scan the text again through find_line.
 */
#include "karvo-core/yaml/yaml_file.h"


#include <fmt/format.h>

#include "karvo-base/read_file.h"
#include "karvo-text/lossy_utf8.h"
#include "karvo-core/yaml/reader.h"

namespace karvo_core::yaml {
namespace {

constexpr std::string_view kLocationMarker = " at line ";

karvo::Result<std::string> read_text(const std::filesystem::path& path) {
  auto text = karvo::read_file(path);
  // Bad UTF-8 counts as a read failure here, so load reports it as "io-error" before parse sees
  // the text.
  if (text && !karvo_text::is_valid_utf8(*text)) return karvo::fail("stream did not contain valid UTF-8");
  return text;
}

// Calls `visit(line_number, line_text)` for each line until it returns true.
template <typename Visit>
std::optional<std::uint32_t> find_line(std::string_view text, Visit visit) {
  std::uint32_t number = 0;
  size_t start = 0;
  // A final newline adds no extra line, and a last line without one still counts: `a\nb\n` and
  // `a\nb` both have two.
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    ++number;
    if (visit(number, line)) return number;
    start = end + 1;
  }
  return std::nullopt;
}

std::string_view trim_start(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  return text;
}

// Compares text and doesn't parse YAML: after indentation and list dashes the line must start with
// the key, bare or quoted, then a colon. A key inside braces, such as c in `b: {c: 2}`, isn't
// found.
bool holds_key(std::string_view line, std::string_view key) {
  line = trim_start(line);
  while (line.substr(0, 2) == "- ") line.remove_prefix(2);
  line = trim_start(line);
  // The length check keeps the closing quote's index in range: for `name` it is 5, so the line
  // needs 6 characters. Both quotes must be the same character.
  if (!line.empty() && (line.front() == '\'' || line.front() == '"') && line.size() >= key.size() + 2 &&
      line.substr(1, key.size()) == key && line[key.size() + 1] == line.front()) {
    line.remove_prefix(key.size() + 2);
  } else if (line.substr(0, key.size()) == key) {
    line.remove_prefix(key.size());
  } else {
    return false;
  }
  line = trim_start(line);
  return !line.empty() && line.front() == ':';
}

}  // namespace

std::optional<YamlFile> YamlFile::load(const std::filesystem::path& path,
                                       const std::filesystem::path& display_path,
                                       diag::Diagnostics& diagnostics) {
  auto text = read_text(path);
  if (!text) {
    diagnostics.error("io-error", display_path, std::nullopt,
                      fmt::format("cannot read file: {}", text.error()));
    return std::nullopt;
  }
  return parse(std::move(*text), display_path, diagnostics);
}

std::optional<YamlFile> YamlFile::parse(std::string text, const std::filesystem::path& display_path,
                                        diag::Diagnostics& diagnostics) {
  auto value = read_document(text);
  if (!value) {
    std::string message = value.error().message;
    // The line number is passed on separately, so the location is cut from the message to avoid
    // giving it twice.
    const size_t marker = message.find(kLocationMarker);
    if (marker != std::string::npos) message.resize(marker);
    diagnostics.error("yaml-syntax", display_path, value.error().line,
                      fmt::format("invalid YAML: {}", message));
    return std::nullopt;
  }
  if (auto error = merge_keys(*value)) {
    // The tree holds no positions, so errors after the read step carry no line.
    diagnostics.error("yaml-syntax", display_path, std::nullopt,
                      fmt::format("invalid YAML merge key (`<<`): {}", *error));
    return std::nullopt;
  }
  if (!string_keys(*value)) {
    diagnostics.error("yaml-syntax", display_path, std::nullopt,
                      "a map key is a list or a map; keys must be names");
    return std::nullopt;
  }
  return YamlFile(display_path, std::move(text), std::move(*value));
}

YamlFile YamlFile::empty(std::filesystem::path display_path) {
  // With no text, both line lookups give none.
  return YamlFile(std::move(display_path), std::string(), Value(Null{}));
}

std::optional<std::uint32_t> YamlFile::line_of(std::string_view key,
                                               std::optional<std::uint32_t> start_line) const {
  const std::uint32_t first = start_line.value_or(1);
  return find_line(text_, [&](std::uint32_t number, std::string_view line) {
    // Lines before `first` are skipped but still counted, so the result is numbered from the top
    // of the file.
    return number >= first && holds_key(line, key);
  });
}

std::optional<std::uint32_t> YamlFile::line_containing(std::string_view needle) const {
  return find_line(text_, [&](std::uint32_t, std::string_view line) {
    return line.find(needle) != std::string_view::npos;
  });
}

}  // namespace karvo_core::yaml
