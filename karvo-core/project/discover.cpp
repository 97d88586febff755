// The project walk and the sorting of its files: YAML files into plugin
// parts, report files, Set files and schedule files; `.sql` files under
// reports/ indexed by stem. Unreadable entries are left out quietly; the YAML
// reader reports unreadable YAML files itself.
#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "karvo-core/project/loader.h"
#include "karvo-core/slash.h"
#include "karvo-text/lossy_utf8.h"

namespace karvo_core::project {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kNotRecognised = "not recognised as report, Set, plugin or schedule config; ignored";

// Compares the whole first component and needs at least one more: `reports/a.sql` is under
// `reports`, but `reports` itself and `reportsold/a.sql` are not.
bool is_under(const fs::path& rel, std::string_view folder) {
  auto it = rel.begin();
  if (it == rel.end() || it->native() != folder) return false;
  return ++it != rel.end();
}

std::string extension_of(const fs::path& rel) {
  const std::string ext = rel.extension().native();
  return ext.empty() ? std::string() : ext.substr(1);
}

// Each item must be a mapping with at least one of the three keys; a single other item
// disqualifies the list. Empty lists are turned away first because `all_of` is true for an empty
// range.
bool is_schedule_list(const yaml::Sequence& items) {
  if (items.empty()) return false;
  return std::all_of(items.begin(), items.end(), [](const yaml::Value& item) {
    const yaml::Mapping* fields = item.as_mapping();
    return fields != nullptr && (yaml::find(*fields, "name") || yaml::find(*fields, "select") ||
                                 yaml::find(*fields, "report"));
  });
}

// Null values are allowed but prove nothing: `weekly:` alone is not a Set file, while `monthly:
// {vars: {m: 1}}` beside `weekly:` is. A value that is neither null nor a mapping, or a field
// other than `profile` and `vars`, rejects the whole file.
bool is_set_file(const yaml::Mapping& remainder) {
  bool any_mapping = false;
  for (const yaml::Entry& entry : remainder) {
    const yaml::Value& value = entry.value.untagged();
    if (value.is_null()) continue;
    const yaml::Mapping* fields = value.as_mapping();
    if (fields == nullptr) return false;
    any_mapping = true;
    for (const yaml::Entry& field : *fields) {
      const std::string* key = field.key.as_string();
      if (key == nullptr || (*key != "profile" && *key != "vars")) return false;
    }
  }
  return any_mapping;
}

}  // namespace

// Keeps the order of the mapping, not that of `keys`, and passes over keys that aren't strings.
yaml::Mapping pick(const yaml::Mapping& mapping, const std::vector<std::string_view>& keys) {
  yaml::Mapping out;
  for (const yaml::Entry& entry : mapping) {
    const std::string* key = entry.key.untagged().as_string();
    if (key != nullptr && std::find(keys.begin(), keys.end(), *key) != keys.end()) out.push_back(entry);
  }
  return out;
}

// Accepts both ways of writing a query entry, a bare string or a mapping with a string under
// `query`. Other shapes give nullopt, which claim_queries() skips.
std::optional<std::string> entry_name(const yaml::Value& entry) {
  if (const std::string* text = entry.as_string()) return *text;
  const yaml::Mapping* fields = entry.as_mapping();
  const yaml::Value* query = fields == nullptr ? nullptr : yaml::find(*fields, "query");
  if (query == nullptr || query->untagged().as_string() == nullptr) return std::nullopt;
  return *query->untagged().as_string();
}

namespace {

// One folder's entries, sorted by name, and how far the walk has got.
struct Level {
  std::filesystem::path rel;
  std::vector<fs::directory_entry> entries;
  size_t next = 0;
};

// A folder that can't be opened gives an empty level, and an error midway keeps the entries read
// so far. The sort is needed because directory iteration has no specified order, and the order of
// file lists and diagnostics follows from the walk.
Level open_level(const fs::path& root, const fs::path& rel) {
  Level level{rel, {}, 0};
  std::error_code error;
  for (fs::directory_iterator it(root / rel, error), stop; !error && it != stop; it.increment(error)) {
    level.entries.push_back(*it);
  }
  std::sort(level.entries.begin(), level.entries.end(), [](const fs::directory_entry& a, const fs::directory_entry& b) {
    return a.path().filename().native() < b.path().filename().native();
  });
  return level;
}

}  // namespace

bool Loader::skipped(const fs::path& rel, bool in_root) const {
  const std::string name = karvo_text::lossy_utf8(rel.filename().native());
  if (!name.empty() && name.front() == '.') return true;
  // The configured target folder is matched by its full relative path, at any depth. The three
  // fixed names below count only directly in the root, so `reports/logs` is still walked.
  if (target_rel_ && !target_rel_->empty() && rel == *target_rel_) return true;
  return in_root && (name == "logs" || name == "karvo_deps" || name == "target");
}

// Depth first, siblings in byte order of their names, a folder before its
// contents; links are never followed into folders.
void Loader::discover() {
  std::vector<Level> stack;
  stack.push_back(open_level(root_, fs::path()));
  while (!stack.empty()) {
    Level& level = stack.back();
    if (level.next == level.entries.size()) {
      stack.pop_back();
      continue;
    }
    // Advance `next` before anything is pushed: open_level's result goes onto the same vector,
    // which may reallocate and leave `level` dangling. Nothing may read `level` after that push.
    const fs::directory_entry& entry = level.entries[level.next++];
    const fs::path rel = level.rel / entry.path().filename();
    if (skipped(rel, level.rel.empty())) continue;
    std::error_code error;
    // symlink_status describes the link itself, so a link to a folder doesn't pass the directory
    // test below and can't lead the walk into a cycle.
    const fs::file_status status = entry.symlink_status(error);
    if (error) continue;
    if (fs::is_directory(status)) {
      if (is_under(rel, "reports")) discovered_.report_folders.push_back(folder_segments(rel));
      stack.push_back(open_level(root_, rel));
      continue;
    }
    // Only links to folders are dropped. Links to files and dangling links go on to discover_file,
    // so a dangling `.yml` link still reaches the YAML reader and is reported there.
    if (fs::is_symlink(status) && fs::is_directory(entry.status(error))) continue;
    discover_file(rel);
  }
}

void Loader::discover_file(const fs::path& rel) {
  const std::string text = slash(rel);
  const std::string ext = extension_of(rel);
  const bool yaml_ext = ext == "yml" || ext == "yaml";
  // The comparison is with the whole relative path, so only the root profiles.yml is kept off the
  // list by it; `reports/profiles.yml` is listed.
  if ((yaml_ext && text != "profiles.yml") || is_under(rel, "reports") || is_under(rel, "macros") ||
      is_under(rel, "lookups")) {
    discovered_.project_files.push_back(text);
  }
  // Lookups come before the extension test, so that a YAML file beside a lookup never reaches
  // classification.
  if (is_under(rel, "lookups")) {
    discovered_.lookup_files.push_back(text);
  } else if (yaml_ext) {
    // These paths include the root because they are opened later; the other lists hold
    // root-relative text.
    if (text != "karvo_project.yml" && text != "profiles.yml") discovered_.yaml_files.push_back(root_ / rel);
  } else if (ext == "sql") {
    if (is_under(rel, "macros")) {
      discovered_.macro_sql.push_back(text);
    } else if (is_under(rel, "reports")) {
      discovered_.report_sql.push_back(text);
    }
  }
}

void Loader::classify() {
  yaml::Mapping own;
  if (const yaml::Mapping* top = project_file_->value().untagged().as_mapping()) own = pick(*top, {"plugins"});
  // The project file's part is pushed first and even when it declares no plugins, so it precedes
  // the parts of all classified files.
  plugin_parts_.push_back(PluginPart{project_file_, std::move(own)});
  for (const fs::path& path : discovered_.yaml_files) classify_file(path);
}

void Loader::classify_file(const fs::path& path) {
  const std::string rel = slash(path.lexically_relative(root_));
  auto loaded = yaml::YamlFile::load(path, rel, diagnostics_);
  if (!loaded) return;
  // Shared ownership lets one parsed file stay alive in several lists, for instance as a plugin
  // part and as a Set file.
  const auto file = std::make_shared<const yaml::YamlFile>(std::move(*loaded));
  const yaml::Value& top = file->value();
  // An empty file has a null top level and is accepted without a warning.
  if (top.is_null()) return;
  if (const yaml::Sequence* items = top.as_sequence()) {
    if (is_schedule_list(*items)) {
      schedule_files_.push_back(file);
    } else {
      diagnostics_.warning("unrecognized-yaml", rel, std::nullopt, std::string(kNotRecognised));
    }
    return;
  }
  if (top.as_mapping() == nullptr) {
    diagnostics_.warning("unrecognized-yaml", rel, std::nullopt, std::string(kNotRecognised));
    return;
  }
  classify_mapping(file, rel);
}

// The caller must have checked that the top level is a mapping. One file can serve twice: its
// `plugins` are taken out first, and what remains is then judged as report or Set.
void Loader::classify_mapping(const yaml::SharedYamlFile& file, const std::string& rel) {
  const yaml::Mapping& top = *file->value().as_mapping();
  yaml::Mapping plugins = pick(top, {"plugins"});
  if (!plugins.empty()) plugin_parts_.push_back(PluginPart{file, std::move(plugins)});
  // Full paths are compared, so `misc/packages.yml` doesn't count as a dependencies file.
  const bool dependencies = rel == "dependencies.yml" || rel == "packages.yml";
  if (!dependencies && yaml::find(top, "packages") != nullptr) {
    diagnostics_.error("misplaced-packages", rel, file->line_of("packages"),
                       "`packages:` goes in dependencies.yml or packages.yml at the project root");
  }
  yaml::Mapping remainder;
  for (const yaml::Entry& entry : top) {
    const std::string* key = entry.key.untagged().as_string();
    // A key that isn't a string becomes an empty name, matches none of the special names and so
    // stays in the remainder.
    const std::string name = key == nullptr ? std::string() : *key;
    if (name == "plugins" || name == "packages") continue;
    if (dependencies && (name == "sources" || name == "formats" || name == "destinations")) {
      old_plugin_key(*file, name);
      continue;
    }
    remainder.push_back(entry);
  }
  // Files holding only `plugins` or `packages`, or just `{}`, end here without a warning.
  if (remainder.empty()) return;
  // Place can decide as well as content: `tags: [a]` is a report fragment in
  // reports/sales/daily.yml but unrecognised in config/daily.yml. This test precedes the Set test,
  // so under reports/ a Set-shaped file is also a fragment.
  if (yaml::find(remainder, "queries") || yaml::find(remainder, "name") || is_under(fs::path(rel), "reports")) {
    add_fragment(file, rel, std::move(remainder));
    return;
  }
  if (is_set_file(remainder)) {
    set_files_.push_back(file);
    return;
  }
  diagnostics_.warning("unrecognized-yaml", rel, std::nullopt, std::string(kNotRecognised));
}

void Loader::index_sql() {
  for (const std::string& rel : discovered_.report_sql) {
    sql_stems_[karvo_text::lossy_utf8(fs::path(rel).stem().native())].push_back(rel);
  }
  for (const auto& [stem, paths] : sql_stems_) {
    // Only unique stems are published. With reports/a/q.sql and reports/b/q.sql, `q` is left out
    // altogether instead of one file winning by walk order.
    if (paths.size() == 1) {
      project_.sql_files[stem] = paths.front();
      continue;
    }
    std::string joined;
    for (const std::string& path : paths) joined += (joined.empty() ? "" : ", ") + path;
    // At least two paths exist here, so `paths[1]` is valid; the error sits on the second file the
    // walk met.
    diagnostics_.error(
        "duplicate-sql-name", paths[1], std::nullopt,
        fmt::format("`{}.sql` exists more than once: {}; .sql basenames must be unique project-wide", stem, joined));
  }
}

// Reads `fragments_`, so classification must have filled it. Names go into a set, and a query
// listed by several fragments is claimed once.
void Loader::claim_queries() {
  for (const auto& [name, fragments] : fragments_) {
    for (const Fragment& fragment : fragments) {
      const yaml::Value* queries = yaml::find(fragment.map, "queries");
      if (queries == nullptr || queries->as_sequence() == nullptr) continue;
      for (const yaml::Value& entry : *queries->as_sequence()) {
        if (auto query = entry_name(entry)) claimed_queries_.insert(*query);
      }
    }
  }
}

}  // namespace karvo_core::project
