// The Bindings of a report with `sets:`: one per accepted entry, in list
// order. Each starts from its own copy of the report's settings, takes the
// sets.yml declaration of its name, then an inline Set map's own keys.
#include <fmt/format.h>

#include <algorithm>

#include "karvo-core/project/loader.h"
#include "karvo-core/project/output_blocks.h"
#include "karvo-core/slash.h"

namespace karvo_core::project {
namespace {

// Keys that don't lead to an unknown-key error in an inline Set map. `schedule` is among them
// although it isn't accepted: it has its own schedule-moved error, and leaving it out would report
// it twice. `name` is read earlier, by resolve_set_entry.
constexpr std::string_view kInlineSetKeys[] = {"name",    "vars",    "output",   "profile",
                                               "exclude", "queries", "schedule", "tab_names"};

// Compares names exactly; a query the report lists several times simply matches at its first
// entry.
bool has_query(const std::vector<QueryEntry>& queries, const std::string& name) {
  return std::any_of(queries.begin(), queries.end(),
                     [&](const QueryEntry& entry) { return entry.query == name; });
}

}  // namespace

// A `sets` value that isn't a list is reported and yields no Bindings. Otherwise each entry is
// resolved on its own, and one that is rejected is left out while the rest keep their order: if
// the second of three fails, the result holds the first and third.
std::vector<Binding> Loader::resolve_sets(const std::string& report, const KeyValue& sets,
                                          const BindingBase& base,
                                          const std::vector<QueryEntry>& queries, Usage& usage) {
  const yaml::YamlFile& file = *sets.file;
  const auto sets_line = sets.line("sets");
  const yaml::Sequence* entries = sets.value.untagged().as_sequence();
  if (entries == nullptr) {
    diagnostics_.error("invalid-field", file.path(), sets_line,
                       fmt::format("report `{}`: `sets` must be a list", report));
    return {};
  }
  std::vector<Binding> out;
  // Set names already seen in this report. It lives outside the loop so that every entry is
  // compared with all those before it.
  std::set<std::string> taken;
  for (const yaml::Value& entry : *entries) {
    auto binding = resolve_set_entry(report, file, sets_line, entry, taken, base, queries, usage);
    if (binding) out.push_back(std::move(*binding));
  }
  return out;
}

// Accepts a bare Set name or a map with a `name:`, then checks for repeats, for a usable folder
// name and for a declaration, in that order. The first failing check reports one error and returns
// nullopt, so later steps can rely on a name that is unique within the report and usable as a
// folder. Settings are built up after that, from the general to the specific.
std::optional<Binding> Loader::resolve_set_entry(
    const std::string& report, const yaml::YamlFile& file, std::optional<std::uint32_t> sets_line,
    const yaml::Value& entry, std::set<std::string>& taken, const BindingBase& base,
    const std::vector<QueryEntry>& queries, Usage& usage) {
  const std::string rel = slash(file.path());
  const yaml::Mapping* fields = entry.as_mapping();
  std::string name;
  if (const std::string* text = entry.as_string()) {
    name = *text;
  } else if (fields != nullptr) {
    const yaml::Value* named = yaml::find(*fields, "name");
    // A map without `name:` and one whose name isn't a string get the same error, since neither
    // gives a name to go on with.
    if (named == nullptr || named->untagged().as_string() == nullptr) {
      diagnostics_.error("invalid-field", rel, sets_line,
                         fmt::format("report `{}`: a `sets:` map entry needs a `name:`", report));
      return std::nullopt;
    }
    name = *named->untagged().as_string();
  } else {
    diagnostics_.error("invalid-field", rel, sets_line,
                       fmt::format("report `{}`: `sets:` entries must be names or maps", report));
    return std::nullopt;
  }
  // Two attempts at finding where the name stands in the file; the second runs only when the first
  // gives no line.
  auto line = file.line_of(name, sets_line);
  if (!line) line = file.line_containing(name);
  // The name is recorded before the remaining checks, so a rejected name still counts as taken.
  // With `sets: [x, x]` and no declaration of `x`, the first entry gives unknown-set and the
  // second duplicate-set.
  if (!taken.insert(name).second) {
    diagnostics_.error("duplicate-set", rel, line,
                       fmt::format("report `{}` lists Set `{}` more than once", report, name));
    return std::nullopt;
  }
  if (!is_folder_name(name)) {
    diagnostics_.error(
        "invalid-field", rel, line,
        fmt::format(
            "report `{}`: Set name `{}` must be usable as a folder name (not `.` or `..`, no "
            "`/`, `\\` or NUL)",
            report, name));
    return std::nullopt;
  }
  const auto declared = project_.sets.find(name);
  // Only a bare name needs a declaration in sets.yml. A map entry can define its Set on the spot,
  // so for it a declaration is optional and serves as a starting point.
  if (declared == project_.sets.end() && fields == nullptr) {
    diagnostics_.error(
        "unknown-set", rel, line,
        fmt::format("report `{}`: Set `{}` isn't declared in sets.yml", report, name));
    return std::nullopt;
  }
  // A fresh copy per entry: the steps below change it in place, and working on shared settings
  // would carry one Set's values into the next.
  BindingBase own = base;
  if (declared != project_.sets.end()) {
    // A declared profile replaces the report's, and a declaration without one leaves the report's
    // in force. The use is recorded here because reading the set files doesn't record it.
    if (declared->second.profile) {
      own.profile = declared->second.profile;
      usage.source(*own.profile, std::nullopt, std::nullopt);
    }
    // Must come before the inline map is applied, so that inline vars are laid over the declared
    // ones and not the other way round.
    lay_over(own.vars, declared->second.vars);
  }
  // Starts as the report's full query list and stays so for a bare name; only an inline map can
  // narrow or rearrange it.
  std::vector<QueryEntry> list = queries;
  std::optional<yaml::Mapping> tab_names;
  if (fields != nullptr)
    apply_inline_set(binding_label(report, name), file, *fields, line, own, list, tab_names);
  // Runs last, once profile, vars, output and query list are settled. `list` is moved out and must
  // not be read after this.
  return finish_binding(report, name, own, tab_names, std::move(list), rel, usage);
}

// Changes `base`, `queries` and `tab_names` in place. Problems are reported field by field: a
// field of the wrong kind keeps the value it had before, and the remaining fields are still
// applied, so one pass can show several errors for the same Set.
void Loader::apply_inline_set(const std::string& label, const yaml::YamlFile& file,
                              const yaml::Mapping& fields, std::optional<std::uint32_t> line,
                              BindingBase& base, std::vector<QueryEntry>& queries,
                              std::optional<yaml::Mapping>& tab_names) {
  const std::string rel = slash(file.path());
  // Puts the label in front of each message, so the reader can tell which report and Set an error
  // belongs to.
  const auto invalid = [&](std::string_view code, std::optional<std::uint32_t> at,
                           const std::string& text) {
    diagnostics_.error(code, rel, at, fmt::format("{}: {}", label, text));
  };
  for (const yaml::Entry& entry : fields) {
    const std::string* key = entry.key.untagged().as_string();
    if (key == nullptr || std::find(std::begin(kInlineSetKeys), std::end(kInlineSetKeys), *key) !=
                              std::end(kInlineSetKeys)) {
      continue;
    }
    invalid("unknown-key", line, fmt::format("unknown key `{}`", *key));
  }
  if (const yaml::Value* profile = yaml::find(fields, "profile")) {
    if (const std::string* text = profile->untagged().as_string()) {
      base.profile = *text;
      usage_.source(*text, rel, file.line_of("profile", line));
    } else {
      invalid("invalid-field", line, "`profile` must be a string");
    }
  }
  if (const yaml::Value* vars = yaml::find(fields, "vars")) {
    // A null `vars` is an error here, unlike in a set file, where it means no vars.
    if (vars->as_mapping() != nullptr) {
      lay_over(base.vars, yaml::yaml_map_to_json(*vars));
    } else {
      invalid("invalid-field", line, "`vars` must be a map");
    }
  }
  if (const yaml::Value* output = yaml::find(fields, "output")) {
    if (const yaml::Mapping* overlay = output->untagged().as_mapping()) {
      // The overlay is merged into this Set's own copy of the output settings; a returned text
      // means it was refused and becomes the error message.
      if (auto error = merge_output(base.output, *overlay)) invalid("invalid-field", line, *error);
    } else {
      invalid("invalid-field", line, "`output` must be a map");
    }
  }
  // The key's presence alone triggers the error; its value is not looked at.
  if (yaml::find(fields, "schedule") != nullptr) {
    diagnostics_.error("schedule-moved", rel, line,
                       schedule_moved_text(fmt::format("{}: `schedule`", label)));
  }
  // A snapshot is needed because `queries` is cleared and refilled when the map lists its own
  // queries. Looking names up in the list being rebuilt would find nothing at first.
  const std::vector<QueryEntry> all = queries;
  apply_set_queries(label, file, fields, line, all, queries);
  if (const yaml::Value* names = yaml::find(fields, "tab_names")) {
    if (const yaml::Mapping* map = names->as_mapping()) {
      // Only stored here; resolve_set_entry passes it to finish_binding together with the final
      // query list.
      tab_names = *map;
    } else {
      invalid("invalid-field", line, "`tab_names` must be a map of query name to tab name");
    }
  }
}

// With neither key the Set keeps the report's whole list. With both, the error is reported and the
// list is also left whole, since picking one key over the other would be a guess.
void Loader::apply_set_queries(const std::string& label, const yaml::YamlFile& file,
                               const yaml::Mapping& fields, std::optional<std::uint32_t> line,
                               const std::vector<QueryEntry>& all,
                               std::vector<QueryEntry>& queries) {
  const yaml::Value* exclude = yaml::find(fields, "exclude");
  const yaml::Value* listed = yaml::find(fields, "queries");
  if (exclude != nullptr && listed != nullptr) {
    diagnostics_.error("exclude-and-queries", file.path(), line,
                       fmt::format("{}: use either `exclude:` or `queries:`, not both", label));
    return;
  }
  if (exclude != nullptr) apply_exclude(label, file, *exclude, line, all, queries);
  if (listed != nullptr) apply_listed_queries(label, file, *listed, line, all, queries);
}

// Removes the named queries from the Set's list. A value that doesn't yield a list of names is
// reported and removes nothing.
void Loader::apply_exclude(const std::string& label, const yaml::YamlFile& file,
                           const yaml::Value& exclude, std::optional<std::uint32_t> line,
                           const std::vector<QueryEntry>& all, std::vector<QueryEntry>& queries) {
  const yaml::Sequence* items = exclude.untagged().as_sequence();
  const auto names = items == nullptr ? std::nullopt : string_list(*items);
  if (!names) {
    diagnostics_.error("invalid-field", file.path(), line,
                       fmt::format("{}: `exclude` must be a list of query names", label));
    return;
  }
  // An unknown name is reported without ending the loop, and the valid names beside it still take
  // effect.
  for (const std::string& name : *names) {
    if (has_query(all, name)) continue;
    diagnostics_.error(
        "unknown-query", file.path(), file.line_of("exclude", line),
        fmt::format("{}: `exclude` names `{}`, which isn't in the report's `queries:`", label,
                    name));
  }
  // Removes by name, so every repeat goes too: from b, a, b, `exclude: [b]` leaves just a.
  // Excluding all names leaves an empty list at this point.
  std::erase_if(queries, [&](const QueryEntry& entry) {
    return std::find(names->begin(), names->end(), entry.query) != names->end();
  });
}

// One copy of the report's entry per listed name, in list order; a map
// element may rename the copy's tab or switch it off.
void Loader::apply_listed_queries(const std::string& label, const yaml::YamlFile& file,
                                  const yaml::Value& listed, std::optional<std::uint32_t> line,
                                  const std::vector<QueryEntry>& all,
                                  std::vector<QueryEntry>& queries) {
  const yaml::Sequence* items = listed.untagged().as_sequence();
  if (items == nullptr) {
    diagnostics_.error("invalid-field", file.path(), line,
                       fmt::format("{}: `queries` must be a list", label));
    return;
  }
  // Cleared only once the value is known to be a list, so a malformed `queries` leaves the
  // report's entries alone. From here on the result holds just what the loop adds, which is
  // nothing if no name is found.
  queries.clear();
  for (const yaml::Value& item : *items) {
    const yaml::Mapping* map = item.untagged().as_mapping();
    const yaml::Value* query = map == nullptr ? nullptr : yaml::find(*map, "query");
    const std::string* name = item.untagged().as_string();
    // Brings both forms, a plain name and a map with `query:`, to the same pointer, so the lookup
    // below needn't tell them apart.
    if (name == nullptr && query != nullptr) name = query->untagged().as_string();
    if (name == nullptr) continue;
    // Takes the first entry of that name. If the report lists `b` plainly and later `b` with a tab
    // name, listing `b` here copies the plain one.
    const auto found = std::find_if(all.begin(), all.end(),
                                    [&](const QueryEntry& entry) { return entry.query == *name; });
    if (found == all.end()) {
      diagnostics_.error(
          "unknown-query", file.path(), file.line_of("queries", line),
          fmt::format("{}: `queries` names `{}`, which isn't in the report's `queries:`", label,
                      *name));
      continue;
    }
    // A copy, so that changing its tab leaves `all` untouched and the same query can be listed
    // twice with different tab names.
    QueryEntry copy = *found;
    const yaml::Value* tab_name = map == nullptr ? nullptr : yaml::find(*map, "tab_name");
    // A `tab_name` that isn't a string is reported, but the entry still goes in with the tab name
    // it has in the report.
    if (tab_name != nullptr && tab_name->as_string() != nullptr) {
      copy.tab_name = *tab_name->as_string();
    } else if (tab_name != nullptr) {
      diagnostics_.error("invalid-field", file.path(), line,
                         fmt::format("{}: {}", label, tab_name_list_text(*name)));
    }
    const yaml::Value* tab = map == nullptr ? nullptr : yaml::find(*map, "tab");
    if (tab != nullptr && tab->untagged().as_bool() != nullptr)
      copy.tab = *tab->untagged().as_bool();
    queries.push_back(std::move(copy));
  }
}

}  // namespace karvo_core::project
