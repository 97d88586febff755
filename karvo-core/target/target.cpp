/*
 * Turns the configured target folder into a checked path, creates and marks that folder, and later
 * deletes it. `resolve` takes the first source that is given, rejects blank text and URLs, expands
 * `~`, joins a relative path to the root and cleans it, then compares canonical forms with the
 * project's own folders. `ensure` and `clean_dir` are tied together by the marker file on disk:
 * the first writes it into folders it creates, the second requires it for anything but the default
 * location.
 */
#include "karvo-core/target/target.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "karvo-base/atomic_file.h"
#include "karvo-core/yaml/reader.h"

namespace karvo_core::target {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kMarkerText =
    "KARVO writes its generated files here; `karvo clean` may delete this folder.\n";
// Starts with a verb because `refuse` places it right after the quoted target path; the texts from
// `refusal_reason` follow the same form.
constexpr std::string_view kUrlReason =
    "is a URL; the target path must be a local or mounted path (a Databricks Volume under "
    "/Volumes/..., an NFS/EFS share, a gcsfuse mount). To copy outputs to object storage, deliver "
    "them with a destination";
constexpr std::array<std::string_view, 4> kReservedFolders = {"reports", "macros", "lookups",
                                                              "karvo_deps"};

bool is_url(std::string_view value) {
  const size_t marker = value.find("://");
  if (marker == std::string_view::npos || marker < 2) return false;
  const std::string_view scheme = value.substr(0, marker);
  // The cast matters: `isalpha` is undefined for negative values, which a plain char can hold for
  // bytes above 0x7f.
  if (!std::isalpha(static_cast<unsigned char>(scheme[0])) || static_cast<unsigned char>(scheme[0]) > 0x7f) {
    return false;
  }
  return std::all_of(scheme.begin(), scheme.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte < 0x80 && (std::isalnum(byte) || c == '+' || c == '-' || c == '.');
  });
}

// True for an empty string as well, since `all_of` holds on an empty range; `resolve` relies on
// that to refuse an empty value.
bool is_blank(std::string_view value) {
  return std::all_of(value.begin(), value.end(),
                     [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; });
}

// Only a bare `~` or one followed by a slash or backslash is expanded; `~user/out` stays an
// ordinary relative path.
fs::path expand_home(const std::string& value, const std::optional<fs::path>& home) {
  if (value == "~") return home.value_or(fs::path());
  if (value.size() >= 2 && value[0] == '~' && (value[1] == '/' || value[1] == '\\')) {
    return home.value_or(fs::path()) / value.substr(2);
  }
  return fs::path(value);
}

// True when `prefix`'s components lead `path`'s (equal paths included).
bool starts_with(const fs::path& path, const fs::path& prefix) {
  // Whole components are compared, so `/a/bc` doesn't count as being below `/a/b`, as it would in
  // a plain string comparison.
  auto it = path.begin();
  for (const auto& part : prefix) {
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return true;
}

// Both sides are made canonical first, so a link that leads into a reserved folder is caught. The
// equality test has to come before `starts_with`, which also accepts equal paths and would report
// the root itself as containing the project.
std::optional<std::string> refusal_reason(const fs::path& root, const fs::path& target) {
  const fs::path project = target::canonical(root);
  const fs::path candidate = target::canonical(target);
  if (candidate == project) return "is the project root; generated files can't mix with the project's sources";
  if (starts_with(project, candidate)) {
    return "contains the project; pick a folder outside it, or one inside it such as `target`";
  }
  for (std::string_view name : kReservedFolders) {
    if (starts_with(candidate, project / name)) {
      return fmt::format("is inside `{}/`; generated files there would be read as project files", name);
    }
  }
  return std::nullopt;
}

}  // namespace

std::string_view source_text(Source source) {
  switch (source) {
    case Source::CommandLine:
      return "--target-path";
    case Source::Environment:
      return "KARVO_TARGET_PATH";
    case Source::ProjectFile:
      return "`target_path` in karvo_project.yml";
    case Source::Default:
      return "the default target path";
  }
  return "the default target path";
}

karvo::Result<ResolvedTarget> resolve(const fs::path& root, const std::optional<std::string>& cli_value,
                                      const std::optional<std::string>& project_value,
                                      const Environment& environment) {
  std::optional<std::string> env_value = environment.target_path;
  // An empty environment value falls through to the next source, whereas an empty command line or
  // project value is chosen and then refused as blank.
  if (env_value && env_value->empty()) env_value.reset();
  std::string value;
  Source source = Source::Default;
  if (cli_value) {
    value = *cli_value;
    source = Source::CommandLine;
  } else if (env_value) {
    value = *env_value;
    source = Source::Environment;
  } else if (project_value) {
    value = *project_value;
    source = Source::ProjectFile;
  } else {
    // The default skips the steps below, so a relative root gives a relative target: `rel/proj`
    // becomes `rel/proj/target`.
    return ResolvedTarget{root / "target", Source::Default};
  }
  const auto refuse = [&](std::string_view reason) {
    return karvo::fail(fmt::format("{}: target path `{}` {}", source_text(source), value, reason));
  };
  if (is_blank(value)) return refuse("is empty");
  if (is_url(value)) return refuse(kUrlReason);
  fs::path path = expand_home(value, environment.home);
  if (!path.is_absolute()) path = root / path;
  path = target::clean(path);
  if (auto reason = refusal_reason(root, path)) return refuse(*reason);
  return ResolvedTarget{path, source};
}

// Gives none alike for a missing file, unreadable YAML, a document that isn't a mapping and a
// value that isn't a string; no error is reported from here.
std::optional<std::string> project_value(const fs::path& root) {
  std::ifstream in(root / "karvo_project.yml", std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  auto document = yaml::read_document(buffer.str());
  if (!document) return std::nullopt;
  const yaml::Mapping* mapping = document->untagged().as_mapping();
  if (mapping == nullptr) return std::nullopt;
  const yaml::Value* value = yaml::find(*mapping, "target_path");
  if (value == nullptr || value->untagged().as_string() == nullptr) return std::nullopt;
  return *value->untagged().as_string();
}

fs::path clean(const fs::path& path) {
  fs::path out;
  // Counts the names in `out` that a `..` may still remove. For `a/../../x` the first `..` removes
  // `a`, the second finds a count of 0 and is kept, giving `../x`.
  size_t names = 0;
  for (const auto& part : path) {
    if (part == "." || part.empty()) continue;
    if (part == path.root_name() || part == path.root_directory()) {
      out /= part;
      continue;
    }
    if (part == ".." && names > 0) {
      out = out.parent_path();
      --names;
      continue;
    }
    out /= part;
    if (part != "..") ++names;
  }
  return out;
}

fs::path canonical(const fs::path& path) {
  std::error_code error;
  fs::path absolute = path.empty() ? path : fs::absolute(path, error);
  if (error) absolute = path;
  absolute = target::clean(absolute);
  std::vector<fs::path> set_aside;
  // Walks up until a part of the path exists. With only `/p` present, `/p/not/yet` sets aside
  // `yet`, then `not`, resolves `/p` and appends the names in reverse order.
  fs::path head = absolute;
  for (;;) {
    fs::path resolved = fs::canonical(head, error);
    if (!error) {
      for (auto it = set_aside.rbegin(); it != set_aside.rend(); ++it) resolved /= *it;
      return resolved;
    }
    if (!head.has_parent_path() || !head.has_filename() || head.parent_path() == head) return absolute;
    set_aside.push_back(head.filename());
    head = head.parent_path();
  }
}

std::optional<fs::path> inside(const fs::path& base, const fs::path& path) {
  const fs::path from = target::canonical(base);
  const fs::path to = target::canonical(path);
  if (!starts_with(to, from)) return std::nullopt;
  fs::path relative;
  auto it = to.begin();
  // Can't run past the end of `to`, because `starts_with` has shown that it has at least as many
  // components. Equal paths leave nothing over and give an empty path, not none.
  for (auto skip = from.begin(); skip != from.end(); ++skip) ++it;
  for (; it != to.end(); ++it) relative /= *it;
  return relative;
}

karvo::Result<void> ensure(const fs::path& dir) {
  std::error_code error;
  // Must be read before the folders are created. `symlink_status` doesn't follow links, so a link
  // whose target is missing still counts as existing.
  const bool existed = fs::exists(fs::symlink_status(dir, error));
  fs::create_directories(dir, error);
  if (error) return karvo::fail(error.message());
  if (existed) return {};
  return karvo::write_file_atomically(dir / kMarkerName, kMarkerText);
}

karvo::Result<bool> clean_dir(const fs::path& root, const ResolvedTarget& target) {
  std::error_code error;
  const fs::path& path = target.path;
  if (!fs::exists(fs::status(path, error))) return true;
  // Canonical forms are compared, so another spelling of the default location, or a link to it,
  // still counts as the default.
  const bool is_default = target::canonical(path) == target::canonical(root / "target");
  const bool marked = fs::is_regular_file(fs::symlink_status(path / kMarkerName, error));
  if (!is_default && !marked) {
    return karvo::fail(fmt::format(
        "refusing to delete {} (from {}): KARVO didn't create it (it has no {} file). Check the path, "
        "or delete the folder yourself",
        path.string(), source_text(target.source), kMarkerName));
  }
  fs::remove_all(path, error);
  if (error) return karvo::fail(fmt::format("can't remove {}: {}", path.string(), error.message()));
  return false;
}

}  // namespace karvo_core::target
