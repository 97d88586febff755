/*
 * Turns the `formula` and `total` options of columns into Excel formula text and works out the
 * values that go with them. `SetFormulas::resolve` parses the options of one result set and checks
 * every column they refer to, so mistakes surface before `render` fills in cell addresses.
 * `cached` gives the text of a single cell's value, while an Acc takes in values through `add` and
 * gives any of the named totals through `result`.
 */
#include "plugins/xlsx/formulas.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <system_error>

#include "plugins/xlsx/formats.h"

namespace karvo_plugin_xlsx::formulas {

namespace msg = karvo_protocol::msg;
namespace options = karvo_protocol::options;
using formats::ColumnKind;
using options::FormulaPart;

namespace {

// The text of one option of a column: the result set's own entry first.
std::optional<std::string> option_of(const msg::ResultSetMeta& set, const msg::ColumnOptionsMap& plugin_columns,
                                     const std::string& name, std::optional<std::string> msg::ColumnOptions::*option) {
  // The set's entry wins just for the options it sets: an entry with a format but no formula still
  // takes the formula from the plugin's entry.
  if (auto own = set.columns.find(name); own != set.columns.end() && own->second.*option) return own->second.*option;
  if (auto shared = plugin_columns.find(name); shared != plugin_columns.end()) return shared->second.*option;
  return std::nullopt;
}

std::string joined_names(const std::vector<karvo_arrow::Field>& fields) {
  std::vector<std::string_view> names;
  for (const auto& field : fields) names.push_back(field.name);
  return fmt::format("{}", fmt::join(names, ", "));
}

// Stops at the first unknown name. `what` is "formula" or "total" and tells the user which option
// of the column to look at.
karvo::Result<void> check_references(const Parts& parts, const msg::ResultSetMeta& set, const std::string& column,
                                     std::string_view what, const std::string& text,
                                     const std::vector<karvo_arrow::Field>& fields) {
  for (const FormulaPart& part : parts) {
    if (part.kind == FormulaPart::Kind::Literal) continue;
    const bool known =
        std::any_of(fields.begin(), fields.end(), [&](const karvo_arrow::Field& field) { return field.name == part.text; });
    if (known) continue;
    return karvo::fail(fmt::format("sheet `{}`: column `{}`: {} `{}` refers to `{}`, which query `{}` doesn't return (it has: {})",
                                   set.name, column, what, text, part.text, set.query, joined_names(fields)));
  }
  return {};
}

// Dates and times are serial numbers in the sheet, so a smallest and a largest make sense for them
// while a sum or average doesn't. Counting works for any column.
bool total_allowed(TotalKind kind, ColumnKind column) {
  switch (kind) {
    case TotalKind::Sum:
    case TotalKind::Average:
      return column == ColumnKind::Number;
    case TotalKind::Count:
      return true;
    case TotalKind::Min:
    case TotalKind::Max:
      return column != ColumnKind::TextOrBoolean;
  }
  return false;
}

// A leading "=" marks a formula of the user's own; any other text must be a name from `kTotals`.
// The result has either a kind and no parts, or parts and no kind.
karvo::Result<Total> resolve_total(const std::string& text, const msg::ResultSetMeta& set, const karvo_arrow::Field& field,
                                   const std::vector<karvo_arrow::Field>& fields) {
  if (text.empty() || text[0] != '=') {
    const auto known = std::find_if(options::kTotals.begin(), options::kTotals.end(),
                                    [&](const options::Total& total) { return total.name == text; });
    if (known == options::kTotals.end()) return karvo::fail(fmt::format("column `{}`: unknown total `{}`", field.name, text));
    // The position in `kTotals` becomes the TotalKind, so the table and the enum must list the
    // totals in the same order. Reordering one alone would swap totals without an error.
    const auto kind = static_cast<TotalKind>(known - options::kTotals.begin());
    const ColumnKind column = formats::column_kind(field.type.id);
    if (!total_allowed(kind, column)) {
      return karvo::fail(fmt::format("sheet `{}`: column `{}` is {}, which `total: {}` can't total", set.name, field.name,
                                     formats::kind_text(column), text));
    }
    return Total{kind, {}};
  }
  auto parts = options::parse_formula(text);
  if (!parts) return karvo::fail(fmt::format("column `{}`: total `{}` {}", field.name, text, parts.error()));
  auto checked = check_references(*parts, set, field.name, "total", text, fields);
  if (!checked) return karvo::unexpected(checked.error());
  return Total{std::nullopt, std::move(*parts)};
}

}  // namespace

// Goes the other way from `resolve_total`, from kind to table row, and depends on the same shared
// order.
std::string_view function_name(TotalKind kind) { return options::kTotals[static_cast<size_t>(kind)].function; }

// The first error ends the work for the whole set. On success `formulas` and `totals` each have
// one entry per field, in field order.
karvo::Result<SetFormulas> SetFormulas::resolve(const msg::ResultSetMeta& set, const msg::ColumnOptionsMap& plugin_columns,
                                                const std::vector<karvo_arrow::Field>& fields) {
  SetFormulas resolved;
  for (const karvo_arrow::Field& field : fields) {
    std::optional<Parts> formula;
    if (auto text = option_of(set, plugin_columns, field.name, &msg::ColumnOptions::formula)) {
      auto parts = options::parse_formula(*text);
      if (!parts) return karvo::fail(fmt::format("column `{}`: formula `{}` {}", field.name, *text, parts.error()));
      auto checked = check_references(*parts, set, field.name, "formula", *text, fields);
      if (!checked) return karvo::unexpected(checked.error());
      formula = std::move(*parts);
    }
    std::optional<Total> total;
    if (auto text = option_of(set, plugin_columns, field.name, &msg::ColumnOptions::total)) {
      auto resolved_total = resolve_total(*text, set, field, fields);
      if (!resolved_total) return karvo::unexpected(resolved_total.error());
      total = std::move(*resolved_total);
    }
    // Both lists grow for every field, with an empty entry where the option isn't set; skipping
    // those would shift the later columns.
    resolved.formulas.push_back(std::move(formula));
    resolved.totals.push_back(std::move(total));
  }
  return resolved;
}

bool SetFormulas::has_totals() const {
  return std::any_of(totals.begin(), totals.end(), [](const std::optional<Total>& total) { return total.has_value(); });
}

// Rows and columns come in counted from 0 and go out as Excel writes them, from 1 and from A. With
// names `a` and `b`, first column 0 and row 4, a cell reference to `b` gives B5; any other
// reference with rows 1 to 9 gives B2:B10. On failure the error is the bare name that wasn't
// found, for the caller to put into a message.
karvo::Result<std::string, std::string> render(const Parts& parts, const std::vector<std::string>& names,
                                              std::uint32_t first_column, std::uint32_t row, std::uint32_t first_row,
                                              std::uint32_t last_row) {
  std::string text;
  for (const FormulaPart& part : parts) {
    if (part.kind == FormulaPart::Kind::Literal) {
      text.append(part.text);
      continue;
    }
    // The position in `names` is the offset from `first_column`, so the list must follow the
    // sheet's column order. If a name occurs twice, the leftmost column is taken.
    const auto found = std::find(names.begin(), names.end(), part.text);
    if (found == names.end()) return karvo::unexpected(part.text);
    const std::string letters = col_letters(first_column + static_cast<std::uint32_t>(found - names.begin()));
    if (part.kind == FormulaPart::Kind::Cell) {
      text.append(fmt::format("{}{}", letters, row + 1));
    } else {
      text.append(fmt::format("{}{}:{}{}", letters, first_row + 1, letters, last_row + 1));
    }
  }
  return text;
}

// Letters have no zero digit, so each step takes 1 off before dividing. Column 25 gives Z; column
// 26 starts with 27, gives A, goes on with 1 and gives another A, so AA; column 701 gives ZZ. The
// 64-bit counter keeps the + 1 from wrapping at the largest column value.
std::string col_letters(std::uint32_t column) {
  std::string letters;
  for (std::uint64_t rest = std::uint64_t{column} + 1; rest > 0; rest = (rest - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (rest - 1) % 26));
  }
  return letters;
}

std::string number_text(double value) {
  if (value == 0) return "0";  // no "-0"
  // Fixed notation of a double is at most 309 integer digits plus 1074 fraction digits.
  char digits[1100];
  // Without a precision, to_chars gives the shortest digits that read back as the same double, so
  // 0.1 stays 0.1, and fixed notation writes 1e18 out in full. It adds no terminating zero, hence
  // the string built from both ends below.
  const auto [end, error] = std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed);
  if (error != std::errc()) return fmt::format("{}", value);
  return std::string(digits, end);
}

// Dates and times come out as their serials, not as display text, because the sheet's number
// format does the showing. A null gives empty text.
std::string cached(const std::optional<cells::Excel>& value) {
  if (!value) return {};
  switch (value->kind) {
    case cells::Excel::Kind::Number:
    case cells::Excel::Kind::Date:
    case cells::Excel::Kind::DateTime:
    case cells::Excel::Kind::Time:
      return number_text(value->number);
    case cells::Excel::Kind::Bool:
      return value->boolean ? "TRUE" : "FALSE";
    case cells::Excel::Kind::Text:
      return value->text;
  }
  return {};
}

// Nulls are skipped altogether. Text and booleans raise `count` but not `numeric`, so a number
// that was written as text to keep its digits is counted yet missing from the sum, as it would be
// for Excel.
void Acc::add(const std::optional<cells::Excel>& value) {
  if (!value) return;
  ++count;
  if (!value->is_numeric()) return;
  const double x = value->number;
  // The first number sets both ends; comparing it with a starting value instead could give a
  // largest of 0 for -3 and -1. This relies on `numeric` going up after the test.
  if (numeric == 0) {
    min = max = x;
  } else {
    min = std::min(min, x);
    max = std::max(max, x);
  }
  ++numeric;
  sum += x;
}

std::string Acc::result(TotalKind kind) const {
  switch (kind) {
    case TotalKind::Sum:
      return number_text(sum);
    case TotalKind::Average:
      // Divides by the numbers seen, not by all values: 2, 4 and a text give 6 / 2 = 3. With no
      // numbers the result is the error Excel itself shows for such an average, and the division
      // by zero is avoided.
      return numeric > 0 ? number_text(sum / static_cast<double>(numeric)) : "#DIV/0!";
    case TotalKind::Count:
      return std::to_string(count);
    case TotalKind::Min:
      return number_text(min);
    case TotalKind::Max:
      return number_text(max);
  }
  return {};
}

}  // namespace karvo_plugin_xlsx::formulas
