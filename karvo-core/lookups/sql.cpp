// Tables into SQL text and Arrow. Quotes and backslashes in text never appear
// inside a quoted literal: they are spelled as chr() calls joined with ||, so
// no database setting (standard_conforming_strings, backslash escapes) can
// make a value end its literal early.
#include <fmt/format.h>

#include "karvo-arrow/builder.h"
#include "karvo-core/lookups/lookups.h"
#include "karvo-core/lookups/number_text.h"

namespace karvo_core::lookups {
namespace {

namespace arrow = karvo_arrow;

// Text with neither character takes the early return, which also covers empty text and gives ''.
// Otherwise the loop cuts the text at each special character: O'Brien becomes 'O', chr(39) and
// 'Brien', joined as ('O' || chr(39) || 'Brien').
std::string text_literal(std::string_view text) {
  if (text.find_first_of("'\\") == std::string_view::npos) return fmt::format("'{}'", text);
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t special = text.find_first_of("'\\", start);
    if (special == std::string_view::npos) {
      parts.push_back(fmt::format("'{}'", text.substr(start)));
      break;
    }
    // Nothing is pushed when two special characters touch or one opens the text, so a''b gives
    // chr(39) || chr(39) with no empty literal between them.
    if (special > start) parts.push_back(fmt::format("'{}'", text.substr(start, special - start)));
    parts.push_back(fmt::format("chr({})", static_cast<int>(text[special])));
    start = special + 1;
  }
  // The parentheses make the || chain one operand, so the result can stand wherever a single
  // literal can.
  return fmt::format("({})", fmt::join(parts, " || "));
}

std::string date_text(const std::chrono::year_month_day& date) {
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()),
                     static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));
}

// Has to agree with append_cell, which picks the append call from the same ColType: both int64 and
// date32 columns are filled through append_int, the latter with a day count.
arrow::DataType arrow_type(ColType type) {
  switch (type) {
    case ColType::String:
      return arrow::DataType::utf8();
    case ColType::Integer:
      return arrow::DataType::int64();
    case ColType::Number:
      return arrow::DataType::float64();
    case ColType::Boolean:
      return arrow::DataType::boolean();
    case ColType::Date:
      return arrow::DataType::date32();
  }
  return arrow::DataType::utf8();
}

/// Appends the cell when it is the variant of the column's type, else a null.
karvo::Result<void> append_cell(arrow::ArrayBuilder& builder, ColType type, const Cell& cell) {
  const auto* text = std::get_if<std::string>(&cell);
  const auto* integer = std::get_if<std::int64_t>(&cell);
  const auto* number = std::get_if<double>(&cell);
  const auto* flag = std::get_if<bool>(&cell);
  const auto* date = std::get_if<std::chrono::year_month_day>(&cell);
  // Appending text gives a result of its own, so a failure there reaches to_batch; the other
  // branches fall through to the plain success at the end.
  if (type == ColType::String && text) return builder.append_bytes(*text);
  if (type == ColType::Integer && integer) {
    builder.append_int(*integer);
  } else if (type == ColType::Number && number) {
    builder.append_float(*number);
  } else if (type == ColType::Boolean && flag) {
    builder.append_bool(*flag);
  } else if (type == ColType::Date && date) {
    // date32 counts days from 1970-01-01, so 1970-01-02 is appended as 1 and 1969-12-31 as -1.
    builder.append_int(std::chrono::sys_days(*date).time_since_epoch().count());
  } else {
    builder.append_null();
  }
  return {};
}

}  // namespace

std::string literal(const Cell& cell) {
  if (std::holds_alternative<Null>(cell)) return "NULL";
  if (const auto* text = std::get_if<std::string>(&cell)) return text_literal(*text);
  if (const auto* integer = std::get_if<std::int64_t>(&cell)) return std::to_string(*integer);
  if (const auto* number = std::get_if<double>(&cell)) return shortest_text(*number);
  if (const auto* flag = std::get_if<bool>(&cell)) return *flag ? "true" : "false";
  // std::get throws when the cell holds another alternative, so a new kind of Cell needs its own
  // branch before this line.
  return fmt::format("date '{}'", date_text(std::get<std::chrono::year_month_day>(cell)));
}

// Column names enter the alias list unquoted, so they have to be plain identifiers. Each row
// writes as many literals as it has cells, so it needs one cell per column to match that list.
std::string Table::inline_sql() const {
  const std::string column_list = fmt::format("{}", fmt::join(columns, ", "));
  if (rows.empty()) {
    // A values list can't be empty, so a table without rows gets one row of NULLs that where 1 = 0
    // filters out again; the query still has its column names.
    const std::vector<std::string_view> nulls(columns.size(), "NULL");
    return fmt::format("(select * from (values ({})) as t({}) where 1 = 0)", fmt::join(nulls, ", "),
                       column_list);
  }
  std::string values;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::vector<std::string> literals;
    literals.reserve(rows[i].size());
    for (const Cell& cell : rows[i]) literals.push_back(literal(cell));
    if (i > 0) values += ",\n  ";
    values += fmt::format("({})", fmt::join(literals, ", "));
  }
  return fmt::format("(select * from (values\n  {}\n) as t({}))", values, column_list);
}

karvo::Result<karvo_arrow::RecordBatch> Table::to_batch() const {
  arrow::Schema schema;
  std::vector<arrow::Array> arrays;
  // A named constant lets the conditional in the loop refer to either cell without copying it. It
  // stands in for cells a short row lacks.
  const Cell null_cell = Null{};
  for (std::size_t c = 0; c < columns.size(); ++c) {
    // Columns past the end of types are treated as text.
    const ColType type = c < types.size() ? types[c] : ColType::String;
    schema.fields.push_back(arrow::Field{columns[c], arrow_type(type), true, {}});
    arrow::ArrayBuilder builder(arrow_type(type));
    builder.reserve(static_cast<std::int64_t>(rows.size()));
    for (const auto& row : rows) {
      auto appended = append_cell(builder, type, c < row.size() ? row[c] : null_cell);
      if (!appended) return karvo::unexpected(appended.error());
    }
    arrays.push_back(builder.finish());
  }
  return arrow::make_batch(std::move(schema), std::move(arrays));
}

}  // namespace karvo_core::lookups
