// Blocks: a whole result set as a table at an anchor. The template's block
// row is the model of every data row: rows are inserted under it and take
// its cell styles, and formulas whose ranges end on it are stretched over
// the inserted rows, so a totals row under the block sums the whole block.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "karvo-text/unicode.h"
#include "karvo-workbook/formula_refs.h"
#include "plugins/xlsx/cell_writer.h"
#include "plugins/xlsx/template/fill.h"

namespace karvo_plugin_xlsx::template_ {

using karvo_workbook::Address;
using karvo_workbook::Worksheet;

namespace {

// Sizes are kept in 64 bits so that adding a row count to an anchor can't wrap before it is
// compared.
constexpr std::uint64_t kSheetRows = 1'048'576;
constexpr std::uint64_t kSheetColumns = 16'384;

// Capture groups of the range pattern, in the order they open.
enum RangeGroup : std::uint32_t { kSheet = 1, kColumn1, kDollar1, kRow1, kColumn2, kDollar2, kRow2 };

// Gives nullopt for empty text, for anything after the digits and for a number past 64 bits. The
// range pattern puts no limit on the digits of a row, so the last case can come from a formula.
std::optional<std::uint64_t> number_of(std::string_view digits) {
  std::uint64_t value = 0;
  const auto parsed = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (parsed.ec != std::errc() || parsed.ptr != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Strips the quotes round a sheet name and halves doubled ones inside it: `'It''s'` becomes
// `It's`. A name without quotes comes back as it is.
std::string unquoted_sheet(std::string_view prefix) {
  if (prefix.size() < 2 || prefix.front() != '\'') return std::string(prefix);
  std::string name;
  // Stops before the closing quote, which also keeps `prefix[i + 1]` in bounds.
  for (std::size_t i = 1; i + 1 < prefix.size(); ++i) {
    name.push_back(prefix[i]);
    if (prefix[i] == '\'' && prefix[i + 1] == '\'') ++i;
  }
  return name;
}

// Spans are half-open: a match that begins right at a span's end is not protected.
bool is_protected(const std::vector<std::pair<std::size_t, std::size_t>>& spans, std::size_t at) {
  return std::any_of(spans.begin(), spans.end(), [&](const auto& span) { return at >= span.first && at < span.second; });
}

/// The formula with ranges on the block's sheet that end on the block row stretched to `last_row`.
std::optional<std::string> stretched(const karvo_text::Pattern& range, std::string_view formula,
                                     const std::string& block_sheet, bool own_sheet, std::uint64_t block_row,
                                     std::uint64_t last_row) {
  // Literals and other workbooks' references are skipped: "C6:C6" in quotes is text.
  const auto spans = karvo_workbook::formula::protected_spans(formula);
  std::string out;
  // End of the last stretched range in `formula`. Skipped ranges don't move it, so they are copied
  // unchanged with the text before the next stretched one or with the tail.
  std::size_t copied = 0;
  range.for_each(formula, [&](const karvo_text::Match& match) {
    const karvo_text::Span whole = *match.group(0);
    if (is_protected(spans, whole.begin)) return;
    const auto prefix = match.group(kSheet);
    // A range without a sheet name means the sheet its formula stands on.
    const bool on_sheet = prefix ? unquoted_sheet(prefix->in(formula)) == block_sheet : own_sheet;
    if (!on_sheet) return;
    const auto r1 = number_of(match.group(kRow1)->in(formula));
    const auto r2 = number_of(match.group(kRow2)->in(formula));
    // With block row 6, `C2:C6` and `C6:C6` qualify, but `C6:C7` ends below the row and `C7:C6`
    // starts below it, so both stay as they are.
    if (!r1 || !r2 || *r2 != block_row || *r1 > block_row) return;
    out.append(formula.substr(copied, whole.begin - copied));
    if (prefix) out += fmt::format("{}!", prefix->in(formula));
    // Only the second row number changes: with `last_row` 105, `$C$2:$C$6` becomes `$C$2:$C$105`.
    // The column groups carry their own dollar sign; the row's dollar signs are groups of their
    // own.
    out += fmt::format("{}{}{}:{}{}{}", match.group(kColumn1)->in(formula), match.group(kDollar1)->in(formula), *r1,
                       match.group(kColumn2)->in(formula), match.group(kDollar2)->in(formula), last_row);
    copied = whole.end;
  });
  // A stretched range ends after position 0, so 0 here means that none was stretched.
  if (copied == 0) return std::nullopt;
  out.append(formula.substr(copied));
  return out;
}

void extend_formulas(Filling& filling, const std::string& block_sheet, std::uint64_t block_row, std::uint64_t last_row) {
  // Goes through every sheet, because a formula elsewhere can name the block's sheet in its range.
  for (Worksheet* worksheet : filling.workbook.sheets()) {
    const bool own = worksheet->name() == block_sheet;
    worksheet->rewrite_formulas([&](std::string_view formula) {
      return stretched(filling.range, formula, block_sheet, own, block_row, last_row);
    });
  }
}

/// Applies the column's number format to the cell's style.
void apply_format(Filling& filling, Worksheet& worksheet, Address at, const formats::ColumnFormat& format) {
  using Source = formats::ColumnFormat::Source;
  if (format.source == Source::Unset) return;
  karvo_workbook::Styles& styles = filling.workbook.styles();
  const std::uint32_t style = worksheet.style(at);
  const std::string code = styles.number_format(style);
  if (code == format.text) return;
  // A template's own number format wins over the date and time defaults.
  if (format.source == Source::Default && code != "General") return;
  // The new style is derived from the cell's current one, changing its number format.
  worksheet.set_style(at, styles.with_number_format(style, format.text));
}

}  // namespace

karvo::Result<karvo_text::Pattern, std::string> compile_range_pattern() {
  return karvo_text::Pattern::compile(
      R"((?:(?P<sheet>'(?:[^']|'')+'|[A-Za-z_][\w.]*)!)?(?P<c1>\$?[A-Z]{1,3})(?P<a1>\$?)(?P<r1>\d+):(?P<c2>\$?[A-Z]{1,3})(?P<a2>\$?)(?P<r2>\d+))");
}

// Writes one value of a column into a cell, with its number format and, when `formula` is not
// null, a formula on top. Fails only for text over Excel's cell limit.
karvo::Result<void> write_value(Filling& filling, Worksheet& worksheet, Address at, const karvo_arrow::Array& array,
                                int64_t index, std::string_view column, const formats::ColumnFormat& format,
                                const std::string* formula) {
  const std::optional<cells::Excel> value = cells::excel_value(array, index, column, filling.counts);
  if (!value) {
    worksheet.clear_value(at);
  } else if (value->kind == cells::Excel::Kind::Bool) {
    worksheet.set_bool(at, value->boolean);
    apply_format(filling, worksheet, at, format);
  } else if (value->kind == cells::Excel::Kind::Text) {
    // UTF-8 text never has more characters than bytes, so the slower count runs only when the byte
    // size is over the limit.
    if (value->text.size() > cells::kMaxCellCharacters &&
        karvo_text::unicode::count_scalars(value->text) > cells::kMaxCellCharacters) {
      return karvo::fail(fmt::format("column `{}`: a value is longer than Excel's {}-character cell limit", column,
                                     cells::kMaxCellCharacters));
    }
    worksheet.set_text(at, value->text);
    // A value of a number, date or time column that had to be written as text.
    if (formats::column_kind(array.type().id) != formats::ColumnKind::TextOrBoolean) {
      // A number format does nothing for text, so a format the user asked for is counted as not
      // applied. Defaults are passed over without a count.
      if (format.source == formats::ColumnFormat::Source::Explicit) filling.counts.unformatted(column);
    } else {
      apply_format(filling, worksheet, at, format);
    }
  } else {
    worksheet.set_number(at, value->number);
    apply_format(filling, worksheet, at, format);
  }
  if (formula != nullptr) {
    // `render` gives text such as `=B5*C5`; the cell gets it without the equals sign.
    const std::string_view text = std::string_view(*formula).starts_with('=') ? std::string_view(*formula).substr(1)
                                                                               : std::string_view(*formula);
    worksheet.set_formula(at, text);
  }
  return {};
}

// Fills one block from a 0-based anchor, while rows and columns of the worksheet are 1-based. For
// anchor B4 with a header and 100 rows, the header goes on row 4, the block row is 5, 99 rows are
// inserted and the data ends on row 104.
karvo::Result<void> fill_block(Filling& filling, const Binding& binding, std::uint32_t anchor_row,
                               std::uint32_t anchor_column, const Collected& set) {
  // For each sheet column of the block, the index of its column in the set. The binding's order
  // decides, so columns can be left out or rearranged.
  std::vector<std::size_t> placed;
  if (binding.columns) {
    for (const std::string& name : *binding.columns) {
      const auto found = std::find(set.names.begin(), set.names.end(), name);
      if (found == set.names.end()) {
        return karvo::fail(fmt::format("template block on `{}`: `{}` has no column `{}` (it has: {})", binding.sheet,
                                       set.query, name, fmt::join(set.names, ", ")));
      }
      placed.push_back(static_cast<std::size_t>(found - set.names.begin()));
    }
  } else {
    for (std::size_t i = 0; i < set.names.size(); ++i) placed.push_back(i);
  }
  const bool header = binding.header.value_or(true);
  const std::string anchor = binding.anchor.value_or("A1");
  const std::uint64_t header_row = std::uint64_t{anchor_row} + 1;
  const std::uint64_t block_row = header_row + (header ? 1 : 0);
  const std::uint64_t n = set.rows;
  // Testing `n` first keeps `n - 1` from wrapping. The last row counts as usable: two rows
  // starting on 1048575 still fit.
  if (n >= 1 && block_row + n - 1 > kSheetRows) {
    return karvo::fail(fmt::format("template block on `{}` at {}: {} rows don't fit on the sheet (template blocks never split)",
                                   binding.sheet, anchor, n));
  }
  auto found = sheet(filling.workbook, binding.sheet);
  if (!found) return karvo::unexpected(found.error());
  Worksheet& worksheet = **found;
  // The anchor is 0-based, so a single column at XFD gives 16383 + 1, exactly the limit.
  if (std::uint64_t{anchor_column} + placed.size() > kSheetColumns) {
    return karvo::fail(fmt::format(
        "template block on `{}` at {}: its {} columns run past the sheet's last column XFD", binding.sheet, anchor,
        placed.size()));
  }
  // Matters for an empty set, which the check above passes over: with the header on the last row,
  // the block row to be cleared would lie off the sheet.
  if (block_row > kSheetRows) {
    return karvo::fail(fmt::format("template block on `{}` at {}: {} rows don't fit on the sheet (template blocks never split)",
                                   binding.sheet, anchor, n));
  }
  // Names in sheet order, so that `render` can place the i-th one in column `anchor_column` + i. A
  // formula can therefore refer only to columns the block places.
  std::vector<std::string> placed_names;
  for (std::size_t index : placed) placed_names.push_back(set.names[index]);
  // The template's block row takes the first data row, so one row fewer is inserted than the set
  // has.
  if (n >= 2) {
    auto inserted = filling.workbook.insert_rows(worksheet, static_cast<std::uint32_t>(block_row),
                                                 static_cast<std::uint32_t>(n - 1));
    if (!inserted) {
      return karvo::fail(fmt::format("template block on `{}` at {}: {}", binding.sheet, anchor, inserted.error()));
    }
  }
  const auto column_of = [&](std::size_t i) { return anchor_column + 1 + static_cast<std::uint32_t>(i); };
  if (header) {
    for (std::size_t i = 0; i < placed.size(); ++i) {
      worksheet.set_typed({static_cast<std::uint32_t>(header_row), column_of(i)}, placed_names[i]);
    }
  }
  // With no data the header stays, and the values in the template's model row are cleared so that
  // its sample content doesn't show up as data.
  if (n == 0) {
    for (std::size_t i = 0; i < placed.size(); ++i) worksheet.clear_value({static_cast<std::uint32_t>(block_row), column_of(i)});
    return {};
  }
  std::string formula;
  // Runs on across batches, whereas `r` starts again in each one.
  std::uint64_t row = block_row;
  for (const karvo_arrow::RecordBatch& batch : set.batches) {
    for (int64_t r = 0; r < batch.num_rows; ++r, ++row) {
      for (std::size_t i = 0; i < placed.size(); ++i) {
        // `index` finds the column in the set, `i` its place on the sheet; they differ once the
        // binding picks its own columns.
        const std::size_t index = placed[i];
        const std::string* given = nullptr;
        if (set.formulas[index]) {
          auto rendered = formulas::render(*set.formulas[index], placed_names, anchor_column,
                                           static_cast<std::uint32_t>(row - 1), 0, 0);
          if (!rendered) {
            return karvo::fail(fmt::format(
                "template block on `{}`: column `{}`'s formula refers to `{}`, which the block doesn't place (it "
                "places: {})",
                binding.sheet, set.names[index], rendered.error(), fmt::join(placed_names, ", ")));
          }
          // `given` points into `formula`, which the next rendered cell overwrites, so it has to
          // be used within this pass.
          formula = std::move(*rendered);
          given = &formula;
        }
        auto written = write_value(filling, worksheet, {static_cast<std::uint32_t>(row), column_of(i)},
                                   batch.columns[index], r, set.names[index], set.formats[index], given);
        if (!written) return written;
      }
    }
  }
  // Comes after the insertion, when the block's last row exists. A single row leaves nothing to
  // stretch.
  if (n >= 2) extend_formulas(filling, binding.sheet, block_row, block_row + n - 1);
  return {};
}

}  // namespace karvo_plugin_xlsx::template_
