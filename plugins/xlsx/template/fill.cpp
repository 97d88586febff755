// Every address in the payload is a position in the template as read: single
// cells are written before any block so they move with the template when a
// block inserts rows above them, and blocks go from the lowest anchor of a
// sheet upward, so no insertion moves an anchor still to be filled.
#include "plugins/xlsx/template/fill.h"

#include <fmt/format.h>

#include <algorithm>

#include "karvo-protocol/util/parse_cell.h"
#include "karvo-text/unicode.h"
#include "plugins/xlsx/cell_writer.h"
#include "plugins/xlsx/xlsx.h"

namespace karvo_plugin_xlsx::template_ {

namespace msg = karvo_protocol::msg;
namespace plugin = karvo_protocol::plugin;
using karvo_workbook::Address;
using karvo_workbook::Workbook;
using karvo_workbook::Worksheet;

namespace {

// Applies when the options give no usable `max_rows_per_sheet`.
constexpr std::uint64_t kDefaultRowsPerSheet = 1'000'000;

// Reads a result set to its end and keeps it in memory, with one name, format and optional formula
// per column. Keeping it lets several bindings use the same set and lets its row count be known
// before rows are inserted.
karvo::Result<Collected> collect(formats::Formats& formats, plugin::ResultSet& set) {
  const msg::ResultSetMeta& meta = set.meta();
  Collected collected{meta.query, meta.name, meta.result_index, {}, {}, 0, {}, {}};
  for (;;) {
    auto batch = set.next_batch();
    if (!batch) return karvo::unexpected(batch.error());
    // An empty optional marks the end of the set; a batch without rows doesn't end the loop.
    if (!*batch) break;
    auto normalized = cells::normalize(**batch);
    if (!normalized) return karvo::unexpected(normalized.error());
    collected.rows += static_cast<std::uint64_t>(normalized->num_rows);
    collected.batches.push_back(std::move(*normalized));
  }
  // A set without batches gets an empty one made from its schema, so `front()` below is valid and
  // the column names still reach a header.
  if (collected.batches.empty()) {
    auto normalized = cells::normalize(karvo_arrow::empty_batch(set.schema()));
    if (!normalized) return karvo::unexpected(normalized.error());
    collected.batches.push_back(std::move(*normalized));
  }
  // Taken from the normalized batch, so formats and formulas are resolved against the columns that
  // will be written.
  const karvo_arrow::Schema& schema = collected.batches.front().schema;
  for (const auto& field : schema.fields) collected.names.push_back(field.name);
  auto column_formats = formats.for_set(meta, schema);
  if (!column_formats) return karvo::unexpected(column_formats.error());
  collected.formats = std::move(*column_formats);
  auto set_formulas = formulas::SetFormulas::resolve(meta, formats.columns(), schema.fields);
  if (!set_formulas) return karvo::unexpected(set_formulas.error());
  // The totals include those from the plugin's own `columns` option, so a total given there fails
  // here as well.
  for (std::size_t i = 0; i < set_formulas->totals.size(); ++i) {
    if (!set_formulas->totals[i]) continue;
    return karvo::fail(fmt::format(
        "sheet `{}`: column `{}` has a `total`, which templates don't take: put the totals row in the template under "
        "the block (a `SUM` ending on the block's row is extended over every inserted row)",
        meta.name, collected.names[i]));
  }
  collected.formulas = std::move(set_formulas->formulas);
  return collected;
}

// Collects the sets in the order they arrive; bindings can then ask for them in any order.
karvo::Result<std::vector<Collected>> collect_all(formats::Formats& formats, plugin::ResultSets& sets) {
  std::vector<Collected> all;
  for (;;) {
    auto set = sets.next_set();
    if (!set) return karvo::unexpected(set.error());
    if (!*set) return all;
    auto collected = collect(formats, **set);
    if (!collected) return karvo::unexpected(collected.error());
    all.push_back(std::move(*collected));
  }
}

/// The first result set of the binding's query and index, marked used.
karvo::Result<const Collected*> result_set_of(const Binding& binding, const std::vector<Collected>& all,
                                              std::vector<bool>& used) {
  // Stops at the first match, so only that set is marked. Marking it again for another binding
  // changes nothing.
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].query != binding.query || all[i].result_index != binding.result_index) continue;
    used[i] = true;
    return &all[i];
  }
  return karvo::fail(fmt::format("template binding on `{}` uses query `{}` result {}, which didn't return a result set",
                                 binding.sheet, binding.query, binding.result_index));
}

/// The value at `row` of column `column`, wherever its batch starts.
std::pair<const karvo_arrow::Array*, int64_t> locate(const Collected& set, std::size_t column, std::uint64_t row) {
  // Takes off the rows of each batch passed: with batches of 100 and 50 rows, row 120 is row 20 of
  // the second. Empty batches are passed over.
  for (const auto& batch : set.batches) {
    if (row < static_cast<std::uint64_t>(batch.num_rows)) return {&batch.columns[column], static_cast<int64_t>(row)};
    row -= static_cast<std::uint64_t>(batch.num_rows);
  }
  // Reached only when `row` is past the end. Callers dereference the array, so they must keep
  // `row` below `set.rows`.
  return {nullptr, 0};
}

// Fills one cell, either with a value from the payload or with one column of a one-row result set.
// Only the second kind marks a set as used.
karvo::Result<void> fill_single_cell(Filling& filling, const Payload& payload, const Binding& binding,
                                     const std::vector<Collected>& all, std::vector<bool>& used) {
  auto worksheet = sheet(filling.workbook, binding.sheet);
  if (!worksheet) return karvo::unexpected(worksheet.error());
  const auto cell = karvo_protocol::util::parse_cell(*binding.cell);
  if (!cell) return karvo::fail(fmt::format("invalid cell `{}`", *binding.cell));
  // `parse_cell` counts from 0 and `Address` from 1: B5 is parsed as row 4, column 1 and becomes
  // row 5, column 2.
  const Address at{cell->row + 1, static_cast<std::uint32_t>(cell->column) + 1};
  if (binding.has_value) {
    // The key is built from the binding's own spelling of sheet and cell, such as `Sheet1!B5`;
    // without an entry the cell gets empty text.
    const auto found = payload.values.find(fmt::format("{}!{}", binding.sheet, *binding.cell));
    const std::string text = found == payload.values.end() ? std::string() : found->second;
    if (text.size() > cells::kMaxCellCharacters && karvo_text::unicode::count_scalars(text) > cells::kMaxCellCharacters) {
      return karvo::fail(fmt::format("template value {}!{}: a value is longer than Excel's {}-character cell limit",
                                     binding.sheet, *binding.cell, cells::kMaxCellCharacters));
    }
    (*worksheet)->set_typed(at, text);
    return {};
  }
  auto set = result_set_of(binding, all, used);
  if (!set) return karvo::unexpected(set.error());
  const Collected& collected = **set;
  const auto column = std::find(collected.names.begin(), collected.names.end(), binding.column);
  if (column == collected.names.end()) {
    return karvo::fail(fmt::format("`{}` has no column `{}` (it has: {})", collected.query, binding.column,
                                   fmt::join(collected.names, ", ")));
  }
  // No rows is an error just like several. Past this check row 0 exists, so `locate` finds an
  // array.
  if (collected.rows != 1) {
    return karvo::fail(fmt::format("the single-cell binding {}!{} reads one row of `{}`, but it returned {} rows",
                                   binding.sheet, *binding.cell, collected.query, collected.rows));
  }
  const auto index = static_cast<std::size_t>(column - collected.names.begin());
  const auto [array, row] = locate(collected, index, 0);
  // Passes no formula, even if the column has one: a formula's references need neighbouring
  // columns, and this binding places only a single cell.
  return write_value(filling, **worksheet, at, *array, row, binding.column, collected.formats[index], nullptr);
}

// A block binding with its parsed 0-based anchor. It points into the payload's bindings, which
// have to stay unchanged while it is in use.
struct Block {
  const Binding* binding;
  std::uint32_t row;
  std::uint32_t column;
};

// Parses all anchors, sorts the blocks and checks them for clashes before filling the first one.
karvo::Result<void> fill_blocks(Filling& filling, const Payload& payload, const std::vector<Collected>& all,
                                std::vector<bool>& used) {
  std::vector<Block> blocks;
  for (const Binding& binding : payload.bindings) {
    if (binding.cell) continue;
    const std::string anchor = binding.anchor.value_or("A1");
    const auto parsed = karvo_protocol::util::parse_cell(anchor);
    if (!parsed) return karvo::fail(fmt::format("invalid anchor `{}`", anchor));
    blocks.push_back({&binding, parsed->row, parsed->column});
  }
  // Lower blocks come first within a sheet: of anchors on rows 3 and 20, the one on row 20 is
  // filled first, and its inserted rows leave row 3 where it was. Being stable, the sort keeps
  // blocks on the same row in payload order, which is the order the error below names them in.
  std::stable_sort(blocks.begin(), blocks.end(), [](const Block& a, const Block& b) {
    if (a.binding->sheet != b.binding->sheet) return a.binding->sheet < b.binding->sheet;
    return a.row > b.row;
  });
  // A second block on the same row would insert its rows inside the first one's table.
  for (std::size_t i = 1; i < blocks.size(); ++i) {
    // Sorting has put blocks of the same sheet and row side by side, so comparing neighbours finds
    // every clash.
    const Block& first = blocks[i - 1];
    const Block& second = blocks[i];
    if (first.binding->sheet != second.binding->sheet || first.row != second.row) continue;
    return karvo::fail(fmt::format(
        "template blocks of `{}` and `{}` on `{}` are both anchored on row {}, and the second one's rows would split "
        "the first one's table; anchor them on different rows",
        first.binding->query, second.binding->query, first.binding->sheet, first.row + 1));
  }
  for (const Block& block : blocks) {
    auto set = result_set_of(*block.binding, all, used);
    if (!set) return karvo::unexpected(set.error());
    auto filled = fill_block(filling, *block.binding, block.row, block.column, **set);
    if (!filled) return filled;
  }
  return {};
}

struct AppendOptions {
  bool header = true;
  std::uint64_t max_rows_per_sheet = kDefaultRowsPerSheet;
};

// A missing option or one of the wrong type keeps its default, and so does a negative row limit.
AppendOptions append_options(const msg::Json& options) {
  AppendOptions read;
  if (!options.is_object()) return read;
  if (auto found = options.find("header"); found != options.end() && found->is_boolean()) read.header = *found;
  if (auto found = options.find("max_rows_per_sheet"); found != options.end() && found->is_number_unsigned()) {
    // Raised to at least 1 because `append_unread` divides by it.
    read.max_rows_per_sheet = std::max<std::uint64_t>(1, found->get<std::uint64_t>());
  }
  return read;
}

// Writes one page of a set, counted from 1, on a new sheet of its own. The first page has the
// set's plain name and later ones a continuation name.
karvo::Result<void> append_page(Filling& filling, const Collected& set, const AppendOptions& options,
                                std::uint64_t page) {
  const std::string name = page == 1 ? set.name : continuation_name(set.name, page);
  auto added = filling.workbook.add_sheet(name);
  if (!added) return karvo::fail(fmt::format("can't add sheet `{}`: {}", name, added.error()));
  Worksheet& worksheet = **added;
  // The 1-based sheet row, which moves on separately from `r`, the 0-based row of the set.
  std::uint32_t row = 1;
  if (options.header) {
    for (std::size_t j = 0; j < set.names.size(); ++j) {
      const Address at{row, static_cast<std::uint32_t>(j) + 1};
      worksheet.set_typed(at, set.names[j]);
      worksheet.set_style(at, filling.workbook.styles().with_bold_font(worksheet.style(at)));
    }
    ++row;
  }
  // With 2500 rows and 1000 per sheet, page 3 starts at 2000 and ends at 2500, the smaller of 2500
  // and 3000.
  const std::uint64_t first = (page - 1) * options.max_rows_per_sheet;
  const std::uint64_t end = std::min(set.rows, first + options.max_rows_per_sheet);
  std::string formula;
  for (std::uint64_t r = first; r < end; ++r, ++row) {
    for (std::size_t j = 0; j < set.names.size(); ++j) {
      const std::string* given = nullptr;
      if (set.formulas[j]) {
        // The table starts in column A and `render` counts rows from 0. Under a header the first
        // data row is 2, so a formula there refers to row 2.
        auto rendered = formulas::render(*set.formulas[j], set.names, 0, row - 1, 0, 0);
        if (!rendered) return karvo::fail(fmt::format("sheet `{}`: column `{}` isn't on the sheet", name, rendered.error()));
        formula = std::move(*rendered);
        given = &formula;
      }
      // Pages and batches have different bounds, so each value is looked up by its row in the
      // whole set.
      const auto [array, index] = locate(set, j, r);
      auto written = write_value(filling, worksheet, {row, static_cast<std::uint32_t>(j) + 1}, *array, index,
                                 set.names[j], set.formats[j], given);
      if (!written) return written;
    }
  }
  return {};
}

// Gives sheets to the sets no binding used, so it has to run after all bindings have set their
// flags.
karvo::Result<void> append_unread(Filling& filling, const std::vector<Collected>& all, const std::vector<bool>& used,
                                  const msg::Json& options) {
  const AppendOptions read = append_options(options);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (used[i]) continue;
    // Rounds up: 2500 rows at 1000 per sheet make 3499 / 1000, so 3 pages. No rows would make 0,
    // and the minimum of 1 still gives an empty set its sheet.
    const std::uint64_t pages = std::max<std::uint64_t>(1, (all[i].rows + read.max_rows_per_sheet - 1) / read.max_rows_per_sheet);
    for (std::uint64_t page = 1; page <= pages; ++page) {
      auto appended = append_page(filling, all[i], read, page);
      if (!appended) return appended;
    }
  }
  return {};
}

}  // namespace

// Returns a pointer to a sheet of `workbook`, so the workbook has to outlive its use.
karvo::Result<Worksheet*> sheet(Workbook& workbook, const std::string& name) {
  if (Worksheet* found = workbook.find_sheet(name)) return found;
  return karvo::fail(
      fmt::format("the template has no sheet `{}` (sheets: {})", name, fmt::join(workbook.sheet_names(), ", ")));
}

// Reads the payload, opens the template and collects every set, then fills single cells, blocks
// and leftover sheets in that order. Saving is the last step, so a failure before it returns
// without writing `request.path`. `template_value` must be set, as it is dereferenced unchecked.
karvo::Result<std::vector<std::string>> fill(const plugin::WriteRequest& request, plugin::ResultSets& sets,
                                             cells::LossyCounts& counts, const karvo_text::Pattern& range) {
  auto payload = read_payload(*request.template_value);
  if (!payload) return karvo::unexpected(payload.error());
  auto workbook = Workbook::open(payload->file);
  if (!workbook) return karvo::fail(fmt::format("can't open template {}: {}", payload->file, workbook.error()));
  auto formats = formats::Formats::make(request.options);
  if (!formats) return karvo::unexpected(formats.error());
  auto all = collect_all(*formats, sets);
  if (!all) return karvo::unexpected(all.error());
  // Called once every set has gone through `for_set`, and before the workbook is changed.
  auto finished = formats->finish();
  if (!finished) return karvo::unexpected(finished.error());
  Filling filling{*workbook, counts, range};
  // One flag per collected set, shared by the three filling steps below.
  std::vector<bool> used(all->size(), false);
  for (const Binding& binding : payload->bindings) {
    if (!binding.cell) continue;
    auto filled = fill_single_cell(filling, *payload, binding, *all, used);
    if (!filled) return karvo::unexpected(filled.error());
  }
  auto blocks = fill_blocks(filling, *payload, *all, used);
  if (!blocks) return karvo::unexpected(blocks.error());
  auto appended = append_unread(filling, *all, used, request.options);
  if (!appended) return karvo::unexpected(appended.error());
  auto saved = workbook->save(request.path);
  if (!saved) return karvo::fail(fmt::format("can't save {}: {}", request.path, saved.error()));
  return std::vector<std::string>{request.path};
}

}  // namespace karvo_plugin_xlsx::template_
