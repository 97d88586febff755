/*
 * Writes values, texts and formulas to worksheets and turns library error codes into failed
 * results. Formats are created on first request and reused: formats() prepares a style per column,
 * which the caller then passes to write() for that column's cells. String cells and cached formula
 * results go through shielded(), which may return the writer's one `scratch_` buffer, so its
 * result must be used before the next write and a writer can't serve two threads at once.
 */
#include "plugins/xlsx/cell_writer.h"

#include <fmt/format.h>

#include <cctype>

#include "karvo-text/unicode.h"
#include "plugins/xlsx/formulas.h"

namespace karvo_plugin_xlsx::cells {

using karvo_arrow::TypeId;

namespace {

karvo::Result<void> checked(lxw_error error) {
  if (error == LXW_NO_ERROR) return {};
  return karvo::fail(writer_error(error));
}

bool too_long(std::string_view text) {
  // A UTF-8 scalar takes at least one byte, so short texts need no count.
  return text.size() > kMaxCellCharacters && karvo_text::unicode::count_scalars(text) > kMaxCellCharacters;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool is_escape_at(std::string_view text, size_t at) {
  constexpr size_t kLength = 7;  // _xHHHH_
  // Expects text[at] to be the underscore, which both callers have checked. The length test comes
  // first, so the indexes after it stay inside the text.
  return at + kLength <= text.size() && text[at + 1] == 'x' && is_hex(text[at + 2]) && is_hex(text[at + 3]) &&
         is_hex(text[at + 4]) && is_hex(text[at + 5]) && text[at + 6] == '_';
}

// Readers decode _xHHHH_ in cell text back into a character (libxlsxwriter
// writes control characters that way), so text that merely looks like one
// gets its underscore written as _x005F_. Returns `text` itself when nothing
// needs it.
const std::string& shielded(const std::string& text, std::string& scratch) {
  size_t at = text.find("_x");
  while (at != std::string::npos && !is_escape_at(text, at)) at = text.find("_x", at + 1);
  if (at == std::string::npos) return text;
  // `scratch` must not be the same string as `text`, or this would empty the input.
  scratch.clear();
  for (size_t i = 0; i < text.size(); ++i) {
    // The copied underscore closes the inserted escape: `_x0041_` becomes `_x005F_x0041_`, which
    // reads back as the original. The test looks at `text`, not at the output, so overlapping
    // escapes each get one: in `_x0041_x0042_` both the first and the middle underscore are
    // shielded.
    if (text[i] == '_' && is_escape_at(text, i)) scratch.append("_x005F");
    scratch.push_back(text[i]);
  }
  return scratch;
}

}  // namespace

std::string writer_error(lxw_error error) {
  std::string text = lxw_strerror(error);
  while (!text.empty() && (text.back() == '.' || text.back() == ' ')) text.pop_back();
  // tolower is undefined for negative values other than EOF, which a plain char can give, hence
  // the cast.
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

lxw_format* CellWriter::header_format() {
  if (header_ == nullptr) {
    header_ = workbook_add_format(workbook_);
    format_set_bold(header_);
  }
  return header_;
}

std::vector<std::optional<ColumnStyle>> CellWriter::formats(const std::vector<formats::ColumnFormat>& columns) {
  std::vector<std::optional<ColumnStyle>> styles;
  for (const formats::ColumnFormat& column : columns) {
    if (column.source == formats::ColumnFormat::Source::Unset) {
      // An empty entry keeps styles[i] matched to columns[i].
      styles.emplace_back();
      continue;
    }
    // The key is the text alone: an explicit and a default format with equal text share one
    // lxw_format, while `explicit_format` stays per column.
    auto found = by_number_format_.find(column.text);
    if (found == by_number_format_.end()) {
      lxw_format* format = workbook_add_format(workbook_);
      format_set_num_format(format, column.text.c_str());
      found = by_number_format_.emplace(column.text, format).first;
    }
    styles.push_back(ColumnStyle{found->second, column.source == formats::ColumnFormat::Source::Explicit});
  }
  return styles;
}

lxw_format* CellWriter::totals_format(const std::optional<std::string>& number_format) {
  // Kept apart from by_number_format_, because these formats are bold with a top border and
  // sharing one would style data cells too. An absent number format is a key of its own.
  auto found = totals_.find(number_format);
  if (found != totals_.end()) return found->second;
  lxw_format* format = workbook_add_format(workbook_);
  format_set_bold(format);
  format_set_top(format, LXW_BORDER_THIN);
  if (number_format) format_set_num_format(format, number_format->c_str());
  totals_.emplace(number_format, format);
  return format;
}

karvo::Result<void> CellWriter::write(lxw_worksheet* sheet, std::uint32_t row, std::uint32_t column,
                                      const std::optional<Excel>& value, TypeId type, std::string_view name,
                                      const std::optional<ColumnStyle>& style, const std::string* formula,
                                      LossyCounts& counts) {
  lxw_format* format = style ? style->format : nullptr;
  const auto col = static_cast<lxw_col_t>(column);
  // Tested before the empty value, so a formula is written even when there is no value to cache.
  // Without a formula, an empty value writes no cell and counts as success.
  if (formula != nullptr) {
    return write_formula(sheet, row, column, *formula, formulas::cached(value), format);
  }
  if (!value) return {};
  switch (value->kind) {
    case Excel::Kind::Number:
    case Excel::Kind::Date:
    case Excel::Kind::DateTime:
    case Excel::Kind::Time:
      return checked(worksheet_write_number(sheet, row, col, value->number, format));
    case Excel::Kind::Bool:
      return checked(worksheet_write_boolean(sheet, row, col, value->boolean ? 1 : 0, format));
    case Excel::Kind::Text:
      if (too_long(value->text)) {
        return karvo::fail(
            fmt::format("column `{}`: a value is longer than Excel's {}-character cell limit", name, kMaxCellCharacters));
      }
      // A value of a number, date or time column that had to be written as text.
      if (style && formats::column_kind(type) != formats::ColumnKind::TextOrBoolean) {
        // A date or time default is dropped silently; only a format set on the column is recorded.
        if (style->explicit_format) counts.unformatted(name);
        format = nullptr;
      }
      return checked(worksheet_write_string(sheet, row, col, shielded(value->text, scratch_).c_str(), format));
  }
  return {};
}

// Unlike write(), this neither checks the length nor names the column, so a failure carries only
// the library's text.
karvo::Result<void> CellWriter::write_text(lxw_worksheet* sheet, std::uint32_t row, std::uint32_t column,
                                           const std::string& text, lxw_format* format) {
  return checked(
      worksheet_write_string(sheet, row, static_cast<lxw_col_t>(column), shielded(text, scratch_).c_str(), format));
}

karvo::Result<void> CellWriter::write_formula(lxw_worksheet* sheet, std::uint32_t row, std::uint32_t column,
                                              const std::string& formula, const std::string& result,
                                              lxw_format* format) {
  // Every formula carries its cached result as text: a number there keeps the
  // plain form (no exponent) that a double written by the library would lose.
  return checked(worksheet_write_formula_str(sheet, row, static_cast<lxw_col_t>(column), formula.c_str(), format,
                                             shielded(result, scratch_).c_str()));
}

karvo::Result<void> CellWriter::write_blank(lxw_worksheet* sheet, std::uint32_t row, std::uint32_t column,
                                            lxw_format* format) {
  // libxlsxwriter ignores a blank cell without a format, so a null `format` writes nothing.
  return checked(worksheet_write_blank(sheet, row, static_cast<lxw_col_t>(column), format));
}

}  // namespace karvo_plugin_xlsx::cells
