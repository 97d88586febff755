/*
 * Writes the result sets of a request into an xlsx file, either by handing them to the template
 * filler or by streaming them through libxlsxwriter. In the streaming mode one Book is shared by
 * all tables, and result sets are taken one after another. For each set, the formats, formulas,
 * anchor and row limit are settled from its schema before the first row is read; a Table then
 * takes the batches, splits them over sheets and ends each sheet that has rows with its totals.
 * Errors pass up as results, so the output is committed only after everything before it succeeded.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <memory>

#include "karvo-base/atomic_file.h"
#include "karvo-text/unicode.h"
#include "karvo-protocol/util/parse_cell.h"
#include "plugins/xlsx/cell_writer.h"
#include "plugins/xlsx/formulas.h"
#include "plugins/xlsx/sheet_names.h"
#include "plugins/xlsx/template/fill.h"
#include "plugins/xlsx/xlsx.h"

// Plain workbooks: one table per result set, written row by row in
// constant-memory mode, where libxlsxwriter flushes a row as soon as a later
// one starts and silently drops any cell written above it. So header, data
// rows and totals go strictly top to bottom.

namespace karvo_plugin_xlsx {

namespace msg = karvo_protocol::msg;
namespace plugin = karvo_protocol::plugin;
using formulas::Acc;
using formulas::SetFormulas;

namespace {

constexpr std::uint64_t kSheetRows = 1'048'576;
constexpr std::uint64_t kDefaultRowsPerSheet = 1'000'000;
constexpr std::size_t kMaxSheetNameCharacters = 31;

// Options are read leniently: a missing member, or one of the wrong type, silently leaves the
// default in place.
struct PlainOptions {
  bool header = true;
  std::uint64_t max_rows_per_sheet = kDefaultRowsPerSheet;
  std::string totals_label = "Total";

  static PlainOptions read(const msg::Json& options) {
    PlainOptions read;
    if (!options.is_object()) return read;
    if (auto found = options.find("header"); found != options.end() && found->is_boolean()) read.header = *found;
    // The limit must be at least 1 because Table::add compares for equality: with 0 the first row
    // would open a second sheet, and after that the count would never match again.
    if (auto found = options.find("max_rows_per_sheet");
        found != options.end() && found->is_number_integer() && *found >= 1) {
      read.max_rows_per_sheet = found->get<std::uint64_t>();
    }
    if (auto found = options.find("totals_label"); found != options.end() && found->is_string()) {
      read.totals_label = found->get<std::string>();
    }
    return read;
  }
};

// Only releases memory, without writing the file, which is what the early error returns need; the
// successful path goes through workbook_close instead.
struct WorkbookFree {
  void operator()(lxw_workbook* workbook) const { lxw_workbook_free(workbook); }
};
using WorkbookPtr = std::unique_ptr<lxw_workbook, WorkbookFree>;

// What every table of one workbook shares.
struct Book {
  // Borrowed from the WorkbookPtr in write_plain, which gives it up to workbook_close once all
  // sets are written.
  lxw_workbook* workbook;
  std::string path;
  std::string folder;
  PlainOptions options;
  cells::CellWriter writer;
  SheetNames names;
  cells::LossyCounts& counts;
};

// First sheets and continuation sheets both come through here, so a generated name passes the same
// checks as a given one. The name is registered with the shared SheetNames before libxlsxwriter
// validates it.
karvo::Result<lxw_worksheet*> add_sheet(Book& book, const std::string& name) {
  auto taken = book.names.add(name);
  if (!taken) return karvo::fail(fmt::format("can't save {}: {}", book.path, taken.error()));
  const lxw_error refused = workbook_validate_sheet_name(book.workbook, name.c_str());
  if (refused != LXW_NO_ERROR) return karvo::fail(fmt::format("sheet `{}`: {}", name, cells::writer_error(refused)));
  lxw_worksheet* sheet = workbook_add_worksheet(book.workbook, name.c_str());
  // In constant-memory mode each sheet keeps its rows in a temporary file, hence the folder in the
  // message.
  if (sheet == nullptr) {
    return karvo::fail(fmt::format("can't save {}: no temporary file for sheet `{}` in {}", book.path, name, book.folder));
  }
  return sheet;
}

// One result set's table, over as many sheets as its rows need.
class Table {
 public:
  Table(Book& book, const msg::ResultSetMeta& meta, std::vector<std::string> names,
        std::vector<formats::ColumnFormat> formats, std::vector<std::optional<cells::ColumnStyle>> styles,
        SetFormulas formulas, karvo_protocol::util::CellRef anchor, bool header, std::uint64_t rows_per_sheet)
      : book_(book),
        meta_(meta),
        names_(std::move(names)),
        formats_(std::move(formats)),
        styles_(std::move(styles)),
        formulas_(std::move(formulas)),
        anchor_(anchor),
        header_(header),
        rows_per_sheet_(rows_per_sheet),
        accs_(names_.size()) {}

  karvo::Result<void> open_sheet();
  karvo::Result<void> add(const karvo_arrow::RecordBatch& batch);
  karvo::Result<void> write_totals();

 private:
  // The 0-based row of the first data row on every sheet of the table: with anchor A1 and a header
  // it is 1.
  std::uint32_t first_row() const { return anchor_.row + (header_ ? 1 : 0); }
  karvo::Result<void> write_row(const karvo_arrow::RecordBatch& batch, int64_t index);
  karvo::Result<void> write_total(std::size_t i, std::uint32_t column);

  Book& book_;
  // A reference into the result set, which therefore has to outlive the table.
  const msg::ResultSetMeta& meta_;
  std::vector<std::string> names_;
  std::vector<formats::ColumnFormat> formats_;
  std::vector<std::optional<cells::ColumnStyle>> styles_;
  SetFormulas formulas_;
  karvo_protocol::util::CellRef anchor_;
  bool header_;
  std::uint64_t rows_per_sheet_;
  // One accumulator per column, covering the rows of the current sheet only.
  std::vector<Acc> accs_;
  lxw_worksheet* sheet_ = nullptr;
  // Sheets opened so far; 0 until the first open_sheet, which must run before any row is added.
  std::uint64_t k_ = 0;
  // The next row to write, 0-based and counted from the top of the sheet, not from the anchor.
  std::uint32_t row_ = 0;
  // Data rows on the current sheet, without header and totals; this is what the row limit is
  // compared with.
  std::uint64_t sheet_rows_ = 0;
  // Holds the rendered formula of the current cell, so that the pointer handed to the writer stays
  // valid during the call.
  std::string formula_;
};


karvo::Result<void> Table::open_sheet() {
  ++k_;
  // The first sheet keeps the set's name as it is; numbering starts with 2, as in "Sales", "Sales
  // (2)", "Sales (3)".
  const std::string name = k_ == 1 ? meta_.name : continuation_name(meta_.name, k_);
  auto sheet = add_sheet(book_, name);
  if (!sheet) return karvo::unexpected(sheet.error());
  sheet_ = *sheet;
  row_ = anchor_.row;
  sheet_rows_ = 0;
  // Any totals of the previous sheet must be written before this reset, since their cached results
  // come from these accumulators.
  std::fill(accs_.begin(), accs_.end(), Acc{});
  if (header_) {
    for (std::size_t i = 0; i < names_.size(); ++i) {
      auto written = book_.writer.write_text(sheet_, row_, anchor_.column + static_cast<std::uint32_t>(i), names_[i],
                                             book_.writer.header_format());
      if (!written) return written;
    }
    ++row_;
  }
  return {};
}

karvo::Result<void> Table::add(const karvo_arrow::RecordBatch& batch) {
  for (int64_t index = 0; index < batch.num_rows; ++index) {
    // Tested before a row is written, not after, so a full sheet gets a successor only when
    // another row exists. With a limit of 2, four rows make two sheets and five rows make three.
    if (sheet_rows_ == rows_per_sheet_) {
      auto totals = write_totals();
      if (!totals) return totals;
      auto opened = open_sheet();
      if (!opened) return opened;
    }
    auto written = write_row(batch, index);
    if (!written) return written;
    ++row_;
    ++sheet_rows_;
  }
  return {};
}

karvo::Result<void> Table::write_row(const karvo_arrow::RecordBatch& batch, int64_t index) {
  const std::size_t count = std::min(batch.columns.size(), names_.size());
  for (std::size_t j = 0; j < count; ++j) {
    const karvo_arrow::Array& array = batch.columns[j];
    const auto value = cells::excel_value(array, index, names_[j], book_.counts);
    const std::string* formula = nullptr;
    if (formulas_.formulas[j]) {
      auto rendered = formulas::render(*formulas_.formulas[j], names_, anchor_.column, row_, 0, 0);
      if (!rendered) return karvo::fail(fmt::format("column `{}` isn't on the sheet", rendered.error()));
      formula_ = std::move(*rendered);
      formula = &formula_;
    }
    // Fed with the same converted value as the cell, also in formula columns, so a total's cached
    // result agrees with the values stored above it.
    accs_[j].add(value);
    auto written = book_.writer.write(sheet_, row_, anchor_.column + static_cast<std::uint32_t>(j), value,
                                      array.type().id, names_[j], styles_[j], formula, book_.counts);
    if (!written) return written;
  }
  return {};
}

karvo::Result<void> Table::write_totals() {
  // A sheet without data rows gets no totals, as the range would end above its first row.
  if (!formulas_.has_totals() || row_ == first_row()) return {};
  const std::size_t count = std::min(names_.size(), formulas_.totals.size());
  for (std::size_t i = 0; i < count; ++i) {
    auto written = write_total(i, anchor_.column + static_cast<std::uint32_t>(i));
    if (!written) return written;
  }
  return {};
}

karvo::Result<void> Table::write_total(std::size_t i, std::uint32_t column) {
  cells::CellWriter& writer = book_.writer;
  const std::optional<std::string> number_format =
      formats_[i].source == formats::ColumnFormat::Source::Unset ? std::nullopt : std::optional(formats_[i].text);
  lxw_format* format = writer.totals_format(number_format);
  const auto& total = formulas_.totals[i];
  if (!total) {
    // The label takes the first column only when that column has no total of its own; other
    // columns without a total get a blank cell, so the totals format still runs across the row.
    if (i == 0 && !book_.options.totals_label.empty()) {
      return writer.write_text(sheet_, row_, column, book_.options.totals_label, writer.totals_format(std::nullopt));
    }
    return writer.write_blank(sheet_, row_, column, format);
  }
  if (total->kind) {
    const std::string letters = formulas::col_letters(column);
    // `first_row()` is 0-based and needs the 1, while `row_` already points past the last data row
    // and so equals its 1-based number. With anchor A1, a header and three rows, they are 1 and 4,
    // giving A2:A4.
    const std::string text =
        fmt::format("={}({}{}:{}{})", formulas::function_name(*total->kind), letters, first_row() + 1, letters, row_);
    return writer.write_formula(sheet_, row_, column, text, accs_[i].result(*total->kind), format);
  }
  // A custom total takes its range as 0-based rows, both ends included, and is written with an
  // empty cached result because nothing here computes it.
  auto rendered = formulas::render(total->parts, names_, anchor_.column, row_, first_row(), row_ - 1);
  if (!rendered) return karvo::fail(fmt::format("column `{}` isn't on the sheet", rendered.error()));
  return writer.write_formula(sheet_, row_, column, *rendered, "", format);
}

// One result set from its first frame to its end.
karvo::Result<void> write_set(Book& book, formats::Formats& formats, plugin::ResultSet& set) {
  const msg::ResultSetMeta& meta = set.meta();
  // An empty batch is normalized just to learn the column types after conversion, so formats and
  // formulas can be resolved before any rows arrive.
  auto normalized = cells::normalize(karvo_arrow::empty_batch(set.schema()));
  if (!normalized) return karvo::unexpected(normalized.error());
  auto column_formats = formats.for_set(meta, normalized->schema);
  if (!column_formats) return karvo::unexpected(column_formats.error());
  auto styles = book.writer.formats(*column_formats);
  auto set_formulas = SetFormulas::resolve(meta, formats.columns(), normalized->schema.fields);
  if (!set_formulas) return karvo::unexpected(set_formulas.error());
  karvo_protocol::util::CellRef anchor{0, 0};
  if (meta.anchor) {
    auto parsed = karvo_protocol::util::parse_cell(*meta.anchor);
    if (!parsed) return karvo::fail(fmt::format("invalid anchor `{}`", *meta.anchor));
    anchor = *parsed;
  }
  // The set's own header setting wins over the workbook's option.
  const bool header = meta.header.value_or(book.options.header);
  std::vector<std::string> names;
  for (const auto& field : set.schema().fields) names.push_back(field.name);
  // Rows that aren't data: those above the anchor, the header and the totals. Signed arithmetic
  // lets the room fall to zero or below instead of wrapping. Anchor A1 with header and totals
  // leaves 1,048,574 rows, so the default limit of 1,000,000 applies.
  const auto used = static_cast<int64_t>(anchor.row) + (header ? 1 : 0) + (set_formulas->has_totals() ? 1 : 0);
  const int64_t room = static_cast<int64_t>(kSheetRows) - used;
  if (room <= 0) {
    return karvo::fail(fmt::format("sheet `{}`: anchor {} leaves no room for rows", meta.name, meta.anchor.value_or("A1")));
  }
  const std::uint64_t rows_per_sheet = std::min(static_cast<std::uint64_t>(room), book.options.max_rows_per_sheet);
  Table table(book, meta, std::move(names), std::move(*column_formats), std::move(styles), std::move(*set_formulas),
              anchor, header, rows_per_sheet);
  // Opened before the first batch, so a set without rows still gets its sheet and header.
  auto opened = table.open_sheet();
  if (!opened) return opened;
  for (;;) {
    auto batch = set.next_batch();
    if (!batch) return karvo::unexpected(batch.error());
    if (!*batch) break;
    auto cast = cells::normalize(**batch);
    if (!cast) return karvo::unexpected(cast.error());
    auto added = table.add(*cast);
    if (!added) return added;
  }
  // Closes the last sheet; the earlier ones got their totals when they filled up.
  return table.write_totals();
}

karvo::Result<void> write_sets(Book& book, formats::Formats& formats, plugin::ResultSets& sets) {
  for (;;) {
    auto set = sets.next_set();
    if (!set) return karvo::unexpected(set.error());
    if (!*set) return {};
    auto written = write_set(book, formats, **set);
    if (!written) return written;
  }
}

karvo::Result<void> write_plain(const plugin::WriteRequest& request, plugin::ResultSets& sets,
                                cells::LossyCounts& counts) {
  const PlainOptions options = PlainOptions::read(request.options);
  auto formats = formats::Formats::make(request.options);
  if (!formats) return karvo::unexpected(formats.error());
  auto file = karvo::AtomicFile::create(request.path, karvo::Sync::No);
  if (!file) return karvo::fail(fmt::format("can't save {}: {}", request.path, file.error().message));
  // The library's temporary files go into the folder of the output's temporary file. The string
  // must stay alive while `settings.tmpdir` points into it.
  std::string folder = file->temporary_path().parent_path().string();
  lxw_workbook_options settings{};
  settings.constant_memory = LXW_TRUE;
  settings.tmpdir = folder.data();
  // Lets the workbook's zip container grow past the 4 GB limits of the plain format.
  settings.use_zip64 = LXW_TRUE;
  WorkbookPtr workbook(workbook_new_opt(file->temporary_path().c_str(), &settings));
  if (!workbook) return karvo::fail(fmt::format("can't save {}: the workbook couldn't be created", request.path));
  Book book{workbook.get(), request.path, folder, options, cells::CellWriter(workbook.get()), {}, counts};
  auto written = write_sets(book, *formats, sets);
  if (!written) return written;
  // Has to follow the last set and precede the close: a failure here returns without committing.
  auto finished = formats->finish();
  if (!finished) return finished;
  // workbook_close frees the workbook whatever it returns.
  const lxw_error closed = workbook_close(workbook.release());
  if (closed != LXW_NO_ERROR) {
    return karvo::fail(fmt::format("can't save {}: {}", request.path, cells::writer_error(closed)));
  }
  auto committed = file->commit();
  if (!committed) return karvo::fail(fmt::format("can't save {}: {}", request.path, committed.error().message));
  return {};
}

}  // namespace

// Cuts the name so that it fits the sheet name limit together with its suffix: " (2)" takes 4
// characters, leaving 27 of the name. The suffix is ASCII, so its bytes equal its characters.
std::string continuation_name(std::string_view name, std::uint64_t k) {
  const std::string suffix = fmt::format(" ({})", k);
  const std::size_t keep = kMaxSheetNameCharacters - std::min(kMaxSheetNameCharacters, suffix.size());
  std::size_t at = 0;
  for (std::size_t kept = 0; at < name.size() && kept < keep; ++kept) {
    // Steps over whole characters, so a multi-byte one is never split; `at` counts bytes and
    // `kept` characters.
    at += karvo_text::unicode::decode_at(name, at).length_bytes;
  }
  return std::string(name.substr(0, at)) + suffix;
}

karvo::Result<std::vector<std::string>> Xlsx::write(const plugin::WriteRequest& request, plugin::ResultSets& sets) {
  // The counts belong to the plugin object, so those of an earlier write must not leak into this
  // one's warnings.
  counts_.clear();
  if (request.template_value && !request.template_value->is_null()) {
    // Compiled on the first template write and kept for later ones; plain writes never need it.
    if (!range_) {
      auto compiled = template_::compile_range_pattern();
      // The pattern is a constant: failing to compile it is a bug.
      assert(compiled && "the range pattern compiles");
      range_.emplace(std::move(*compiled));
    }
    auto filled = template_::fill(request, sets, counts_, *range_);
    if (!filled) return karvo::unexpected(filled.error());
    for (std::string& warning : counts_.take_warnings()) sets.warnings.push_back(std::move(warning));
    return filled;
  }
  auto written = write_plain(request, sets, counts_);
  if (!written) return karvo::unexpected(written.error());
  // Warnings about lossy values are handed over only after a successful write; a failed one
  // returns just its error.
  for (std::string& warning : counts_.take_warnings()) sets.warnings.push_back(std::move(warning));
  return std::vector<std::string>{request.path};
}

}  // namespace karvo_plugin_xlsx
