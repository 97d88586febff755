// One Binding's merged output block typed into its Output: format, options
// (the block's own first, then the format's project defaults), destinations,
// spreadsheet template and extension. Every finding names the Binding's label
// and file, has no line, and leaves the rest of the Output as typed.
#include <fmt/format.h>

#include <algorithm>

#include "karvo-core/formats/formats.h"
#include "karvo-core/project/loader.h"
#include "karvo-protocol/util/parse_cell.h"

namespace karvo_core::project {
namespace {

// Keys that have a typed field of their own in `Output`. They are kept out of `options`, whether
// they come from the block or from the project defaults.
bool is_output_key(std::string_view key) {
  return key == "format" || key == "template" || key == "extension" || key == "destination";
}

// A value that can't be turned into JSON becomes null, so its key still shows up in the options.
nlohmann::ordered_json json_of(const yaml::Value& value) {
  return yaml::to_json(value).value_or(nullptr);
}

// Null both for a missing key and for a value that isn't a string; callers can't tell the two
// apart and treat them alike.
const std::string* text_of(const yaml::Mapping& map, std::string_view key) {
  const yaml::Value* value = yaml::find(map, key);
  return value == nullptr ? nullptr : value->untagged().as_string();
}

// Unicode white space as the text holds it in UTF-8.
bool has_white_space(std::string_view text) {
  // Each entry takes several bytes in UTF-8, so it is searched for as a whole. Matching single
  // bytes would misfire: U+00A0 is C2 A0, and the letter à is C3 A0.
  static constexpr std::string_view kWide[] = {"\u0085", "\u00a0", "\u1680", "\u2000", "\u2001",
                                               "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
                                               "\u2007", "\u2008", "\u2009", "\u200a", "\u2028",
                                               "\u2029", "\u202f", "\u205f", "\u3000"};
  if (text.find_first_of(" \t\n\v\f\r") != std::string_view::npos) return true;
  return std::any_of(std::begin(kWide), std::end(kWide), [&](std::string_view space) {
    return text.find(space) != std::string_view::npos;
  });
}

}  // namespace

// Findings don't stop the typing: each part is filled as far as it can be, so one pass reports the
// problems of the whole block.
Output Loader::typed_output(const std::string& label, const std::string& file,
                            const yaml::Mapping& block, const std::vector<QueryEntry>& queries,
                            Usage& usage) {
  Output output;
  const std::string* format = text_of(block, "format");
  // A `format` that is missing or not a string falls back to the default format, which is then
  // recorded in `usage` like a written one.
  output.format = format == nullptr ? std::string(formats::kDefaultFormat) : *format;
  const formats::Format known = formats::describe(output.format);
  usage.format(output.format, label, file);
  for (const yaml::Entry& entry : block) {
    const std::string* key = entry.key.untagged().as_string();
    if (key == nullptr || is_output_key(*key)) continue;
    output.options[*key] = json_of(entry.value);
  }
  // Runs after the block's own options so that those win. Only the defaults of the chosen format
  // are looked up.
  if (const auto defaults = project_.format_options.find(output.format);
      defaults != project_.format_options.end()) {
    for (const auto& [key, value] : defaults->second.items()) {
      // `contains` tests for the key, not its value: an option written as null in the block still
      // keeps the project default out.
      if (is_output_key(key) || output.options.contains(key)) continue;
      output.options[key] = value;
    }
  }
  if (const yaml::Value* destination = yaml::find(block, "destination")) {
    output.destinations = typed_destinations(label, file, *destination, usage);
  }
  if (!known.takes_column_options) {
    for (const QueryEntry& query : queries) {
      if (query.columns.empty()) continue;
      diagnostics_.error("invalid-field", file, std::nullopt,
                         fmt::format("{}: `columns` on query `{}` only applies to the xlsx format",
                                     label, query.query));
    }
  }
  const yaml::Value* templ = yaml::find(block, "template");
  // A null template counts as not given. For `extension` below, null has a meaning, so it is
  // passed on.
  if (templ != nullptr && !templ->untagged().is_null()) {
    if (!known.takes_template) {
      diagnostics_.error(
          "invalid-output-option", file, std::nullopt,
          fmt::format("{}: `output.template` only applies to the xlsx format", label));
    }
    // Typed even after the error above, so mistakes inside the template are reported in the same
    // run.
    output.template_ = typed_template(label, file, *templ, queries);
  }
  if (const yaml::Value* extension = yaml::find(block, "extension")) {
    output.extension = typed_extension(label, file, *extension, output.format);
  }
  return output;
}

std::vector<Destination> Loader::typed_destinations(const std::string& label,
                                                    const std::string& file,
                                                    const yaml::Value& value, Usage& usage) {
  std::vector<Destination> out;
  const yaml::Value& bare = value.untagged();
  // An empty `destination:` means none and is no error, unlike the empty list further down.
  if (bare.is_null()) return out;
  if (const yaml::Mapping* map = bare.as_mapping()) {
    // An empty result means `typed_destination` has already recorded its finding, so nothing is
    // added here.
    if (auto destination = typed_destination(*map, label, file, usage))
      out.push_back(std::move(*destination));
    return out;
  }
  const yaml::Sequence* items = bare.as_sequence();
  if (items == nullptr) {
    diagnostics_.error(
        "invalid-field", file, std::nullopt,
        fmt::format("{}: `output.destination` must be a map or a list of maps", label));
    return out;
  }
  if (items->empty()) {
    diagnostics_.error(
        "invalid-field", file, std::nullopt,
        fmt::format("{}: `output.destination` is an empty list; name at least one destination, or "
                    "remove it to keep the output in target/",
                    label));
  }
  // A bad entry is skipped and the rest are kept. Messages count from 1, so index 1 is reported as
  // entry 2.
  for (size_t i = 0; i < items->size(); ++i) {
    const yaml::Mapping* map = (*items)[i].untagged().as_mapping();
    if (map == nullptr) {
      diagnostics_.error(
          "invalid-field", file, std::nullopt,
          fmt::format("{}: `output.destination` entry {} must be a map", label, i + 1));
      continue;
    }
    if (auto destination = typed_destination(*map, label, file, usage))
      out.push_back(std::move(*destination));
  }
  return out;
}

// Empty only when `profile` is missing or not a string, since nothing can be looked up without it.
// Other mistakes are reported and the destination is kept.
std::optional<Destination> Loader::typed_destination(const yaml::Mapping& map,
                                                     const std::string& label,
                                                     const std::string& file, Usage& usage) {
  const std::string* profile = text_of(map, "profile");
  if (profile == nullptr) {
    diagnostics_.error(
        "invalid-field", file, std::nullopt,
        fmt::format("{}: `output.destination` needs a `profile:` naming a profiles.yml entry",
                    label));
    return std::nullopt;
  }
  Destination destination;
  destination.profile = *profile;
  if (const yaml::Value* path = yaml::find(map, "path");
      path != nullptr && !path->untagged().is_null()) {
    if (const std::string* text = path->untagged().as_string()) {
      destination.path = *text;
    } else {
      diagnostics_.error(
          "invalid-field", file, std::nullopt,
          fmt::format("{}: destination `{}`: `path` must be a string", label, *profile));
    }
  }
  // Recorded once the profile name is known, even if `path` was wrong, so the use of the profile
  // isn't lost.
  usage.destination(*profile, file, std::nullopt);
  for (const yaml::Entry& entry : map) {
    const std::string* key = entry.key.untagged().as_string();
    // `path` is left out here even when it had the wrong type, so a rejected value doesn't come
    // back as an option.
    if (key == nullptr || *key == "profile" || *key == "path") continue;
    destination.options[*key] = json_of(entry.value);
  }
  return destination;
}

// `nullopt` is returned only for a value of the wrong type. An empty string is a real answer, "no
// extension", and a text that was reported is still returned.
std::optional<std::string> Loader::typed_extension(const std::string& label,
                                                   const std::string& file,
                                                   const yaml::Value& value,
                                                   const std::string& format) {
  const yaml::Value& bare = value.untagged();
  std::optional<std::string> kept;
  if (const std::string* text = bare.as_string()) {
    // Drops one leading dot at most: `.aba` and `aba` both give `aba`, while `..aba` gives `.aba`.
    // The test for empty has to come first because `front()` needs a character.
    kept = text->empty() || text->front() != '.' ? *text : text->substr(1);
    if (kept->find_first_of("/\\") != std::string::npos || has_white_space(*kept)) {
      diagnostics_.error(
          "invalid-output-option", file, std::nullopt,
          fmt::format("{}: `extension` must be a file extension like `aba` (no path, no spaces)",
                      label));
    }
  } else if (bare.is_null() || (bare.as_bool() != nullptr && !*bare.as_bool())) {
    // Only null and `false` mean none; `true` falls through to the error below.
    kept = std::string();
  } else {
    diagnostics_.error(
        "invalid-output-option", file, std::nullopt,
        fmt::format("{}: `extension` must be a string (`aba`), or `\"\"`/`false` for none", label));
    return std::nullopt;
  }
  // Reached by every value of an accepted type, so `false` or `""` is reported for an Excel
  // workbook format too, and a text with a slash gets both findings.
  if (formats::describe(format).excel_workbook) {
    diagnostics_.error(
        "invalid-output-option", file, std::nullopt,
        fmt::format("{}: `extension` doesn't apply to xlsx (Excel only opens .xlsx workbooks)",
                    label));
  }
  return kept;
}

}  // namespace karvo_core::project
