// Set files: each entry names one Set with optional `profile` and `vars`.
// The first declaration of a name wins; no profile use is recorded here,
// only when a report lists the Set.
#include <fmt/format.h>

#include "karvo-core/project/loader.h"
#include "karvo-core/slash.h"

namespace karvo_core::project {

// Rejects the empty name, the two directory names and any name holding `/`, `\` or NUL. `a/b`
// fails, while `...` and names with spaces pass.
bool is_folder_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 3 is spelled out because a view built from the bare literal would end at the NUL
  // and no longer look for it.
  return name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

void Loader::read_set_files() {
  // Maps each name to the file that declared it first. It spans all files, so their order in
  // `set_files_` decides which declaration wins.
  std::map<std::string, std::string> origin;
  for (const yaml::SharedYamlFile& file : set_files_) {
    const yaml::Mapping* top = file->value().untagged().as_mapping();
    if (top == nullptr) continue;
    for (const yaml::Entry& entry : *top) read_set_entry(*file, entry, origin);
  }
}

// Rejects a repeated or unusable name outright, but stores a Set with a bad field without that
// field, so reports listing it don't get an unknown-set error on top.
void Loader::read_set_entry(const yaml::YamlFile& file, const yaml::Entry& entry,
                            std::map<std::string, std::string>& origin) {
  const std::string* name = entry.key.untagged().as_string();
  if (name == nullptr) return;
  const std::string rel = slash(file.path());
  const auto line = file.line_of(*name);
  if (const auto first = origin.find(*name); first != origin.end()) {
    diagnostics_.error("duplicate-set", rel, line,
                       fmt::format("Set `{}` is also declared in {}", *name, first->second));
    return;
  }
  // Recorded before the name check, so repeating an unusable name is reported as a duplicate.
  origin.emplace(*name, rel);
  if (!is_folder_name(*name)) {
    diagnostics_.error(
        "invalid-field", rel, line,
        fmt::format(
            "Set name `{}` must be usable as a folder name (not `.` or `..`, no `/`, `\\` or "
            "NUL)",
            *name));
    return;
  }
  SetDef set;
  // Null for an entry such as `weekly:`, in which case both lookups below are skipped and the
  // defaults stand.
  const yaml::Mapping* fields = entry.value.untagged().as_mapping();
  if (const yaml::Value* profile = fields == nullptr ? nullptr : yaml::find(*fields, "profile")) {
    if (const std::string* text = profile->untagged().as_string()) {
      set.profile = *text;
    } else {
      diagnostics_.error("invalid-field", rel, line,
                         fmt::format("Set `{}`: `profile` must be a string", *name));
    }
  }
  if (const yaml::Value* vars = fields == nullptr ? nullptr : yaml::find(*fields, "vars")) {
    if (vars->untagged().as_mapping() != nullptr) {
      set.vars = yaml::yaml_map_to_json(*vars);
    } else if (!vars->untagged().is_null()) {
      diagnostics_.error("invalid-field", rel, line,
                         fmt::format("Set `{}`: `vars` must be a map", *name));
    }
  }
  project_.sets.emplace(*name, std::move(set));
}

}  // namespace karvo_core::project
