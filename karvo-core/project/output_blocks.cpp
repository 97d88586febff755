/*
 * Lays one YAML output block over another and supplies two blocks to start from, a built-in one
 * and one read out of a project file. merge_output edits the base mapping in place: a change of
 * format first removes old options, then the overlay's entries are copied in one by one, with a
 * nested destination map passed to merge_destination. Lookups scan the entries in order, so a
 * replaced value keeps its position and a new key goes to the end. A conflict comes back as text
 * and not as a diagnostic, so reporting it is up to the caller.
 */
#include "karvo-core/project/output_blocks.h"

#include <fmt/format.h>

#include <algorithm>

#include "karvo-core/diag/diag.h"
#include "karvo-core/formats/formats.h"
#include "karvo-core/workbook/workbook.h"
#include "karvo-core/yaml/yaml_file.h"

namespace karvo_core::project {
namespace {

bool same_value(const yaml::Value& a, const yaml::Value& b) {
  return yaml::key_identity(a) == yaml::key_identity(b);
}

// Keys that aren't strings are passed over, and the first match wins. The pointer refers into
// `mapping`, so it must not be used after an entry has been added or erased.
yaml::Value* find_mut(yaml::Mapping& mapping, std::string_view key) {
  for (yaml::Entry& entry : mapping) {
    const std::string* text = entry.key.untagged().as_string();
    if (text != nullptr && *text == key) return &entry.value;
  }
  return nullptr;
}

// A key that isn't a string can't be matched, so it's appended even if the target already holds an
// equal one.
void set_entry(yaml::Mapping& mapping, const yaml::Value& key, const yaml::Value& value) {
  const std::string* text = key.untagged().as_string();
  if (yaml::Value* present = text == nullptr ? nullptr : find_mut(mapping, *text)) {
    *present = value;
    return;
  }
  mapping.push_back(yaml::Entry{key, value});
}

void insert_all(yaml::Mapping& target, const yaml::Mapping& overlay) {
  for (const yaml::Entry& entry : overlay) set_entry(target, entry.key, entry.value);
}

// True when `overlay` names a profile that `inherited` (a map, or anything
// else) doesn't name the same way.
bool names_other_profile(const yaml::Mapping& overlay, const yaml::Value& inherited) {
  const yaml::Value* wanted = yaml::find(overlay, "profile");
  if (wanted == nullptr) return false;
  const yaml::Mapping* map = inherited.untagged().as_mapping();
  const yaml::Value* had = map == nullptr ? nullptr : yaml::find(*map, "profile");
  // An inherited value without a profile counts as different: `{profile: b}` over `{path: p}`
  // replaces the map, and the path doesn't survive.
  return had == nullptr || !same_value(*had, *wanted);
}

// Merges a destination map over the inherited `destination` value in place.
std::optional<std::string> merge_destination(yaml::Value& inherited, const yaml::Mapping& overlay) {
  yaml::Value& base = inherited.untagged();
  if (yaml::Mapping* map = base.as_mapping()) {
    if (names_other_profile(overlay, base)) {
      base = yaml::Value(overlay);
      return std::nullopt;
    }
    insert_all(*map, overlay);
    return std::nullopt;
  }
  // A list of one is treated like its single element and ends up as a plain map: `{path: q}` over
  // `[{profile: a, path: p}]` gives `{profile: a, path: q}`.
  const yaml::Sequence* list = base.as_sequence();
  if (list != nullptr && list->size() == 1) {
    const yaml::Value& element = list->front();
    if (names_other_profile(overlay, element) && element.untagged().as_mapping() != nullptr) {
      base = yaml::Value(overlay);
      return std::nullopt;
    }
    const yaml::Mapping* element_map = element.untagged().as_mapping();
    // The element is copied before `base` is assigned, because that assignment destroys the list
    // `element_map` points into. An element that isn't a map contributes nothing, which leaves
    // just the overlay's entries.
    yaml::Mapping merged = element_map == nullptr ? yaml::Mapping() : *element_map;
    insert_all(merged, overlay);
    base = yaml::Value(std::move(merged));
    return std::nullopt;
  }
  // Returning before any assignment is what keeps the inherited list intact when the choice is
  // ambiguous.
  if (list != nullptr && list->size() >= 2 && yaml::find(overlay, "profile") == nullptr) {
    return fmt::format(
        "this overrides `destination` with no `profile:`, but it inherits {} destinations, so it's "
        "unclear which "
        "one to change; override the full list instead",
        list->size());
  }
  // Left for this line are inherited scalars, nulls and empty lists, and longer lists when the
  // overlay does name a profile; the overlay replaces them whole.
  base = yaml::Value(overlay);
  return std::nullopt;
}

}  // namespace

yaml::Mapping builtin_output() {
  yaml::Mapping out;
  out.push_back(yaml::Entry{yaml::Value(std::string("format")), yaml::Value(std::string(formats::kDefaultFormat))});
  return out;
}

std::optional<yaml::Mapping> default_output_of(const yaml::Value& project_file) {
  const yaml::Mapping* top = project_file.untagged().as_mapping();
  const yaml::Value* block = top == nullptr ? nullptr : yaml::find(*top, "default_output");
  const yaml::Mapping* map = block == nullptr ? nullptr : block->untagged().as_mapping();
  if (map == nullptr) return std::nullopt;
  return *map;
}

std::optional<yaml::Mapping> project_default_output(const std::filesystem::path& root) {
  diag::Diagnostics scratch;
  auto file = yaml::YamlFile::load(root / "karvo_project.yml", "karvo_project.yml", scratch);
  if (!file) return std::nullopt;
  return default_output_of(file->value());
}

std::optional<std::string> merge_output(yaml::Mapping& base, const yaml::Mapping& overlay) {
  if (const yaml::Value* format = yaml::find(overlay, "format")) {
    const yaml::Value* had = yaml::find(base, "format");
    // A base without a format also counts as a change. The old `format` entry is erased with the
    // options, so the new one is appended behind whatever `template` and `destination` entries
    // remain.
    if (had == nullptr || !same_value(*had, *format)) {
      std::erase_if(base, [](const yaml::Entry& entry) {
        const std::string* key = entry.key.untagged().as_string();
        return key == nullptr || (*key != "template" && *key != "destination");
      });
    }
  }
  std::optional<std::string> error;
  for (const yaml::Entry& entry : overlay) {
    const std::string* key = entry.key.untagged().as_string();
    const yaml::Mapping* overlay_map = entry.value.untagged().as_mapping();
    yaml::Value* inherited =
        key != nullptr && *key == "destination" ? find_mut(base, "destination") : nullptr;
    // Both sides are needed for a nested merge. A destination overlay that is a list or a scalar
    // goes to set_entry below and replaces the inherited value.
    if (inherited != nullptr && overlay_map != nullptr) {
      if (auto failed = merge_destination(*inherited, *overlay_map)) error = std::move(failed);
      continue;
    }
    set_entry(base, entry.key, entry.value);
  }
  return error;
}

karvo::Result<std::vector<std::string>> template_sheets(const std::filesystem::path& path) {
  auto book = workbook::Workbook::open(path);
  if (!book) return karvo::fail(book.error());
  return book->sheet_names();
}

}  // namespace karvo_core::project
