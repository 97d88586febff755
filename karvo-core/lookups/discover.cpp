// Pairing data files with configuration files by stem, and checking each
// configuration. Every problem in one configuration is reported before the
// lookup is dropped, so one `validate` shows them all.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

#include "karvo-core/lookups/lookups.h"
#include "karvo-core/yaml/reader.h"
#include "karvo-core/yaml/yaml_file.h"

namespace karvo_core::lookups {
namespace {

// Shared by the reports made here, except for duplicates, which carry their own code.
constexpr std::string_view kCode = "invalid-lookup";
// Entries must be lower-case and without a dot, the form extension_of returns.
constexpr std::array<std::string_view, 5> kDataExtensions = {"csv", "xls", "xlsx", "json", "jsonl"};
constexpr std::array<std::string_view, 2> kConfigExtensions = {"yml", "yaml"};

std::string lower_ascii(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

/// The extension without its dot, lower-cased; empty when there is none.
std::string extension_of(const std::filesystem::path& file) {
  std::string ext = file.extension().string();
  // path::extension() keeps the dot, so `rates.CSV` goes from ".CSV" to "csv".
  if (!ext.empty()) ext.erase(0, 1);
  return lower_ascii(ext);
}

// The parameter is `auto` because the two extension arrays differ in size and so in type.
bool has_extension(const std::filesystem::path& file, auto extensions) {
  const std::string ext = extension_of(file);
  return std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

// Files that share one stem. `files` holds each path in the order given, also those that are
// neither data nor configuration; the other two lists are subsets of it.
struct Group {
  std::vector<std::string> files;
  std::vector<std::string> data;
  std::vector<std::string> configs;
};

std::string join(const std::vector<std::string>& parts) {
  return fmt::format("{}", fmt::join(parts, ", "));
}

std::optional<ColType> parse_col_type(std::string_view text) {
  // Goes through col_type_text, so the spellings live in one place. A new type must be added to
  // this list too, or its name is rejected. Case matters: `Integer` is no match.
  for (ColType type :
       {ColType::String, ColType::Integer, ColType::Number, ColType::Boolean, ColType::Date}) {
    if (col_type_text(type) == text) return type;
  }
  return std::nullopt;
}

/// Checks a configuration map and fills `lookup`; true when nothing was wrong.
class ConfigCheck {
 public:
  // Holds references, so the file and the diagnostics must outlive the check; apply_config uses it
  // as a temporary within one statement.
  ConfigCheck(const yaml::YamlFile& file, bool has_data, diag::Diagnostics& diagnostics)
      : file_(file), has_data_(has_data), diagnostics_(diagnostics) {}

  // The checks don't stop at the first problem, and their order is the order of the diagnostics,
  // which discover_test.cpp compares exactly. When this returns false, `lookup` may be partly
  // filled and the caller drops it.
  bool run(const yaml::Mapping& mapping, Lookup& lookup) {
    check_keys(mapping);
    check_columns(mapping, lookup);
    // Without a data file `sheet` is not an allowed key and check_keys has reported it already, so
    // it is not stored.
    if (const yaml::Value* sheet = yaml::find(mapping, "sheet"); sheet && has_data_) {
      if (const std::string* text = sheet->untagged().as_string()) lookup.sheet = *text;
    }
    check_load(mapping, lookup);
    // Rows come from the data file when there is one; a `rows` key beside it is rejected by
    // check_keys.
    if (!has_data_) check_rows(mapping, lookup);
    return ok_;
  }

 private:
  // The one place that clears ok_, and nothing sets it back, so a single error is enough to drop
  // the lookup.
  void error(std::optional<std::uint32_t> line, std::string message) {
    diagnostics_.error(kCode, file_.path(), line, std::move(message));
    ok_ = false;
  }

  void check_keys(const yaml::Mapping& mapping) {
    for (const yaml::Entry& entry : mapping) {
      const std::string* key = entry.key.untagged().as_string();
      // A key that is no text gets the empty name, which matches nothing allowed, and is reported
      // without a line.
      const std::string name = key ? *key : std::string();
      const bool allowed = name == "columns" || name == "load" || (name == "sheet" && has_data_) ||
                           (name == "rows" && !has_data_);
      if (allowed) continue;
      error(key ? file_.line_of(name) : std::nullopt,
            fmt::format("unknown key `{}` in lookup config (expected: columns, sheet, load{})",
                        name, has_data_ ? "" : ", rows"));
    }
  }

  void check_columns(const yaml::Mapping& mapping, Lookup& lookup) {
    const yaml::Value* columns = yaml::find(mapping, "columns");
    if (!columns) return;
    const auto columns_line = file_.line_of("columns");
    const yaml::Mapping* entries = columns->untagged().as_mapping();
    if (!entries) {
      error(columns_line, "`columns` must map column names to types");
      return;
    }
    for (const yaml::Entry& entry : *entries) {
      const std::string* name = entry.key.untagged().as_string();
      const std::string* type_text = entry.value.untagged().as_string();
      if (!name || !type_text) continue;
      if (auto type = parse_col_type(*type_text)) {
        lookup.columns[*name] = *type;
        continue;
      }
      error(file_.line_of(*name, columns_line),
            fmt::format("column `{}` has type `{}`; use string, integer, number, boolean or date",
                        *name, *type_text));
    }
  }

  void check_load(const yaml::Mapping& mapping, Lookup& lookup) {
    const yaml::Value* load = yaml::find(mapping, "load");
    // Without the key the lookup keeps the mode it was created with.
    if (!load) return;
    const std::string* text = load->untagged().as_string();
    // `text` is null for a number, list or map, so those values end in the last branch with the
    // same message as a wrong word.
    if (text && *text == "auto") {
      lookup.load = LoadMode::Auto;
    } else if (text && *text == "inline") {
      lookup.load = LoadMode::Inline;
    } else if (text && *text == "temp_table") {
      lookup.load = LoadMode::TempTable;
    } else {
      error(file_.line_of("load"), "`load` must be auto, inline or temp_table");
    }
  }

  void check_rows(const yaml::Mapping& mapping, Lookup& lookup) {
    const yaml::Value* rows = yaml::find(mapping, "rows");
    if (!rows) {
      // There is no line to point at, as the key is absent.
      error(std::nullopt, "a .yml lookup written as a map needs `rows:`");
      return;
    }
    // A value JSON can't hold leaves `rows` absent; reading then says why.
    if (auto json = yaml::to_json(*rows)) lookup.rows = std::move(*json);
  }

  const yaml::YamlFile& file_;
  bool has_data_;
  diag::Diagnostics& diagnostics_;
  bool ok_ = true;
};

/// Reads the group's configuration into `lookup`; false when the lookup must be left out.
bool apply_config(const std::filesystem::path& root, const std::string& config, bool has_data,
                  Lookup& lookup, diag::Diagnostics& diagnostics) {
  auto file = yaml::YamlFile::load(root / config, config, diagnostics);
  // The loader was handed the diagnostics and reports broken YAML itself, so a second message here
  // would repeat the problem.
  if (!file) return false;
  const yaml::Value& value = file->value().untagged();
  // A bare list can only be the rows of a lookup without a data file; beside one, the
  // configuration has to be a map.
  if (value.as_sequence()) {
    if (has_data) {
      diagnostics.error(kCode, config, std::nullopt,
                        "a lookup config must be a map (`columns`, `sheet`, `load`)");
      return false;
    }
    // Read again without the project reader's key rewriting, so the rows stay as written.
    if (auto plain = yaml::read_document(file->text())) {
      // As in check_rows, a value that JSON can't hold leaves `rows` absent, and the lookup is
      // still kept.
      if (auto json = yaml::to_json(*plain)) lookup.rows = std::move(*json);
    }
    return true;
  }
  const yaml::Mapping* mapping = value.as_mapping();
  // Neither list nor map: a lone scalar, or an empty file, which is null.
  if (!mapping) {
    diagnostics.error(kCode, config, std::nullopt,
                      has_data
                          ? "a lookup config must be a map (`columns`, `sheet`, `load`)"
                          : "a .yml lookup is a list of rows, or a map with `rows:` (and optional "
                            "`columns`, `load`)");
    return false;
  }
  return ConfigCheck(*file, has_data, diagnostics).run(*mapping, lookup);
}

void discover_group(const std::filesystem::path& root, const std::string& stem, const Group& group,
                    std::map<std::string, Lookup>& found, diag::Diagnostics& diagnostics) {
  // Must come before the name check: a stem such as `my-notes` with only a .txt file is no lookup,
  // and its name is nobody's concern.
  if (group.data.empty() && group.configs.empty()) return;
  // The largest group allowed is one data file with one configuration.
  if (group.data.size() > 1 || group.configs.size() > 1) {
    // Index 1 exists because two data files or two configurations put at least two paths into
    // `files`. With `a/x.csv` and `b/x.csv` the report is placed at the second, and the lookup is
    // dropped without choosing either.
    diagnostics.error(
        "duplicate-lookup", group.files[1], std::nullopt,
        fmt::format("lookup `{}` is defined more than once: {}", stem, join(group.files)));
    return;
  }
  if (!is_ident(stem)) {
    diagnostics.error(
        kCode, group.files[0], std::nullopt,
        fmt::format("lookup name `{}` must be letters, digits and `_`, not starting with a digit",
                    stem));
    return;
  }
  Lookup lookup;
  lookup.name = stem;
  // The data file is the lookup's path if there is one; a configuration stands in only when it
  // holds the rows itself.
  lookup.path = group.data.empty() ? group.configs[0] : group.data[0];
  if (!group.configs.empty() &&
      !apply_config(root, group.configs[0], !group.data.empty(), lookup, diagnostics)) {
    return;
  }
  // Stems are unique keys of the group map, so this emplace can't meet an existing name.
  found.emplace(stem, std::move(lookup));
}

}  // namespace

std::string_view col_type_text(ColType type) {
  switch (type) {
    case ColType::String:
      return "string";
    case ColType::Integer:
      return "integer";
    case ColType::Number:
      return "number";
    case ColType::Boolean:
      return "boolean";
    case ColType::Date:
      return "date";
  }
  // Reached only for a value outside the enumerators. With no default in the switch, compilers can
  // warn when a new type is left out.
  return "string";
}

// Compares ASCII ranges and not std::isalpha, so the locale has no say and the bytes of `é` are
// refused.
bool is_ident(std::string_view text) {
  auto is_letter = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
  };
  auto is_word = [&](char c) { return is_letter(c) || (c >= '0' && c <= '9'); };
  if (text.empty() || !is_letter(text.front())) return false;
  return std::all_of(text.begin(), text.end(), is_word);
}

std::map<std::string, Lookup> discover(const std::filesystem::path& root,
                                       const std::vector<std::string>& files,
                                       diag::Diagnostics& diagnostics) {
  // The ordered map makes lookups and diagnostics come out by stem, whatever the order of `files`.
  std::map<std::string, Group> groups;
  for (const std::string& file : files) {
    const std::filesystem::path path(file);
    // The key leaves out the folder, so equal names in two folders collide, but it keeps the case,
    // so `Rates` and `rates` are two lookups.
    Group& group = groups[path.stem().string()];
    group.files.push_back(file);
    if (has_extension(path, kDataExtensions)) group.data.push_back(file);
    if (has_extension(path, kConfigExtensions)) group.configs.push_back(file);
  }
  std::map<std::string, Lookup> found;
  for (const auto& [stem, group] : groups) discover_group(root, stem, group, found, diagnostics);
  return found;
}

}  // namespace karvo_core::lookups
