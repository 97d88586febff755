/*
 * Checks one column entry of a fixed-width layout and gathers its mistakes as texts for the user,
 * instead of stopping at the first. column_errors settles how the messages name the column, looks
 * for unknown keys, then passes the entry and its error list to shape_errors, which judges the
 * picture or width and the options that must agree with them. An entry that isn't a map ends the
 * check at once, since no key could be read from it. one_char stands apart: it reads a
 * one-character option out of an entry.
 */
#include <fmt/format.h>

#include <array>

#include "karvo-text/unicode.h"
#include "plugins/fixed_width/layout.h"

namespace karvo_plugin_fixed_width {

namespace {

// The keys an entry may have. A new option must be added here as well as checked below, or
// column_errors reports it as unknown.
constexpr std::array<std::string_view, 13> kKeys = {"name",     "width",     "picture",       "type",
                                                    "header",   "align",     "pad",           "truncate",
                                                    "decimals", "decimal_point", "sign",      "date_format",
                                                    "null_fill"};
constexpr std::array<const char*, 3> kNumberOptions = {"decimals", "decimal_point", "sign"};

bool has(const Json& entry, const char* key) { return entry.contains(key); }

// Counts Unicode scalars, not bytes: U+00E9 takes two bytes in UTF-8 and passes, while "ab" fails.
bool is_single_char(const Json& value) {
  if (!value.is_string()) return false;
  const auto& text = value.get_ref<const std::string&>();
  return !text.empty() && karvo_text::unicode::count_scalars(text) == 1;
}

// A value that isn't a string is simply no match, so the caller's one message covers a wrong type
// and a wrong word alike.
bool is_one_of(const Json& value, std::initializer_list<const char*> choices) {
  if (!value.is_string()) return false;
  for (const char* choice : choices) {
    if (value.get_ref<const std::string&>() == choice) return true;
  }
  return false;
}

bool has_number_option(const Json& entry) {
  for (const char* key : kNumberOptions) {
    if (has(entry, key)) return true;
  }
  return false;
}

// Steps of the check that concern the picture, the width and the type.
void shape_errors(const std::string& label, const Json& entry, std::vector<std::string>& errors) {
  // Stays empty without a picture and also with a broken one, so a picture that fails to parse
  // brings no second error about its kind.
  std::optional<Picture> parsed;
  if (has(entry, "picture")) {
    if (!entry["picture"].is_string()) {
      errors.push_back(fmt::format("{} `picture` must be a string like 9(7)V99", label));
    } else if (auto result = picture(entry["picture"].get<std::string>()); !result) {
      errors.push_back(fmt::format("{}: {}", label, result.error()));
    } else {
      parsed = *result;
    }
    // Runs for a broken picture too, since the clash of keys doesn't depend on its content. `sign`
    // isn't in the list, so this check lets it stand beside a picture.
    for (const char* key : {"width", "decimals", "decimal_point"}) {
      if (has(entry, key)) errors.push_back(fmt::format("{} has both `picture` and `{}`; the picture sets it", label, key));
    }
  } else {
    const Json* width = entry.contains("width") ? &entry["width"] : nullptr;
    // An unsigned value is compared as unsigned, so one beyond the int64 range isn't mistaken for
    // a negative and goes on to the kMaxWidth check. 0, -3, 2.5 and "10" all fail here.
    const bool positive = width && width->is_number_integer() &&
                          (width->is_number_unsigned() ? width->get<std::uint64_t>() > 0 : width->get<int64_t>() > 0);
    if (!positive) {
      errors.push_back(fmt::format("{} needs a positive whole-number `width`, or a `picture`", label));
    } else if (width->get<std::uint64_t>() > kMaxWidth) {
      errors.push_back(fmt::format("{} `width` must be at most {} characters", label, kMaxWidth));
    }
  }
  // False for a missing or broken picture as well as for a numeric one, which is why the `type:
  // text` check below also asks whether `parsed` is set.
  const bool text_picture = parsed && parsed->kind == Kind::Text;
  if (has(entry, "align") && !is_one_of(entry["align"], {"left", "right"})) {
    errors.push_back(fmt::format("{} `align` must be `left` or `right`", label));
  }
  for (const char* key : {"pad", "null_fill"}) {
    if (has(entry, key) && !is_single_char(entry[key])) {
      errors.push_back(fmt::format("{} `{}` must be a single character", label, key));
    }
  }
  if (has(entry, "truncate") && !entry["truncate"].is_boolean()) {
    errors.push_back(fmt::format("{} `truncate` must be true or false", label));
  }
  if (has(entry, "header") && !entry["header"].is_string()) {
    errors.push_back(fmt::format("{} `header` must be text: the column's label in the header record", label));
  }
  if (has(entry, "type")) {
    const Json& type = entry["type"];
    if (is_one_of(type, {"text"})) {
      // A numeric picture counts as a number option: `type: text` with 9(5) fails even without
      // `decimals`, `decimal_point` or `sign`.
      if (has_number_option(entry) || (parsed && !text_picture)) {
        errors.push_back(fmt::format("{} has `type: text` and a number option", label));
      }
    } else if (!is_one_of(type, {"number"})) {
      errors.push_back(fmt::format("{} `type` must be `text` or `number`", label));
    }
    if (is_one_of(type, {"number"}) && text_picture) {
      errors.push_back(fmt::format("{} has `type: number` and a text `picture` (X)", label));
    }
  }
  if (has(entry, "decimals")) {
    const Json& decimals = entry["decimals"];
    const bool good = decimals.is_number_unsigned() || (decimals.is_number_integer() && decimals.get<int64_t>() >= 0);
    // `good` must come first: it keeps -1 from the unsigned read, which would turn it into a huge
    // number. 0 and 38 pass, 39 fails.
    if (!good || decimals.get<std::uint64_t>() > 38) {
      errors.push_back(fmt::format("{} `decimals` must be a whole number from 0 to 38", label));
    }
  }
  if (has(entry, "decimal_point") && !is_one_of(entry["decimal_point"], {".", ",", "implied"})) {
    errors.push_back(fmt::format("{} `decimal_point` must be \".\", \",\" or `implied`", label));
  }
  if (has(entry, "decimal_point") && is_one_of(entry["decimal_point"], {"implied"}) && !has(entry, "decimals")) {
    errors.push_back(
        fmt::format("{} has `decimal_point: implied` without `decimals`: say how many digits are decimals", label));
  }
  if (has(entry, "sign") && !is_one_of(entry["sign"], {"leading", "always", "trailing", "overpunch", "none"})) {
    errors.push_back(fmt::format("{} `sign` must be `leading`, `always`, `trailing`, `overpunch` or `none`", label));
  }
  // Independent of the `type` check, so an X picture with `type: text` and a `sign` gets both
  // messages.
  if (text_picture && has_number_option(entry)) {
    errors.push_back(fmt::format("{} has a text `picture` (X) and a number option", label));
  }
}

}  // namespace

std::vector<std::string> column_errors(std::size_t position, const Json& entry) {
  if (!entry.is_object()) return {fmt::format("column {} must be a map with `name` and `width`", position)};
  std::vector<std::string> errors;
  // Has to be settled before the other checks, since their messages start with it: the name where
  // there is one, the position otherwise.
  std::string label;
  if (entry.contains("name") && entry["name"].is_string()) {
    label = fmt::format("column `{}`", entry["name"].get<std::string>());
  } else {
    errors.push_back(fmt::format("column {} has no `name`", position));
    label = fmt::format("column {}", position);
  }
  for (const auto& [key, value] : entry.items()) {
    if (std::find(kKeys.begin(), kKeys.end(), key) == kKeys.end()) {
      errors.push_back(fmt::format("{} has unknown key `{}`", label, key));
    }
  }
  shape_errors(label, entry, errors);
  if (has(entry, "date_format") &&
      (!entry["date_format"].is_string() || !is_valid_date_pattern(entry["date_format"].get<std::string>()))) {
    errors.push_back(fmt::format("{} `date_format` must be a strftime pattern like \"%Y%m%d\"", label));
  }
  return errors;
}

// Returns the whole UTF-8 sequence of the first character, so a pad of several bytes isn't split.
// A missing key, a value that isn't a string and an empty string give none. Longer text is cut to
// its first character without an error; column_errors is what reports it for `pad` and
// `null_fill`.
std::optional<std::string> one_char(const Json& entry, std::string_view key) {
  auto found = entry.find(key);
  if (found == entry.end() || !found->is_string() || found->get_ref<const std::string&>().empty()) return std::nullopt;
  const std::string& text = found->get_ref<const std::string&>();
  return text.substr(0, karvo_text::unicode::decode_at(text, 0).length_bytes);
}

}  // namespace karvo_plugin_fixed_width
