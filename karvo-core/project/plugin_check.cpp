// Plugin declarations and uses: every `plugins:` entry of every project YAML
// file is read and checked, the declarations of one package merge into one
// requirement (conflicting sources or versions leave it out and set the
// conflict flag), and the profiles and formats in use become plugin uses.
#include <fmt/format.h>

#include <algorithm>

#include "karvo-core/constraints/constraints.h"
#include "karvo-core/formats/formats.h"
#include "karvo-core/project/loader.h"
#include "karvo-core/slash.h"
#include "karvo-protocol/plugin_id.h"

namespace karvo_core::project {
namespace {

constexpr std::string_view kNotAList = "`plugins` must be a list like `- duckdb: \">=1.0\"`";
constexpr std::string_view kBadEntry =
    "each `plugins` entry is a package name, `name: \"<version>\"`, or a map with `name:` and one "
    "of `github:`, "
    "`local:`, `registry:`";

// Absent, not a string and empty all come out as empty text, which lets long_form refuse all three
// with one test.
std::string text_or_empty(const yaml::Value* value) {
  const std::string* text = value == nullptr ? nullptr : value->untagged().as_string();
  return text == nullptr ? std::string() : *text;
}

// The long form `{name, version, github|local|registry}`; the error text of
// the first failure, or the declaration.
karvo::Result<RawDecl> long_form(const yaml::Mapping& map, const std::string& name) {
  if (name.empty()) return karvo::fail("`name` must be a non-empty string");
  // Runs before the sources are looked at, so a misspelt key is named instead of being taken for a
  // missing source. Keys that aren't strings are ignored.
  for (const yaml::Entry& entry : map) {
    const std::string* key = entry.key.untagged().as_string();
    if (key == nullptr || *key == "name" || *key == "version" || *key == "github" ||
        *key == "local" || *key == "registry") {
      continue;
    }
    return karvo::fail(fmt::format(
        "unknown key `{}`; use `name`, `version` and one of `github`, `local`, `registry`", *key));
  }
  RawDecl decl{name, std::nullopt, PluginSource{}};
  // Kept as a YAML value, since both entry forms have their version turned into text and parsed in
  // read_plugin_part.
  if (const yaml::Value* version = yaml::find(map, "version")) decl.version = *version;
  std::vector<std::string_view> sources;
  for (std::string_view key : {"github", "local", "registry"}) {
    // Presence counts here, not content. A `github:` without a value is still the chosen source
    // and is then refused for being empty, instead of falling back to the default source.
    if (yaml::find(map, key) != nullptr) sources.push_back(key);
  }
  if (sources.size() > 1) return karvo::fail("give only one of `github`, `local` and `registry`");
  if (sources.empty()) return decl;
  const std::string_view key = sources.front();
  const std::string text = text_or_empty(yaml::find(map, key));
  if (text.empty()) return karvo::fail(fmt::format("`{}` must be a non-empty string", key));
  if (key == "local") {
    // Tests whether the key was given at all, so a `version:` left empty is refused too.
    if (decl.version) return karvo::fail("a `local` package has no `version`: it's used as it is");
    decl.source.value = PluginSource::Local{text};
  } else if (key == "github") {
    const size_t slash_at = text.find('/');
    // Requires exactly one slash with text on both sides. In `owner/repo` the slash is at 5 of 10
    // characters and passes; `/repo` fails on position 0, `owner/` because nothing follows, and
    // `a/b/c` on the second slash.
    const bool two_parts = slash_at != std::string::npos && slash_at > 0 &&
                           slash_at + 1 < text.size() &&
                           text.find('/', slash_at + 1) == std::string::npos;
    if (!two_parts) return karvo::fail(fmt::format("`github: {}` must be `owner/repo`", text));
    decl.source.value = PluginSource::Github{text};
  } else {
    decl.source.value = PluginSource::Registry{text};
  }
  return decl;
}

}  // namespace

// All parts are read before anything is merged, because declarations of one package may be spread
// over several files and a conflict shows up just when they are seen together. The parts, the
// recorded usage and the loaded profiles must be in place before this is called.
void Loader::check_plugins() {
  std::map<std::string, std::vector<Decl>> decls;
  for (const PluginPart& part : plugin_parts_) read_plugin_part(part, decls);
  merge_plugin_decls(decls);
  collect_plugin_uses();
}

void Loader::plugin_entry(const yaml::YamlFile& file, std::optional<std::uint32_t> line,
                          const std::string& name, const std::string& text) {
  // Prefers the line on which the package name stands and passes the line of the `plugins` list as
  // the fallback.
  diagnostics_.error("invalid-plugin-declaration", file.path(), file.line_of(name, line),
                     fmt::format("plugin package `{}`: {}", name, text));
}

// Collects what each entry declares as raw declarations, then validates the name and the version
// of every one in the same way, whichever form it was written in. A bad declaration is reported
// and skipped without affecting its neighbours.
void Loader::read_plugin_part(const PluginPart& part,
                              std::map<std::string, std::vector<Decl>>& decls) {
  const yaml::YamlFile& file = *part.file;
  for (const yaml::Entry& entry : part.picked) {
    const auto line = file.line_of("plugins");
    std::vector<RawDecl> raw;
    const yaml::Value& value = entry.value;
    // A `plugins:` key with nothing after it declares nothing and isn't an error.
    if (value.is_null()) continue;
    if (const yaml::Sequence* items = value.as_sequence()) {
      for (const yaml::Value& element : *items) read_plugin_element(file, line, element, raw);
    } else if (const yaml::Mapping* map = value.as_mapping()) {
      // A map in place of a list is read as name and version pairs, so `{duckdb: ">=1.0"}` under
      // `plugins` declares one package from the default source.
      for (const yaml::Entry& short_form : *map) {
        const std::string* name = short_form.key.untagged().as_string();
        if (name != nullptr) raw.push_back(RawDecl{*name, short_form.value, PluginSource{}});
      }
    } else {
      diagnostics_.error("invalid-plugin-declaration", file.path(), line, std::string(kNotAList));
      continue;
    }
    for (const RawDecl& decl : raw) {
      const auto name_line = file.line_of(decl.name, line);
      if (!karvo_protocol::valid_name(decl.name)) {
        diagnostics_.error(
            "invalid-plugin-declaration", file.path(), name_line,
            fmt::format("plugin package `{}`: a package name is lowercase letters, digits and `_`",
                        decl.name));
        continue;
      }
      // A missing or null version accepts any. One that scalar_str can't turn into text becomes an
      // empty string, and the requirement parser decides about it.
      std::string version = "*";
      if (decl.version && !decl.version->is_null())
        version = yaml::scalar_str(*decl.version).value_or("");
      auto req = semver::parse_requirement(version);
      if (!req) {
        diagnostics_.error("invalid-version-constraint", file.path(), name_line,
                           fmt::format("plugin package `{}`: invalid version constraint `{}`: {}",
                                       decl.name, version, req.error()));
        continue;
      }
      // Reached just by declarations whose name and version both passed, so merging can rely on a
      // parsed requirement. The version text is kept next to it because conflict messages quote it
      // as written.
      decls[decl.name].push_back(Decl{decl.source, std::move(*req), version, slash(file.path())});
    }
  }
}

// The order of the tests matters. A map with a `name` key must be taken as the long form before
// the one-entry form is tried, or `{name: duckdb}` would declare a package called `name` with
// version `duckdb`. A failure is reported here and adds nothing to `out`.
void Loader::read_plugin_element(const yaml::YamlFile& file, std::optional<std::uint32_t> line,
                                 const yaml::Value& element, std::vector<RawDecl>& out) {
  if (const std::string* text = element.as_string()) {
    out.push_back(RawDecl{*text, std::nullopt, PluginSource{}});
    return;
  }
  const yaml::Mapping* map = element.as_mapping();
  if (map != nullptr && yaml::find(*map, "name") != nullptr) {
    const std::string name = text_or_empty(yaml::find(*map, "name"));
    auto decl = long_form(*map, name);
    if (!decl) {
      plugin_entry(file, line, name, decl.error());
      return;
    }
    out.push_back(std::move(*decl));
    return;
  }
  if (map != nullptr && map->size() == 1) {
    const std::string* name = map->front().key.untagged().as_string();
    if (name != nullptr) out.push_back(RawDecl{*name, map->front().value, PluginSource{}});
    return;
  }
  diagnostics_.error("invalid-plugin-declaration", file.path(), line, std::string(kBadEntry));
}

void Loader::merge_plugin_decls(const std::map<std::string, std::vector<Decl>>& decls) {
  // The map is sorted by name, so requirements and conflict messages come out in package order,
  // not in the order of the files.
  for (const auto& [name, list] : decls) merge_plugin(name, list);
}

// Default-registry declarations never conflict with a source; the first
// non-default source is the package's.
void Loader::merge_plugin(const std::string& name, const std::vector<Decl>& list) {
  // Both pointers refer into `list`. `first_source` stays null when every declaration uses the
  // default source, and the requirement then gets that default.
  const Decl* first_source = nullptr;
  const Decl* conflict = nullptr;
  for (const Decl& decl : list) {
    if (decl.source.is_default()) continue;
    if (first_source == nullptr) {
      first_source = &decl;
    } else if (!(decl.source == first_source->source)) {
      conflict = &decl;
      // One conflict is enough to refuse the package, so later sources aren't compared and a
      // single message results.
      break;
    }
  }
  // Returns before the versions are compared, so a package with conflicting sources gets no
  // messages about its constraints.
  if (conflict != nullptr) {
    diagnostics_.error("conflicting-plugin-sources", conflict->file, std::nullopt,
                       fmt::format("plugin package `{}` is declared with two sources: {} and {}",
                                   name, first_source->source.lock_key().value_or(""),
                                   conflict->source.lock_key().value_or("")));
    project_.plugin_conflict = true;
    return;
  }
  constraints::Requirements reqs;
  // These are references into `list`, not copies, so `reqs` must not outlive it.
  for (const Decl& decl : list) reqs.push_back(std::cref(decl.req));
  if (constraints::compatible(reqs)) {
    PluginRequirement requirement;
    requirement.name = name;
    requirement.source = first_source == nullptr ? PluginSource{} : first_source->source;
    requirement.version = semver::to_string(constraints::combine(reqs));
    for (const Decl& decl : list) {
      // Drops consecutive repeats only: files a, a, b become a, b, while a, b, a would keep all
      // three.
      if (requirement.files.empty() || requirement.files.back() != decl.file)
        requirement.files.push_back(decl.file);
    }
    project_.plugins.push_back(std::move(requirement));
    return;
  }
  project_.plugin_conflict = true;
  // The combined check says that something clashes but not what, so the declarations are compared
  // in pairs to name both sides. Three mutually exclusive constraints give three messages, each
  // placed in the file of the later declaration.
  for (size_t i = 0; i < list.size(); ++i) {
    for (size_t j = i + 1; j < list.size(); ++j) {
      if (constraints::compatible({std::cref(list[i].req), std::cref(list[j].req)})) continue;
      diagnostics_.error(
          "conflicting-plugin-constraints", list[j].file, std::nullopt,
          fmt::format("plugin package `{}` is declared `{}` in {} and `{}` in {}; no version "
                      "satisfies both",
                      name, list[i].version, list[i].file, list[j].version, list[j].file));
    }
  }
}

// Turns recorded usage into the list of plugins needed: sources first, then destinations, then
// formats. Profiles are expanded into the types of all their targets, because it's the target's
// type that names the plugin.
void Loader::collect_plugin_uses() {
  const profiles::Profiles& loaded = project_.profiles;
  std::vector<PluginUse> uses;
  const auto add_profiles = [&](const std::map<std::string, Place>& used,
                                const std::map<std::string, profiles::Profile>& defined,
                                karvo_protocol::Kind kind, std::string_view word,
                                std::string_view section) {
    for (const auto& [name, place] : used) {
      const auto profile = defined.find(name);
      // A name in use that no profile defines has no type to derive a plugin from, so it's left
      // out here.
      if (profile == defined.end()) continue;
      for (const auto& [target_name, target] : profile->second.targets) {
        // A `local` destination doesn't become a plugin use. The test covers destinations alone,
        // so a source of type `local` is still listed.
        if (kind == karvo_protocol::Kind::Destination && target.type == "local") continue;
        // One entry per kind and type, so two profiles of the same type share it and `why` names
        // the first one met. The kind is part of the comparison because a type used as both source
        // and destination needs an entry for each.
        const bool known = std::any_of(uses.begin(), uses.end(), [&](const PluginUse& use) {
          return use.kind == kind && use.name == target.type;
        });
        if (known) continue;
        PluginUse use;
        use.name = target.type;
        use.kind = kind;
        use.why = fmt::format("`type: {}` used by {} profile `{}`", target.type, word, name);
        // Without a loaded profiles file the use has no place to point to. With one, the line is
        // that of the profile name, or of its section if the name isn't found.
        if (loaded.file) {
          use.file = loaded.path;
          use.line = loaded.file->line_of(name, loaded.file->line_of(section));
        }
        uses.push_back(std::move(use));
      }
    }
  };
  add_profiles(usage_.sources, loaded.sources, karvo_protocol::Kind::Source, "source", "sources");
  add_profiles(usage_.destinations, loaded.destinations, karvo_protocol::Kind::Destination,
               "destination", "destinations");
  for (const auto& [format, use] : usage_.formats) {
    PluginUse entry;
    entry.name = format;
    entry.kind = karvo_protocol::Kind::Format;
    entry.file = use.file;
    // The addition explains a csv entry in projects that don't mention csv anywhere, since it can
    // come from the built-in block.
    entry.why = fmt::format("format `{}` is used by {}{}", format, use.label,
                            format == formats::kDefaultFormat ? " (csv is the built-in default output)" : "");
    uses.push_back(std::move(entry));
  }
  project_.plugin_uses = std::move(uses);
}

}  // namespace karvo_core::project
