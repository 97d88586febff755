// Implementation details: the directory rules, `plugin.json` and placing one
// installed version into another plugins directory.
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "karvo-base/atomic_file.h"
#include "karvo-core/plugins/plugins.h"

namespace karvo_core::plugins {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr std::string_view kManifestName = "plugin.json";
// Mode 0755, given to copies only.
constexpr auto kCopyPermissions = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec;

// Shared by plugins_dir and cache_dir, so a non-empty variable makes both the same directory.
std::optional<fs::path> override_dir(const Environment& environment) {
  if (!environment.plugins_dir || environment.plugins_dir->empty()) return std::nullopt;
  return fs::path(*environment.plugins_dir);
}

// The DOM parser keeps the last of two equal keys; a manifest with a key
// twice is refused, so every object's keys are tracked while parsing.
std::optional<Json> parse_without_duplicates(const std::string& text) {
  // One set of keys per open object, the innermost last. In `{"executable": "x", "extra":
  // {"executable": 1}}` the inner key goes into a set of its own, so it doesn't clash with the
  // outer one.
  std::vector<std::set<std::string>> seen;
  bool duplicate = false;
  auto watch = [&](int, Json::parse_event_t event, Json& parsed) {
    if (event == Json::parse_event_t::object_start) seen.emplace_back();
    if (event == Json::parse_event_t::object_end && !seen.empty()) seen.pop_back();
    if (event == Json::parse_event_t::key && !seen.empty() &&
        !seen.back().insert(parsed.get<std::string>()).second) {
      duplicate = true;
    }
    // Returning true keeps the value; a duplicate is only remembered, and the text is refused once
    // parsing ends.
    return true;
  };
  // The last argument turns exceptions off, so malformed text comes back as a discarded value.
  Json parsed = Json::parse(text, watch, false);
  if (parsed.is_discarded() || duplicate) return std::nullopt;
  return parsed;
}

// Only a plain file name: a manifest must not point outside its own folder.
bool plain_file_name(const std::string& name) {
  // The slash test refuses `../../bin/sh`. A NUL is refused as well, since system calls read a
  // path only up to it.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Keeps what follows the last ": ", so a caller that names the path itself doesn't repeat it. A
// message without that separator is returned whole.
std::string system_error_of(const std::string& message) {
  const auto colon = message.rfind(": ");
  return colon == std::string::npos ? message : message.substr(colon + 2);
}

}  // namespace

Environment Environment::from(const environment::Variables& variables,
                              karvo_protocol::host::LaunchSettings launch) {
  // The variable is stored even when empty, and override_dir decides that empty means unset; an
  // empty HOME is dropped right here.
  Environment out{variables.get("KARVO_PLUGINS_DIR"), std::nullopt, std::move(launch)};
  if (auto home = variables.non_empty("HOME")) out.home = fs::path(*home);
  return out;
}

fs::path plugins_dir(const std::optional<fs::path>& project_root, const Environment& environment) {
  if (auto dir = override_dir(environment)) return *dir;
  if (project_root) return *project_root / "karvo_deps" / "plugins";
  return cache_dir(environment);
}

fs::path cache_dir(const Environment& environment) {
  if (auto dir = override_dir(environment)) return *dir;
  return user_folder(environment) / "plugins";
}

fs::path user_folder(const Environment& environment) {
  return environment.home ? *environment.home / ".karvo" : fs::path(".karvo");
}

fs::path version_dir(const fs::path& dir, const std::string& package, const semver::Version& version) {
  return dir / package / semver::to_string(version);
}

// All or nothing: one entry of `provides` that isn't a valid id discards the whole manifest. Other
// keys are ignored, and an empty `provides` list is accepted.
std::optional<Manifest> read_manifest(const fs::path& version_dir) {
  std::ifstream in(version_dir / kManifestName, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  auto json = parse_without_duplicates(text.str());
  if (!json || !json->is_object()) return std::nullopt;
  auto executable = json->find("executable");
  auto provides = json->find("provides");
  if (executable == json->end() || !executable->is_string()) return std::nullopt;
  if (provides == json->end() || !provides->is_array()) return std::nullopt;
  Manifest manifest{executable->get<std::string>(), {}};
  if (!plain_file_name(manifest.executable)) return std::nullopt;
  for (const auto& item : *provides) {
    if (!item.is_string()) return std::nullopt;
    auto id = karvo_protocol::PluginId::parse(item.get<std::string>());
    if (!id) return std::nullopt;
    manifest.provides.push_back(std::move(*id));
  }
  return manifest;
}

// The directory must already exist; it isn't created here.
karvo::Result<void> write_manifest(const fs::path& version_dir, const Manifest& manifest) {
  Json json = Json::object();
  json["executable"] = manifest.executable;
  json["provides"] = Json::array();
  for (const auto& id : manifest.provides) json["provides"].push_back(id.text());
  const fs::path path = version_dir / kManifestName;
  // Bytes that aren't valid UTF-8 are replaced in the output; the default handler would throw on
  // them.
  auto written = karvo::write_file_atomically(path, json.dump(2, ' ', false, Json::error_handler_t::replace));
  if (!written) {
    return karvo::fail(fmt::format("can't write {}: {}", path.string(), system_error_of(written.error())));
  }
  return {};
}

karvo::Result<void> link_or_copy(const fs::path& source, const fs::path& target) {
  std::error_code error;
  const fs::path parent = target.parent_path();
  if (!parent.empty()) fs::create_directories(parent, error);
  if (error) return karvo::fail(fmt::format("can't create {}: {}", parent.string(), error.message()));
  // A hard link can't be created over an existing name. Removing the old one also detaches it from
  // any file it shares, so a later copy doesn't write into another directory's program. A failure
  // here is cleared, because the steps below report their own.
  fs::remove(target, error);
  error.clear();
  fs::create_hard_link(source, target, error);
  if (!error) return {};
  // The link may fail just because the two paths are on different file systems, so its error is
  // dropped and a copy is tried.
  error.clear();
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
  if (error) {
    return karvo::fail(fmt::format("can't copy {} to {}: {}", source.string(), target.string(), error.message()));
  }
  // Reached only after a copy. A hard link shares its mode with the source, so setting it there
  // would change the source too.
  fs::permissions(target, kCopyPermissions, fs::perm_options::replace, error);
  if (error) return karvo::fail(error.message());
  return {};
}

karvo::Result<void> link_version(const fs::path& from, const fs::path& to) {
  // Read first, so that a source without a usable manifest fails before anything is created at the
  // target.
  auto manifest = read_manifest(from);
  if (!manifest) return karvo::fail(fmt::format("{} has no {}", from.string(), kManifestName));
  auto program = link_or_copy(from / manifest->executable, to / manifest->executable);
  if (!program) return program;
  // The manifest goes last: in a new directory it appears only once the program it names is in
  // place.
  return link_or_copy(from / kManifestName, to / kManifestName);
}

}  // namespace karvo_core::plugins
