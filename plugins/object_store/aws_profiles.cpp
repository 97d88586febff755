// Implementation details: indented lines after a setting continue it (nested
// settings such as `s3 =` blocks) and are skipped; a comment starts at '#' or
// ';' at the line's start, or after white space inside a value.
#include "plugins/object_store/aws_profiles.h"

#include <fmt/format.h>

#include "karvo-base/read_file.h"

namespace karvo_plugin_object_store {
namespace {

// Merges the two shared AWS files into one set of named settings maps. load_aws_profiles works out
// the paths, reads the config file and then the credentials file, and passes both texts to
// parse_aws_file with the same AwsProfiles. The parser goes line by line, and section_for picks
// the map that the following settings are written to. The order of the files matters, since a
// later assignment to the same name replaces the earlier one. A failure in either file returns an
// error in place of the partly filled profiles.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

std::string_view without_comment(std::string_view value) {
  // Starts at 1 so that value[i - 1] exists. The white space test keeps a mark inside a word:
  // `a#b` stays whole, while `a #b` becomes `a`.
  for (std::size_t i = 1; i < value.size(); ++i) {
    if ((value[i] == '#' || value[i] == ';') && is_blank(value[i - 1])) return trim(value.substr(0, i));
  }
  return value;
}

/// The settings map a section header names, or nothing for a section the file's readers skip.
AwsSettings* section_for(std::string_view name, bool credentials_file, AwsProfiles& into) {
  name = trim(name);
  // operator[] creates the map on first sight and finds it again for a repeated header, so
  // duplicate sections merge. The returned pointer stays good while other sections are added, as
  // std::map doesn't move its elements.
  if (credentials_file) return &into.profiles[std::string(name)];
  if (name == "default") return &into.profiles["default"];
  if (name.starts_with("profile ") || name.starts_with("profile\t")) {
    return &into.profiles[std::string(trim(name.substr(8)))];
  }
  if (name.starts_with("sso-session ")) return &into.sso_sessions[std::string(trim(name.substr(12)))];
  return nullptr;
}

karvo::Result<std::string, AwsError> read_optional(const std::string& path, std::string_view what) {
  std::error_code error;
  if (!std::filesystem::exists(path, error)) return std::string();
  auto text = karvo::read_file(path);
  if (!text) return karvo::unexpected(AwsError{fmt::format("can't read the {} `{}`", what, path), {text.error()}});
  return std::move(*text);
}

}  // namespace

std::string aws_config_path(const Environment& env) {
  if (auto path = env_value(env, "AWS_CONFIG_FILE")) return *path;
  return env_value(env, "HOME").value_or("") + "/.aws/config";
}

std::string aws_credentials_path(const Environment& env) {
  if (auto path = env_value(env, "AWS_SHARED_CREDENTIALS_FILE")) return *path;
  return env_value(env, "HOME").value_or("") + "/.aws/credentials";
}

karvo::Result<void, std::string> parse_aws_file(std::string_view text, bool credentials_file, AwsProfiles& into) {
  AwsSettings* section = nullptr;
  bool in_section = false;
  bool after_setting = false;
  std::size_t line_number = 0;
  while (!text.empty()) {
    ++line_number;
    auto end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    // Without the npos case, end + 1 would wrap to 0 for a last line with no newline, and the loop
    // would never finish.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#' || line.front() == ';') continue;
    // Only the untrimmed line shows the indent. After a header after_setting is false, so an
    // indented first setting is still read as a setting.
    if (!raw.empty() && is_blank(raw.front()) && after_setting) continue;
    if (line.front() == '[') {
      if (line.back() != ']') return karvo::unexpected(fmt::format("line {} opens a section it doesn't close", line_number));
      section = section_for(line.substr(1, line.size() - 2), credentials_file, into);
      in_section = true;
      after_setting = false;
      continue;
    }
    // The first '=' splits the line, so `a = b=c` gives the name `a` and the value `b=c`.
    auto equals = line.find('=');
    if (equals == std::string_view::npos || trim(line.substr(0, equals)).empty()) {
      return karvo::unexpected(fmt::format("line {} is neither a [section] nor a `name = value` setting", line_number));
    }
    if (!in_section) return karvo::unexpected(fmt::format("line {} is a setting outside any section", line_number));
    after_setting = true;
    // A null section with in_section set is a section being skipped: its lines are still checked
    // for form, but nothing is stored.
    if (section == nullptr) continue;
    (*section)[std::string(trim(line.substr(0, equals)))] = std::string(without_comment(trim(line.substr(equals + 1))));
  }
  return {};
}

karvo::Result<AwsProfiles, AwsError> load_aws_profiles(const Environment& env) {
  AwsProfiles profiles;
  const struct {
    std::string path;
    bool credentials_file;
    std::string_view what;
  } files[] = {{aws_config_path(env), false, "AWS config file"},
               {aws_credentials_path(env), true, "AWS credentials file"}};
  for (const auto& file : files) {
    auto text = read_optional(file.path, file.what);
    if (!text) return karvo::unexpected(std::move(text.error()));
    if (auto parsed = parse_aws_file(*text, file.credentials_file, profiles); !parsed) {
      return karvo::unexpected(AwsError{fmt::format("the {} `{}` is not valid", file.what, file.path), {parsed.error()}});
    }
  }
  return profiles;
}

std::optional<std::string> aws_setting(const AwsSettings& settings, const std::string& name) {
  auto found = settings.find(name);
  // An empty value still overwrites during the merge, so `region =` in the credentials file hides
  // the config file's region and yields nothing here.
  if (found == settings.end() || found->second.empty()) return std::nullopt;
  return found->second;
}

}  // namespace karvo_plugin_object_store
