// Report files into reports: each file is named (its `name:` or its folder),
// the fragments of one name merge into a raw report whose declaring file is
// the one with `queries:`, and that list is typed into query entries. A
// report without exactly one declaring file is reported and left out.
#include <fmt/format.h>

#include <algorithm>
#include <unordered_set>

#include "karvo-core/project/loader.h"
#include "karvo-core/slash.h"
#include "karvo-protocol/options/parse_columns.h"
#include "karvo-protocol/util/parse_cell.h"

namespace karvo_core::project {
namespace fs = std::filesystem;
namespace {

// Used twice: `add_fragment` reports keys outside this set, and `merge_fragments` leaves them out.
// A new report key must be added here to reach the raw report.
const std::unordered_set<std::string_view> kReportKeys = {
    "name",   "queries", "tags",     "sets",     "vars",
    "output", "profile", "schedule", "timezone", "default_set"};
const std::unordered_set<std::string_view> kQueryKeys = {"query",  "tab",    "tab_name",
                                                         "anchor", "header", "columns"};

// Null when the key isn't a string, so callers must check before dereferencing. Tags on the key
// are ignored.
const std::string* key_text(const yaml::Entry& entry) { return entry.key.untagged().as_string(); }

/// How to part two reports whose clashing name came from their folders
/// rather than from `name:`; empty when both set their names.
std::string folder_name_hint(const Fragment& first, const Fragment& second) {
  if (!first.has_name && !second.has_name) {
    return "; neither file sets `name:`, so each takes its folder's name — add `name: <unique name>` to one of them";
  }
  // At this point at most one of the two lacks a `name:`, and that is the file the hint tells the
  // user to edit.
  const Fragment* unnamed = !first.has_name ? &first : !second.has_name ? &second : nullptr;
  if (unnamed == nullptr) return "";
  return fmt::format("; {} sets no `name:`, so it takes its folder's name — add `name: <unique name>` to it",
                     slash(unnamed->file->path()));
}

}  // namespace

std::string KeyValue::path() const { return slash(file->path()); }

// Asks the file that gave this value, which may differ from the report's declaring file when
// another fragment set the key.
std::optional<std::uint32_t> KeyValue::line(std::string_view key) const {
  return file->line_of(key);
}

// The pointer leads into `keys` and is valid only while this report and its entry exist.
const KeyValue* RawReport::key(std::string_view name) const {
  const auto found = keys.find(std::string(name));
  return found == keys.end() ? nullptr : &found->second;
}

// Values are replaced whole, not merged inside. Laying {currency: USD, window: 1} over {region:
// all, currency: EUR} gives region `all`, currency `USD`, window 1, in that order. An overlay that
// isn't an object changes nothing.
void lay_over(nlohmann::ordered_json& vars, const nlohmann::ordered_json& overlay) {
  if (!overlay.is_object()) return;
  for (const auto& [key, value] : overlay.items()) vars[key] = value;
}

std::string tab_name_list_text(const std::string& query) {
  return fmt::format(
      "`tab_name` of `{}` is a list, but one .sql file makes one tab; put each tab's query in its "
      "own .sql file and "
      "list each in `queries:`",
      query);
}

// Files one YAML file under its report name for `merge_reports`. Unknown keys are reported but the
// fragment stays; a missing or unusable name drops it, because there is no report to merge it
// into.
void Loader::add_fragment(const yaml::SharedYamlFile& file, const std::string& rel,
                          yaml::Mapping remainder) {
  for (const yaml::Entry& entry : remainder) {
    const std::string* key = key_text(entry);
    if (key == nullptr || kReportKeys.count(*key) != 0) continue;
    diagnostics_.error("unknown-key", rel, file->line_of(*key),
                       fmt::format("unknown report key `{}`", *key));
  }
  // `remainder` is moved from here, so the key check above has to come first and everything below
  // reads `fragment.map`.
  Fragment fragment{
      {}, folder_segments(fs::path(rel).parent_path()), std::move(remainder), file, false};
  if (const yaml::Value* name = yaml::find(fragment.map, "name")) {
    const std::string* text = name->as_string();
    if (text == nullptr || text->empty()) {
      diagnostics_.error("invalid-field", rel, file->line_of("name"),
                         "`name` must be a non-empty string");
      return;
    }
    if (!is_folder_name(*text)) {
      diagnostics_.error(
          "invalid-field", rel, file->line_of("name"),
          fmt::format("report name `{}` must be usable as a folder name (not `.` or `..`, no `/`, "
                      "`\\` or NUL)",
                      *text));
      return;
    }
    fragment.name = *text;
    fragment.has_name = true;
  } else if (!fragment.folder.empty()) {
    // The innermost folder gives the name: reports/finance/daily/daily.yml becomes `daily`,
    // whatever the file itself is called.
    fragment.name = fragment.folder.back();
  } else {
    diagnostics_.error("missing-field", rel, std::nullopt,
                       "a report outside a report folder needs an explicit `name:`");
    return;
  }
  // `std::move` is only a cast, and the fragment is emptied inside `push_back`, after its name has
  // picked the list.
  fragments_[fragment.name].push_back(std::move(fragment));
}

// Needs every fragment added and `sql_stems_` filled. The first pass builds the raw reports with
// empty query lists, and the second fills each list in place.
void Loader::merge_reports() {
  for (const auto& [name, fragments] : fragments_) merge_fragments(name, fragments);
  for (auto& [raw, queries] : raw_reports_) queries = type_queries(raw);
}

// Adds one raw report, or none when zero or several fragments have `queries:`. The other fragments
// may only contribute further keys.
void Loader::merge_fragments(const std::string& name, const std::vector<Fragment>& fragments) {
  std::vector<const Fragment*> declaring;
  for (const Fragment& fragment : fragments) {
    // Presence alone counts here. A `queries:` of the wrong type still declares the report and is
    // reported later by `type_queries`.
    if (yaml::find(fragment.map, "queries") != nullptr) declaring.push_back(&fragment);
  }
  if (declaring.empty()) {
    // Each fragment gets its own finding, since any of them could be the file with the wrong name.
    for (const Fragment& fragment : fragments) {
      diagnostics_.error(
          "missing-queries", fragment.file->path(), std::nullopt,
          fragment.has_name
              ? fmt::format("report `{}` has no `queries`; a config fragment must name a "
                            "report that declares `queries:`",
                            name)
              : fmt::format("report `{}` has no `queries`", name));
    }
    return;
  }
  if (declaring.size() > 1) {
    // The finding compares the first two declaring files; further ones aren't named.
    const yaml::YamlFile& second = *declaring[1]->file;
    diagnostics_.error(
        "duplicate-report-name", second.path(), second.line_of("queries"),
        fmt::format(
            "report `{}` is declared in both {} and {}; report names must be unique project-wide{}",
            name, slash(declaring[0]->file->path()), slash(second.path()),
            folder_name_hint(*declaring[0], *declaring[1])));
    return;
  }
  RawReport raw{name, declaring[0]->folder, declaring[0]->file, {}};
  for (const Fragment& fragment : fragments) {
    for (const yaml::Entry& entry : fragment.map) {
      const std::string* key = key_text(entry);
      // Several fragments may repeat `name`, as it is what brought them together, so it must not
      // count as a conflict. Unknown keys were already reported by `add_fragment`.
      if (key == nullptr || *key == "name" || kReportKeys.count(*key) == 0) continue;
      // `try_emplace` keeps the value already there, so the first fragment to give a key wins. A
      // second one is reported, and the report is still built.
      const auto [slot, inserted] =
          raw.keys.try_emplace(*key, KeyValue{entry.value, fragment.file});
      if (inserted) continue;
      diagnostics_.error("conflicting-declaration", fragment.file->path(),
                         fragment.file->line_of(*key),
                         fmt::format("`{}` for report `{}` is declared in both {} and {}", *key,
                                     name, slot->second.path(), slash(fragment.file->path())));
    }
  }
  raw_reports_.emplace_back(std::move(raw), std::vector<QueryEntry>{});
}

// Bad entries are left out and the rest kept in the order written, so one mistake doesn't hide
// findings in later entries.
std::vector<QueryEntry> Loader::type_queries(const RawReport& raw) {
  std::vector<QueryEntry> out;
  const KeyValue* queries = raw.key("queries");
  if (queries == nullptr) return out;
  const yaml::YamlFile& file = *queries->file;
  const yaml::Sequence* items = queries->value.untagged().as_sequence();
  if (items == nullptr) {
    diagnostics_.error("invalid-field", file.path(), file.line_of("queries"),
                       fmt::format("report `{}`: `queries` must be a list", raw.name));
    return out;
  }
  // Only reported: the loop below then has nothing to do and the result is empty.
  if (items->empty()) {
    diagnostics_.error("missing-queries", file.path(), file.line_of("queries"),
                       fmt::format("report `{}` has an empty `queries` list", raw.name));
  }
  for (const yaml::Value& element : *items) {
    if (auto entry = type_query(raw, file, element)) out.push_back(std::move(*entry));
  }
  return out;
}

// Takes a bare name or a map with `query:`. Returns nothing when the name is missing, malformed or
// unknown; a bad setting is reported but keeps the entry.
std::optional<QueryEntry> Loader::type_query(const RawReport& raw, const yaml::YamlFile& file,
                                             const yaml::Value& element) {
  const yaml::Mapping* fields = element.as_mapping();
  const yaml::Value* query = fields == nullptr ? nullptr : yaml::find(*fields, "query");
  std::string name;
  if (const std::string* text = element.as_string()) {
    name = *text;
  } else if (query != nullptr && query->untagged().as_string() != nullptr) {
    name = *query->untagged().as_string();
  } else {
    const bool is_map = fields != nullptr;
    // Without a name there is no text to search for, so the finding points at the `queries` key
    // instead of the entry.
    diagnostics_.error(
        "invalid-field", file.path(), file.line_of("queries"),
        is_map ? fmt::format("report `{}`: a `queries` map entry needs a `query:` name", raw.name)
               : fmt::format("report `{}`: `queries` entries must be names or maps", raw.name));
    return std::nullopt;
  }
  const auto line = file.line_containing(name);
  // The size test must come first: for a shorter name `size() - 4` would wrap around and `compare`
  // would throw. `orders.sql` is refused, `orders` passes.
  const bool has_extension = name.size() >= 4 && name.compare(name.size() - 4, 4, ".sql") == 0;
  if (has_extension || name.find_first_of("/\\") != std::string::npos) {
    diagnostics_.error(
        "invalid-query-name", file.path(), line,
        fmt::format(
            "report `{}`: query `{}` must be a bare .sql basename, with no path and no extension",
            raw.name, name));
    return std::nullopt;
  }
  QueryEntry entry;
  entry.query = name;
  // Read before the file lookup, so a query with an unknown name still has its settings checked in
  // the same load.
  if (fields != nullptr) read_query_settings(raw.name, file, *fields, line, entry);
  const auto found = sql_stems_.find(name);
  if (found == sql_stems_.end()) {
    diagnostics_.error(
        "unknown-query", file.path(), line,
        fmt::format("report `{}`: query `{}` doesn't match any .sql file under reports/", raw.name,
                    name));
    return std::nullopt;
  }
  // The map holds a list of files per stem, and the entry takes the first.
  entry.file = found->second.front();
  // Claimed only once the name has resolved. `check_refs` adds to the same set for queries reached
  // through `ref()`.
  claimed_queries_.insert(name);
  return entry;
}

// Fills the optional parts of an entry whose `query` is already set. Each field is checked by
// itself, and a value of the wrong type is reported and leaves that field at its default.
void Loader::read_query_settings(const std::string& report, const yaml::YamlFile& file,
                                 const yaml::Mapping& fields, std::optional<std::uint32_t> line,
                                 QueryEntry& entry) {
  const std::string& query = entry.query;
  // Every finding uses the line found for the query name, not the line of the single field.
  const auto invalid = [&](std::string_view code, std::string message) {
    diagnostics_.error(code, file.path(), line, fmt::format("report `{}`: {}", report, message));
  };
  for (const yaml::Entry& field : fields) {
    const std::string* key = key_text(field);
    if (key != nullptr && kQueryKeys.count(*key) == 0) {
      invalid("unknown-key", fmt::format("unknown key `{}` on query `{}`", *key, query));
    }
  }
  if (const yaml::Value* tab_name = yaml::find(fields, "tab_name")) {
    const yaml::Value& value = tab_name->untagged();
    // A list gets its own message, because it asks for several tabs from one query, which takes
    // several .sql files.
    if (value.as_sequence() != nullptr) {
      invalid("invalid-field", tab_name_list_text(query));
    } else if (value.as_string() == nullptr) {
      invalid("invalid-field", fmt::format("`tab_name` of `{}` must be a string", query));
    } else {
      entry.tab_name = *value.as_string();
    }
  }
  if (const yaml::Value* tab = yaml::find(fields, "tab")) {
    if (const bool* flag = tab->untagged().as_bool()) {
      entry.tab = *flag;
      // Works only because `tab_name` was read above. A `tab_name` that was refused there leaves
      // nothing to contradict, so it causes no second finding.
      if (!entry.tab && entry.tab_name) {
        invalid("invalid-field",
                fmt::format("`{}` has `tab: false`, so its `tab_name` would never be used; remove "
                            "one of them",
                            query));
      }
    } else {
      invalid("invalid-field", fmt::format("`tab` of `{}` must be true or false", query));
    }
  }
  if (const yaml::Value* anchor = yaml::find(fields, "anchor")) {
    const std::string* text = anchor->untagged().as_string();
    // Parsing only validates; the text is stored as written, not the parsed cell.
    if (text != nullptr && karvo_protocol::util::parse_cell(*text)) {
      entry.anchor = *text;
    } else {
      invalid("invalid-cell",
              fmt::format("`anchor` of `{}` must be a cell reference like `A1`", query));
    }
  }
  if (const yaml::Value* header = yaml::find(fields, "header")) {
    if (const bool* flag = header->untagged().as_bool()) {
      // An absent key leaves `header` unset, which stays distinct from an explicit false.
      entry.header = *flag;
    } else {
      invalid("invalid-field", fmt::format("`header` of `{}` must be true or false", query));
    }
  }
  if (const yaml::Value* columns = yaml::find(fields, "columns")) {
    // Columns that can't be turned into JSON are passed on as null, which leaves the verdict to
    // `parse_columns`.
    auto parsed = karvo_protocol::options::parse_columns(yaml::to_json(*columns).value_or(nullptr));
    for (const std::string& error : parsed.errors) {
      invalid("invalid-field", fmt::format("query `{}`: {}", query, error));
    }
    // Stored even when there were errors, so whatever the parser did return is kept.
    entry.columns = std::move(parsed.columns);
  }
}

}  // namespace karvo_core::project
