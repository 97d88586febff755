/*
 * Turns a JSON map into options per column plus a list of messages. parse_columns hands each
 * column object to read_column, which finds the target field with slot, requires a string, lets
 * check_option judge its content and stores it last. Messages are gathered column by column, so
 * they follow the order of the walk.
 */
#include "karvo-protocol/options/parse_columns.h"

#include <fmt/format.h>

#include <iterator>
#include <optional>
#include <string_view>

#include "karvo-protocol/options/formula.h"
#include "karvo-protocol/options/num_format.h"

namespace karvo_protocol::options {

namespace {

using msg::Json;

// Checks one string option of a column; nothing comes back when it is valid.
std::optional<std::string> check_option(std::string_view key, const std::string& text) {
  if (key == "format") {
    auto kind = check_num_format(text);
    if (!kind) return std::move(kind.error());
    return std::nullopt;
  }
  if (key == "formula") {
    auto parts = check_row_formula(text);
    if (!parts) return std::move(parts.error());
    return std::nullopt;
  }
  // Whatever is left is taken for `total`, which holds because read_column has already refused the
  // keys slot doesn't know. A new key needs a branch in both functions, or its text would be
  // checked as a total.
  auto total = check_total(text);
  if (!total) return std::move(total.error());
  return std::nullopt;
}

// Returns a pointer into `options`, valid only while that object lives, or null for an unknown
// key. Matching is case-sensitive, so `FORMAT` is unknown.
std::optional<std::string>* slot(msg::ColumnOptions& options, std::string_view key) {
  if (key == "format") return &options.format;
  if (key == "formula") return &options.formula;
  if (key == "total") return &options.total;
  return nullptr;
}

struct ReadColumn {
  msg::ColumnOptions options;
  std::vector<std::string> errors;
};

// A rejected value leaves its option unset; the column keeps what was valid.
ReadColumn read_column(const std::string& column, const Json& object) {
  msg::ColumnOptions options;
  std::vector<std::string> errors;
  for (const auto& member : object.items()) {
    const std::string& key = member.key();
    std::optional<std::string>* target = slot(options, key);
    if (target == nullptr) {
      errors.push_back(
          fmt::format("column `{}`: unknown key `{}`; expected `format`, `formula`, "
                      "`total`",
                      column, key));
      continue;
    }
    if (!member.value().is_string()) {
      errors.push_back(fmt::format("column `{}`: `{}` must be a string", column, key));
      continue;
    }
    // get_ref borrows the string without copying and throws on another type, so the is_string
    // check must come first.
    const auto& text = member.value().get_ref<const std::string&>();
    if (auto error = check_option(key, text)) {
      errors.push_back(fmt::format("column `{}`: {} `{}` {}", column, key, text, *error));
      continue;
    }
    *target = text;
  }
  return {std::move(options), std::move(errors)};
}

}  // namespace

ParsedColumns parse_columns(const Json& value) {
  ParsedColumns parsed;
  if (!value.is_object()) {
    parsed.errors.push_back(
        "`columns` must be a map from column name to options like `{format: \"#,##0.00\"}`");
    return parsed;
  }
  for (const auto& member : value.items()) {
    const std::string& column = member.key();
    if (!member.value().is_object()) {
      // This is a fmt format string, so literal braces are doubled; the plain literal further up
      // needs single ones.
      parsed.errors.push_back(fmt::format(
          "column `{}` must be a map of options like `{{format: \"#,##0.00\"}}`", column));
      continue;
    }
    ReadColumn read = read_column(column, member.value());
    // Stored even when there were errors: a column whose options were all refused still gets an
    // empty entry, while one that isn't an object gets none.
    parsed.columns[column] = std::move(read.options);
    parsed.errors.insert(parsed.errors.end(), std::make_move_iterator(read.errors.begin()),
                         std::make_move_iterator(read.errors.end()));
  }
  return parsed;
}

}  // namespace karvo_protocol::options
