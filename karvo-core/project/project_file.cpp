// Reading karvo_project.yml: the target path first, then the key check and
// every setting with its own diagnostic. Only the target, the top-level shape
// and `name` end the load; any other bad setting keeps its default.
#include <algorithm>
#include <cctype>
#include <exception>
#include <unordered_set>

#include <date/tz.h>
#include <fmt/format.h>

#include "karvo-core/project/loader.h"

namespace karvo_core::project {
namespace {

constexpr std::string_view kProjectFile = "karvo_project.yml";

// Top-level keys that pass without a diagnostic. A new setting needs an entry here as well as the
// code that reads it, or projects using it get `unknown-key`. The views point at string literals,
// so they stay valid for the whole run.
const std::unordered_set<std::string_view> kProjectKeys = {
    "name",           "target_path",        "default_profile",        "default_set",    "vars",
    "run_query_max_rows", "dispatch",       "format_options",         "mask_secrets",   "timezone",
    "week_start",     "week_numbering",     "lookup_inline_max_rows", "default_output", "reports",
    "plugins"};

// Also true for empty text, because all_of holds on an empty range. The cast is needed since
// isspace is undefined for negative values, which the bytes of non-ASCII text can be where char is
// signed.
bool is_blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return std::isspace(static_cast<unsigned char>(c)); });
}

// A whole number at least `minimum`, tags looked through.
std::optional<std::uint64_t> whole_number(const yaml::Value& value, std::int64_t minimum) {
  const yaml::Number* number = value.untagged().as_number();
  // The signed comparison has to come before the cast: -1 would otherwise turn into
  // 18446744073709551615 and pass as a huge limit. Both callers give a minimum of 0 or 1, so the
  // cast never sees a negative number.
  if (number == nullptr || !number->is_integer || number->integer < minimum) return std::nullopt;
  return static_cast<std::uint64_t>(number->integer);
}

// Looks through tags, unlike opt_string, and reports nothing: the caller has to turn an empty
// result into its own diagnostic.
std::optional<std::string> untagged_string(const yaml::Value& value) {
  const std::string* text = value.untagged().as_string();
  return text == nullptr ? std::nullopt : std::optional<std::string>(*text);
}

}  // namespace

// locate_zone throws for a name it doesn't know, so the exception is the normal "no" answer here.
// It also throws when the time zone database can't be loaded, and then even `UTC` is refused.
bool is_time_zone(const std::string& name) {
  try {
    return date::locate_zone(name) != nullptr;
  } catch (const std::exception&) {
    return false;
  }
}

// An absent key and a value of the wrong kind both return nothing, but only the second is
// reported. Callers can't tell the two apart and needn't report again.
std::optional<std::string> Loader::opt_string(const yaml::YamlFile& file, const yaml::Mapping& mapping,
                                              std::string_view key) {
  const yaml::Value* value = yaml::find(mapping, key);
  if (value == nullptr) return std::nullopt;
  if (const std::string* text = value->as_string()) return *text;
  diagnostics_.error("invalid-field", file.path(), file.line_of(key), fmt::format("`{}` must be a string", key));
  return std::nullopt;
}

// Returns the name exactly as written once the lookup accepts it. `label` opens the message and
// `file` and `line` are passed in, so the check isn't tied to one setting.
std::optional<std::string> Loader::timezone_value(const yaml::Value& value, const std::string& file,
                                                  std::optional<std::uint32_t> line, std::string_view label) {
  const std::string* text = value.untagged().as_string();
  if (text == nullptr) {
    diagnostics_.error("invalid-timezone", file, line,
                       fmt::format("{} must be a string, an IANA timezone name such as `Australia/Sydney`", label));
    return std::nullopt;
  }
  if (is_time_zone(*text)) return *text;
  diagnostics_.error(
      "invalid-timezone", file, line,
      fmt::format("{}: `{}` isn't a timezone; use an IANA name such as `UTC` or `Australia/Sydney`", label, *text));
  return std::nullopt;
}

void Loader::old_plugin_key(const yaml::YamlFile& file, std::string_view key) {
  diagnostics_.error("moved-plugin-declaration", file.path(), file.line_of(key),
                     fmt::format("`{}:` no longer declares plugins: list plugin packages under `plugins:` instead "
                                 "(e.g. `plugins: [duckdb, object_store]`)",
                                 key));
}

// Sets target_ and target_rel_, and returns false only after pushing a diagnostic. Both members
// are left untouched on failure.
bool Loader::resolve_target(const yaml::YamlFile& file) {
  std::optional<std::string> written;
  const yaml::Mapping* top = file.value().untagged().as_mapping();
  // A file that isn't a map counts as having no `target_path`; read_project_file reports the wrong
  // shape.
  const yaml::Value* value = top == nullptr ? nullptr : yaml::find(*top, "target_path");
  if (value != nullptr) {
    written = untagged_string(*value);
    if (!written) {
      diagnostics_.error("invalid-field", std::string(kProjectFile), file.line_of("target_path"),
                         "`target_path` must be a path");
      return false;
    }
  }
  const target::Environment environment{options_.environment.target_path, options_.environment.home};
  auto resolved = target::resolve(root_, options_.target_path, written, environment);
  if (!resolved) {
    // Picks the place to blame: the project file is named only if neither the option nor a
    // non-empty environment value was given. With `KARVO_TARGET_PATH` set to `x` the message has
    // no file or line; with it set but empty, it points at `target_path`. This has to match the
    // precedence in target::resolve, or the message would name the wrong place.
    const bool env_set = environment.target_path && !environment.target_path->empty();
    const bool from_file = !options_.target_path && !env_set;
    diagnostics_.error("invalid-target-path", from_file ? std::optional<std::filesystem::path>(kProjectFile) : std::nullopt,
                       from_file ? file.line_of("target_path") : std::nullopt, resolved.error());
    return false;
  }
  target_ = *resolved;
  target_rel_ = target::inside(root_, target_.path);
  return true;
}

// Returns false when the file isn't a map or `name` is unusable. Unknown keys and bad settings are
// reported but don't change the result.
bool Loader::read_project_file(const yaml::YamlFile& file) {
  const yaml::Mapping* top = file.value().untagged().as_mapping();
  if (top == nullptr) {
    diagnostics_.error("invalid-project", std::string(kProjectFile), std::nullopt,
                       fmt::format("{} must be a map", kProjectFile));
    return false;
  }
  for (const yaml::Entry& entry : *top) {
    const std::string* key = entry.key.untagged().as_string();
    // A key that isn't a string is skipped without a message.
    if (key == nullptr || kProjectKeys.count(*key) != 0) continue;
    // These keys get the more helpful message about `plugins:`; the `continue` keeps them from
    // being reported as unknown as well.
    if (*key == "sources" || *key == "formats" || *key == "destinations") {
      old_plugin_key(file, *key);
      continue;
    }
    diagnostics_.error("unknown-key", std::string(kProjectFile), file.line_of(*key),
                       fmt::format("unknown key `{}`", *key));
  }
  const yaml::Value* name = yaml::find(*top, "name");
  if (name == nullptr) {
    diagnostics_.error("missing-field", std::string(kProjectFile), std::nullopt, "missing required field `name`");
  } else if (name->as_string() == nullptr || is_blank(*name->as_string())) {
    diagnostics_.error("invalid-field", std::string(kProjectFile), file.line_of("name"),
                       "`name` must be a non-empty string");
  } else {
    // The name is stored untrimmed; the blank check only refuses names made up wholly of white
    // space.
    project_.name = *name->as_string();
    name_valid_ = true;
  }
  // Runs even when `name` was refused, so one load shows the problems in the other settings too.
  read_settings(file, *top);
  return name_valid_;
}

// Each setting is handled on its own, and a bad one is reported without stopping those after it. A
// field with a default is assigned only from a valid value.
void Loader::read_settings(const yaml::YamlFile& file, const yaml::Mapping& top) {
  project_.default_profile = opt_string(file, top, "default_profile");
  project_.default_set = opt_string(file, top, "default_set");
  // `vars:` with nothing after it counts as not given and leaves the empty object in place.
  if (const yaml::Value* vars = yaml::find(top, "vars"); vars != nullptr && !vars->is_null()) {
    if (vars->as_mapping() != nullptr) {
      project_.vars = yaml::yaml_map_to_json(*vars);
    } else {
      diagnostics_.error("invalid-field", std::string(kProjectFile), file.line_of("vars"), "`vars` must be a map");
    }
  }
  read_numbers(file, top);
  parse_dispatch(file, top);
  read_format_options(file, top);
  // as_bool returns a pointer, so the `if` asks whether the value is a boolean at all, not whether
  // it is true. Anything else is reported and leaves masking on, the default.
  if (const yaml::Value* mask = yaml::find(top, "mask_secrets")) {
    if (const bool* flag = mask->as_bool()) {
      project_.mask_secrets = *flag;
    } else {
      diagnostics_.error("invalid-field", std::string(kProjectFile), file.line_of("mask_secrets"),
                         "`mask_secrets` must be true or false");
    }
  }
  if (const yaml::Value* zone = yaml::find(top, "timezone")) {
    project_.timezone = timezone_value(*zone, std::string(kProjectFile), file.line_of("timezone"), "`timezone`");
  }
  read_calendar(file, top);
}

// The two limits differ at zero: `run_query_max_rows: 0` is refused and leaves 10000, while
// `lookup_inline_max_rows: 0` is accepted and stored.
void Loader::read_numbers(const yaml::YamlFile& file, const yaml::Mapping& top) {
  if (const yaml::Value* rows = yaml::find(top, "run_query_max_rows")) {
    if (auto number = whole_number(*rows, 1)) {
      project_.run_query_max_rows = *number;
    } else {
      diagnostics_.error("invalid-field", std::string(kProjectFile), file.line_of("run_query_max_rows"),
                         "`run_query_max_rows` must be a positive whole number");
    }
  }
  if (const yaml::Value* rows = yaml::find(top, "lookup_inline_max_rows")) {
    if (auto number = whole_number(*rows, 0)) {
      project_.lookup_inline_max_rows = *number;
    } else {
      diagnostics_.error("invalid-field", std::string(kProjectFile), file.line_of("lookup_inline_max_rows"),
                         "`lookup_inline_max_rows` must be a whole number");
    }
  }
}

// A bad entry is reported and skipped while the others are kept. Every message points at the
// `dispatch` key, not at the entry. A null value isn't a list and is an error here, unlike for
// `vars` and `format_options`.
void Loader::parse_dispatch(const yaml::YamlFile& file, const yaml::Mapping& top) {
  const yaml::Value* dispatch = yaml::find(top, "dispatch");
  if (dispatch == nullptr) return;
  const auto line = file.line_of("dispatch");
  const yaml::Sequence* entries = dispatch->untagged().as_sequence();
  if (entries == nullptr) {
    diagnostics_.error("invalid-field", std::string(kProjectFile), line,
                       "`dispatch` must be a list of `{macro_namespace, search_order}`");
    return;
  }
  for (const yaml::Value& entry : *entries) {
    const yaml::Mapping* fields = entry.untagged().as_mapping();
    const yaml::Value* space = fields == nullptr ? nullptr : yaml::find(*fields, "macro_namespace");
    const yaml::Value* order = fields == nullptr ? nullptr : yaml::find(*fields, "search_order");
    std::vector<std::string> names;
    if (order != nullptr && order->untagged().as_sequence() != nullptr) {
      for (const yaml::Value& item : *order->untagged().as_sequence()) {
        // Items that aren't strings are dropped without a message: `[a, [b]]` becomes just `a`. An
        // error follows only if no name is left.
        if (const std::string* text = item.untagged().as_string()) names.push_back(*text);
      }
    }
    if (space == nullptr || space->untagged().as_string() == nullptr || names.empty()) {
      diagnostics_.error("invalid-field", std::string(kProjectFile), line,
                         "each `dispatch` entry needs `macro_namespace` and a non-empty `search_order` list");
      continue;
    }
    // A later entry for the same namespace replaces the earlier search order; the two aren't
    // joined.
    project_.dispatch[*space->untagged().as_string()] = std::move(names);
  }
}

// All or nothing: if one format's options aren't a map, the whole setting is refused, valid
// formats included.
void Loader::read_format_options(const yaml::YamlFile& file, const yaml::Mapping& top) {
  const yaml::Value* options = yaml::find(top, "format_options");
  if (options == nullptr || options->is_null()) return;
  const yaml::Mapping* formats = options->as_mapping();
  // all_of holds for an empty map, so `format_options: {}` is valid.
  const bool valid = formats != nullptr && std::all_of(formats->begin(), formats->end(), [](const yaml::Entry& e) {
                       return e.value.untagged().as_mapping() != nullptr;
                     });
  if (!valid) {
    diagnostics_.error("invalid-field", std::string(kProjectFile), file.line_of("format_options"),
                       "`format_options` must map format names to their options, e.g. `delimited: {delimiter: \"|\"}`");
    return;
  }
  // Keeps the YAML value as it is; project_.format_options isn't filled by this method.
  format_options_yaml_ = *options;
}

void Loader::read_calendar(const yaml::YamlFile& file, const yaml::Mapping& top) {
  if (const yaml::Value* start = yaml::find(top, "week_start")) {
    const auto text = untagged_string(*start);
    // An empty optional compares unequal to any text, so a value that isn't a string falls through
    // to the error, and the dereference below runs only when there is text. The match is
    // case-sensitive: `Monday` is refused and the default stays.
    if (text == "monday" || text == "sunday") {
      project_.week_start = *text == "monday" ? dates::WeekStart::Monday : dates::WeekStart::Sunday;
    } else {
      diagnostics_.error("invalid-field", std::string(kProjectFile), file.line_of("week_start"),
                         "`week_start` must be `monday` or `sunday`");
    }
  }
  if (const yaml::Value* numbering = yaml::find(top, "week_numbering")) {
    const auto text = untagged_string(*numbering);
    if (text == "iso" || text == "us") {
      project_.week_numbering = *text == "iso" ? dates::WeekNumbering::Iso : dates::WeekNumbering::Us;
    } else {
      diagnostics_.error("invalid-field", std::string(kProjectFile), file.line_of("week_numbering"),
                         "`week_numbering` must be `iso` or `us`");
    }
  }
}

// One item that isn't a string makes the whole result empty, whereas parse_dispatch drops such
// items. An empty sequence gives an empty list, not nullopt, so callers can tell the two apart.
std::optional<std::vector<std::string>> string_list(const yaml::Sequence& items) {
  std::vector<std::string> out;
  for (const yaml::Value& item : items) {
    const std::string* text = item.untagged().as_string();
    if (text == nullptr) return std::nullopt;
    out.push_back(*text);
  }
  return out;
}

// Removes repeats in place, keeping the first of each and the order of the rest: `b, a, b` becomes
// `b, a`. Sorting first would lose that order.
void dedup(std::vector<std::string>& texts) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> kept;
  for (std::string& text : texts) {
    // The set stores its own copy, so the text can be moved out afterwards. Moving before the
    // insert would leave the set with a moved-from string and break the check for repeats.
    if (seen.insert(text).second) kept.push_back(std::move(text));
  }
  texts = std::move(kept);
}

}  // namespace karvo_core::project
