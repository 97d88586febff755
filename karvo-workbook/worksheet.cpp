// Cells of one sheet as nodes of its XML, indexed by row. A sheet that gets
// its first edit has its shared formulas written out as plain ones first:
// moving or replacing one cell of a shared group would otherwise change the
// formulas of the cells that borrow its text.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "karvo-workbook/cell_text.h"
#include "karvo-workbook/formula_refs.h"
#include "karvo-workbook/workbook_editor.h"
#include "karvo-workbook/xlsx_book.h"

namespace karvo_workbook {
namespace {

/// Row and column of an "AB12" cell reference; zeros where absent.
Address parse_ref(std::string_view ref) {
  // Letters are digits of a base 26 without a zero, A being 1: in `AB12`, A gives 1, B gives 1 *
  // 26 + 2 = 28, and the row is 12. Reading stops at the first character that doesn't fit, so
  // `B2:D5` gives B2, and a reference with `$` in front gives zeros.
  Address at{0, 0};
  std::size_t i = 0;
  for (; i < ref.size() && ref[i] >= 'A' && ref[i] <= 'Z'; ++i) at.column = at.column * 26 + (ref[i] - 'A' + 1);
  for (; i < ref.size() && ref[i] >= '0' && ref[i] <= '9'; ++i) at.row = at.row * 10 + (ref[i] - '0');
  return at;
}

// The shortest text of a double takes at most 24 characters, as in -2.2250738585072014e-308, which
// leaves room for the closing zero byte.
constexpr std::size_t kNumberChars = 32;

/// "AB12" into a buffer of the caller's, which it returns.
const char* ref_text(Address at, std::array<char, 16>& buffer) {
  std::array<char, 4> letters{};
  std::size_t count = 0;
  // Gives the letters from last to first; n - 1 makes up for the missing zero digit. Column 28: 27
  // % 26 = 1 is B, then n = 27 / 26 = 1 is A, and the loop below reverses them to `AB`.
  for (std::uint32_t n = at.column; n > 0 && count < letters.size(); n = (n - 1) / 26) {
    letters[count++] = static_cast<char>('A' + (n - 1) % 26);
  }
  std::size_t used = 0;
  while (count > 0) buffer[used++] = letters[--count];
  // Four letters, ten digits of a 32-bit row and the zero byte make 15, so the buffer of 16 is
  // enough. The end passed here holds back one byte for the terminator.
  const auto written = std::to_chars(buffer.data() + used, buffer.data() + buffer.size() - 1, at.row);
  *written.ptr = '\0';
  return buffer.data();
}

std::string ref_text(Address at) {
  std::array<char, 16> buffer{};
  return ref_text(at, buffer);
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

// Rebuilds the map from row number to node, and writes out row numbers and cell references that
// the file left implicit. The lookups by row and column depend on those references. Filling them
// in doesn't mark the sheet as edited. It must run again after rows are renumbered, as
// insert_rows() does.
void Worksheet::index_rows() {
  rows_.clear();
  std::uint32_t previous = 0;
  const std::string row_name = el("row");
  const std::string cell_name = el("c");
  for (pugi::xml_node row = data_.child(row_name.c_str()); row; row = row.next_sibling(row_name.c_str())) {
    std::uint32_t number = row.attribute("r").as_uint(0);
    // A row without a number follows the one before it: after row 7 it becomes row 8, and at the
    // start of the sheet row 1.
    if (number == 0) {
      number = previous + 1;
      row.append_attribute("r").set_value(number);
    }
    previous = number;
    rows_.emplace(number, row);
    // Cells without a reference follow the cell before them.
    std::uint32_t column = 0;
    for (pugi::xml_node cell = row.child(cell_name.c_str()); cell; cell = cell.next_sibling(cell_name.c_str())) {
      pugi::xml_attribute ref = cell.attribute("r");
      if (ref) {
        column = parse_ref(ref.value()).column;
        continue;
      }
      // After a cell B2, a cell without a reference in the same row becomes C2.
      ++column;
      cell.append_attribute("r").set_value(ref_text({number, column}).c_str());
    }
  }
}

// Marks the workbook and the sheet as edited; without the sheet's mark save() skips it. Callers
// that replace or remove a formula must call this first, while the text of a shared formula is
// still in place for the cells that borrow it. The expansion runs once, on the sheet's first edit;
// new sheets start out dirty and skip it.
void Worksheet::touch() {
  *edited_ = true;
  if (dirty_) return;
  dirty_ = true;
  expand_shared_formulas();
}

pugi::xml_node Worksheet::row_node(std::uint32_t row, bool create) {
  // lower_bound() gives the row itself or the next one below it, which is also where a new row
  // belongs. With rows 1 and 5, asking for row 3 finds 5 and inserts before it, so the XML stays
  // in ascending order.
  const auto found = rows_.lower_bound(row);
  if (found != rows_.end() && found->first == row) return found->second;
  if (!create) return {};
  const std::string& name = names_.row;
  pugi::xml_node node = found == rows_.end() ? data_.append_child(name.c_str())
                                             : data_.insert_child_before(name.c_str(), found->second);
  node.append_attribute("r").set_value(row);
  rows_.emplace(row, node);
  return node;
}

// Relies on cells being in ascending column order: the first cell past the wanted column ends the
// search.
pugi::xml_node Worksheet::cell_node(Address at) const {
  const auto found = rows_.find(at.row);
  if (found == rows_.end()) return {};
  const std::string& name = names_.c;
  for (pugi::xml_node cell = found->second.child(name.c_str()); cell; cell = cell.next_sibling(name.c_str())) {
    const std::uint32_t column = parse_ref(cell.attribute("r").value()).column;
    if (column == at.column) return cell;
    if (column > at.column) return {};
  }
  return {};
}

// Going backwards, the first cell with a smaller column is the one to insert after. In a row with
// A and C, asking for B passes C and stops at A. If no cell is smaller, the new one goes before
// the first cell, or at the front of a row without cells. The caller has to call touch() itself.
pugi::xml_node Worksheet::cell_node(Address at, bool create) {
  pugi::xml_node row = row_node(at.row, create);
  if (!row) return {};
  const std::string& name = names_.c;
  // Cells are mostly written left to right: look from the end.
  pugi::xml_node after;
  for (pugi::xml_node cell = row.last_child(); cell; cell = cell.previous_sibling()) {
    if (cell.type() != pugi::node_element || name != cell.name()) continue;
    const std::uint32_t column = parse_ref(cell.attribute("r").value()).column;
    if (column == at.column) return cell;
    if (column < at.column) {
      after = cell;
      break;
    }
  }
  if (!create) return {};
  pugi::xml_node node;
  if (after) {
    node = row.insert_child_after(name.c_str(), after);
  } else {
    pugi::xml_node first = row.child(name.c_str());
    node = first ? row.insert_child_before(name.c_str(), first) : row.prepend_child(name.c_str());
  }
  std::array<char, 16> buffer{};
  node.append_attribute("r").set_value(ref_text(at, buffer));
  return node;
}

// The common start of the value setters: gives the cell, created if need be, without formula,
// value or type, but with its style. touch() comes before the removal because this cell may hold
// the text of a shared formula; expanding the group afterwards would find that text gone.
pugi::xml_node Worksheet::reset_value(Address at) {
  pugi::xml_node cell = cell_node(at, true);
  touch();
  for (const std::string* local : {&names_.f, &names_.v, &names_.is}) cell.remove_child(local->c_str());
  cell.remove_attribute("t");
  return cell;
}

void Worksheet::set_number(Address at, double number) {
  pugi::xml_node cell = reset_value(at);
  // Shortest text that reads back as the same double.
  std::array<char, kNumberChars> text{};
  *fmt::format_to_n(text.data(), text.size() - 1, "{}", number).out = '\0';
  // The cell gets no `t` attribute, since a number is the default type.
  cell.append_child(names_.v.c_str()).text().set(text.data());
}

void Worksheet::set_bool(Address at, bool value) {
  pugi::xml_node cell = reset_value(at);
  cell.append_attribute("t").set_value("b");
  cell.append_child(names_.v.c_str()).text().set(value ? "1" : "0");
}

void Worksheet::set_error(Address at, std::string_view code) {
  pugi::xml_node cell = reset_value(at);
  cell.append_attribute("t").set_value("e");
  cell.append_child(names_.v.c_str()).text().set(std::string(code).c_str());
}

// The text is stored in the cell itself as an inline string, so the workbook's shared string table
// needn't change.
void Worksheet::set_text(Address at, std::string_view text) {
  pugi::xml_node cell = reset_value(at);
  cell.append_attribute("t").set_value("inlineStr");
  pugi::xml_node t = cell.append_child(names_.is.c_str()).append_child(names_.t.c_str());
  // Without this attribute readers may drop spaces at either end of the text.
  if (!text.empty() && (is_space(text.front()) || is_space(text.back()))) {
    t.append_attribute("xml:space").set_value("preserve");
  }
  t.text().set(escape_cell_text(text).c_str());
}

// type_text() decides the kind and the matching setter writes it. The empty text goes to
// clear_value(), so it doesn't create a cell where there was none.
void Worksheet::set_typed(Address at, std::string_view text) {
  const Typed typed = type_text(text);
  if (std::holds_alternative<std::monostate>(typed)) {
    clear_value(at);
  } else if (const bool* value = std::get_if<bool>(&typed)) {
    set_bool(at, *value);
  } else if (const ErrorValue* error = std::get_if<ErrorValue>(&typed)) {
    set_error(at, error->code);
  } else if (const double* number = std::get_if<double>(&typed)) {
    set_number(at, *number);
  } else {
    set_text(at, std::get<std::string>(typed));
  }
}

void Worksheet::clear_value(Address at) {
  // Looks without creating: clearing an absent cell adds nothing and leaves the sheet unedited.
  if (!static_cast<const Worksheet&>(*this).cell_node(at)) return;
  reset_value(at);
}

// Doesn't go through reset_value(), which would drop the value kept as the cached result. As
// there, touch() must precede the removal of the old formula, in case other cells share it.
void Worksheet::set_formula(Address at, std::string_view formula) {
  pugi::xml_node cell = cell_node(at, true);
  touch();
  cell.remove_child(el("f").c_str());
  if (std::string_view(cell.attribute("t").value()) == "inlineStr") {
    // A formula's text result is a plain string value, not an inline string.
    const std::string text = cell.child(el("is").c_str()).child_value(el("t").c_str());
    cell.remove_child(el("is").c_str());
    cell.attribute("t").set_value("str");
    cell.append_child(el("v").c_str()).text().set(text.c_str());
  }
  // The schema wants the formula before the value, hence prepend.
  cell.prepend_child(el("f").c_str()).text().set(std::string(formula).c_str());
}

std::uint32_t Worksheet::style(Address at) const {
  pugi::xml_node cell = cell_node(at);
  return cell ? cell.attribute("s").as_uint(0) : 0;
}

// Creates the cell if it is absent, so an empty cell can carry a format. `style` is an index into
// the workbook's cell formats and isn't checked here.
void Worksheet::set_style(Address at, std::uint32_t style) {
  pugi::xml_node cell = cell_node(at, true);
  touch();
  pugi::xml_attribute s = cell.attribute("s");
  if (!s) s = cell.append_attribute("s");
  s.set_value(style);
}

std::vector<std::uint32_t> Worksheet::columns_in_row(std::uint32_t row) const {
  std::vector<std::uint32_t> columns;
  const auto found = rows_.find(row);
  if (found == rows_.end()) return columns;
  const std::string name = el("c");
  for (pugi::xml_node cell = found->second.child(name.c_str()); cell; cell = cell.next_sibling(name.c_str())) {
    columns.push_back(parse_ref(cell.attribute("r").value()).column);
  }
  return columns;
}

namespace {

// A shared formula as its defining cell holds it: the text, and the cell its relative references
// are counted from.
struct SharedMaster {
  std::string text;
  Address at;
};

}  // namespace

// The defining cell has a `ref` attribute and the text; the others have just the group's `si`. The
// first pass copies the texts, because the second strips the attributes that tell the defining
// cells apart. A cell whose group has no defining cell is left alone.
void Worksheet::expand_shared_formulas() {
  const std::string cell_name = el("c");
  const std::string f_name = el("f");
  std::map<std::string, SharedMaster> masters;
  for (const auto& [row, node] : rows_) {
    for (pugi::xml_node cell = node.child(cell_name.c_str()); cell; cell = cell.next_sibling(cell_name.c_str())) {
      pugi::xml_node f = cell.child(f_name.c_str());
      if (!f || std::string_view(f.attribute("t").value()) != "shared" || !f.attribute("ref")) continue;
      masters[f.attribute("si").value()] = {f.child_value(), parse_ref(cell.attribute("r").value())};
    }
  }
  if (masters.empty()) return;
  for (const auto& [row, node] : rows_) {
    for (pugi::xml_node cell = node.child(cell_name.c_str()); cell; cell = cell.next_sibling(cell_name.c_str())) {
      pugi::xml_node f = cell.child(f_name.c_str());
      if (!f || std::string_view(f.attribute("t").value()) != "shared") continue;
      const auto master = masters.find(f.attribute("si").value());
      if (master == masters.end()) continue;
      const Address at = parse_ref(cell.attribute("r").value());
      // The distance from the defining cell decides how far references move: a group defined in A1
      // is translated by 2 rows and 0 columns for A3. The defining cell itself gets a distance of
      // 0 and 0.
      const std::string text = formula::translate(master->second.text, static_cast<std::int64_t>(at.row) - master->second.at.row,
                                                  static_cast<std::int64_t>(at.column) - master->second.at.column);
      f.text().set(text.c_str());
      for (const char* attribute : {"t", "ref", "si"}) f.remove_attribute(attribute);
    }
  }
}

void Worksheet::rewrite_formulas(const std::function<std::optional<std::string>(std::string_view)>& change) {
  rewrite(change, true);
}

void Worksheet::rewrite_formulas_keeping_kind(
    const std::function<std::optional<std::string>(std::string_view)>& change) {
  rewrite(change, false);
}

// `plain` decides whether a changed formula loses its kind. With false an array formula keeps its
// `t` and `ref` and so stays an array formula. The sheet becomes edited at the first text that
// `change` returns; if it returns none, nothing is marked.
void Worksheet::rewrite(const std::function<std::optional<std::string>(std::string_view)>& change, bool plain) {
  const std::string cell_name = el("c");
  const std::string f_name = el("f");
  // Shared groups are worked out without editing, so an untouched sheet stays as read.
  std::map<std::string, SharedMaster> masters;
  if (!dirty_) {
    for (const auto& [row, node] : rows_) {
      for (pugi::xml_node cell = node.child(cell_name.c_str()); cell; cell = cell.next_sibling(cell_name.c_str())) {
        pugi::xml_node f = cell.child(f_name.c_str());
        if (!f || std::string_view(f.attribute("t").value()) != "shared" || !f.attribute("ref")) continue;
        masters[f.attribute("si").value()] = {f.child_value(), parse_ref(cell.attribute("r").value())};
      }
    }
  }
  for (const auto& [row, node] : rows_) {
    for (pugi::xml_node cell = node.child(cell_name.c_str()); cell; cell = cell.next_sibling(cell_name.c_str())) {
      pugi::xml_node f = cell.child(f_name.c_str());
      if (!f) continue;
      std::string text = f.child_value();
      // The test of dirty_ is repeated for each cell, since touch() below may expand the groups
      // halfway through the loop. From then on the cells hold their own texts, and translating
      // again isn't needed.
      if (!dirty_ && std::string_view(f.attribute("t").value()) == "shared" && !f.attribute("ref")) {
        const auto master = masters.find(f.attribute("si").value());
        if (master == masters.end()) continue;
        const Address at = parse_ref(cell.attribute("r").value());
        text = formula::translate(master->second.text, static_cast<std::int64_t>(at.row) - master->second.at.row,
                                  static_cast<std::int64_t>(at.column) - master->second.at.column);
      }
      std::optional<std::string> changed = change(text);
      if (!changed) continue;
      // Has to come before the new text is set: the expansion writes the old formulas of shared
      // groups and would overwrite it.
      touch();
      f.text().set(changed->c_str());
      if (plain) {
        for (const char* attribute : {"t", "ref", "si"}) f.remove_attribute(attribute);
      }
    }
  }
}

// Merged ranges count too, as one can reach below the last row element: with rows up to 5 and a
// merge A4:B9 the result is 9. Without rows or merges it is 0.
std::uint32_t Worksheet::last_row() const {
  std::uint32_t last = rows_.empty() ? 0 : rows_.rbegin()->first;
  pugi::xml_node merges = doc_->document_element().child(el("mergeCells").c_str());
  for (pugi::xml_node merge : merges.children()) {
    const std::string_view ref = merge.attribute("ref").value();
    const std::size_t colon = ref.find(':');
    last = std::max(last, parse_ref(colon == std::string_view::npos ? ref : ref.substr(colon + 1)).row);
  }
  return last;
}

// Spans the cells present, taking rows and columns apart: cells C2 and A5 give A2:C5, and a single
// cell B2 gives just B2. A sheet without a dimension element doesn't get one, and one without
// cells keeps what it has.
void Worksheet::update_dimension() {
  pugi::xml_node dimension = doc_->document_element().child(el("dimension").c_str());
  if (!dimension) return;
  Address first{UINT32_MAX, UINT32_MAX};
  Address last{0, 0};
  const std::string cell_name = el("c");
  for (const auto& [row, node] : rows_) {
    for (pugi::xml_node cell = node.child(cell_name.c_str()); cell; cell = cell.next_sibling(cell_name.c_str())) {
      const std::uint32_t column = parse_ref(cell.attribute("r").value()).column;
      first = {std::min(first.row, row), std::min(first.column, column)};
      last = {std::max(last.row, row), std::max(last.column, column)};
    }
  }
  if (last.row == 0) return;
  const std::string ref = first.row == last.row && first.column == last.column
                              ? ref_text(first)
                              : ref_text(first) + ":" + ref_text(last);
  pugi::xml_attribute attribute = dimension.attribute("ref");
  if (!attribute) attribute = dimension.append_attribute("ref");
  attribute.set_value(ref.c_str());
}

// Renumbers the rows below and adds styled empty ones; formula texts and ranges outside sheetData
// are not changed here. With after_row 4 and count 2, row 5 becomes 7 and the new rows are 5 and
// 6. The moved rows must fit the sheet, since that isn't tested here.
void Worksheet::insert_rows(std::uint32_t after_row, std::uint32_t count) {
  touch();
  const std::string cell_name = el("c");
  std::vector<std::pair<std::uint32_t, std::uint32_t>> styles;  // column, style
  // Read before the renumbering, while rows_ still agrees with the XML. If after_row doesn't exist
  // the list is empty and the new rows get no cells.
  for (std::uint32_t column : columns_in_row(after_row)) styles.emplace_back(column, style({after_row, column}));
  const auto below = rows_.upper_bound(after_row);
  pugi::xml_node next = below == rows_.end() ? pugi::xml_node() : below->second;
  for (auto it = below; it != rows_.end(); ++it) {
    // The keys of rows_ keep the old numbers while the nodes get new ones; index_rows() at the end
    // brings them together again.
    const std::uint32_t moved = it->first + count;
    it->second.attribute("r").set_value(moved);
    for (pugi::xml_node cell = it->second.child(cell_name.c_str()); cell; cell = cell.next_sibling(cell_name.c_str())) {
      pugi::xml_attribute ref = cell.attribute("r");
      ref.set_value(ref_text({moved, parse_ref(ref.value()).column}).c_str());
      // An array formula's range moves with its cell.
      pugi::xml_node f = cell.child(el("f").c_str());
      if (f && f.attribute("ref")) {
        f.attribute("ref").set_value(formula::shift_area_list(f.attribute("ref").value(), after_row, count).c_str());
      }
    }
  }
  const std::string row_name = el("row");
  for (std::uint32_t k = 1; k <= count; ++k) {
    // `next` stays put, so each new row lands just above it and below the one added before, which
    // keeps them ascending.
    pugi::xml_node row = next ? data_.insert_child_before(row_name.c_str(), next) : data_.append_child(row_name.c_str());
    row.append_attribute("r").set_value(after_row + k);
    for (const auto& [column, style] : styles) {
      pugi::xml_node cell = row.append_child(cell_name.c_str());
      std::array<char, 16> buffer{};
      cell.append_attribute("r").set_value(ref_text({after_row + k, column}, buffer));
      if (style != 0) cell.append_attribute("s").set_value(style);
    }
  }
  index_rows();
}

namespace {

// Walks one element and its descendants, moving area lists in attributes and text, page breaks and
// formulas. Formula and sqref elements end the descent, as their text is all that is handled.
void shift_node(pugi::xml_node node, std::uint32_t after_row, std::uint32_t count, const formula::SheetTest& moves,
                bool in_row_breaks) {
  for (pugi::xml_attribute attribute : node.attributes()) {
    const std::string_view name = attribute.name();
    if (name == "ref" || name == "sqref") {
      attribute.set_value(formula::shift_area_list(attribute.value(), after_row, count).c_str());
    }
  }
  const std::string_view local = local_name(node.name());
  // Row and column breaks are both `brk` elements, but the id is a row just under rowBreaks, so
  // the parent passes that down. With after_row 4 and count 2, a break at 10 goes to 12 and one at
  // 4 stays; the result is capped at the last row.
  if (in_row_breaks && local == "brk") {
    pugi::xml_attribute id = node.attribute("id");
    if (id && id.as_uint() > after_row) id.set_value(std::min<std::uint64_t>(formula::kMaxRows, id.as_uint() + count));
  }
  if (local == "formula" || local == "formula1" || local == "formula2" || local == "f") {
    const std::string text = node.child_value();
    const std::string shifted = formula::shift_rows(text, moves, after_row, count);
    if (shifted != text) node.text().set(shifted.c_str());
    return;
  }
  if (local == "sqref") {
    node.text().set(formula::shift_area_list(node.child_value(), after_row, count).c_str());
    return;
  }
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_element) shift_node(child, after_row, count, moves, local == "rowBreaks");
  }
}

}  // namespace

namespace {

/// Moves references in the formulas of conditional formats and validations
/// (only finds them when `apply` is false); true when one changes.
bool shift_formula_elements(pugi::xml_node node, std::uint32_t after_row, std::uint32_t count,
                            const formula::SheetTest& moves, bool apply) {
  bool changed = false;
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    const std::string_view local = local_name(child.name());
    if (local == "formula" || local == "formula1" || local == "formula2" || local == "f") {
      const std::string text = child.child_value();
      const std::string shifted = formula::shift_rows(text, moves, after_row, count);
      if (shifted == text) continue;
      if (apply) child.text().set(shifted.c_str());
      changed = true;
      continue;
    }
    // The call stands on the left so that it runs even when `changed` is already true; the other
    // way round, later siblings would be skipped.
    changed = shift_formula_elements(child, after_row, count, moves, apply) || changed;
  }
  return changed;
}

}  // namespace

// Changes formulas outside the cells and leaves the `ref` and `sqref` ranges alone, unlike
// shift_layout(). The first pass merely looks, so that touch() runs before the first change and
// not at all when there is none. Cell formulas under data_ are left out; rewrite() handles those.
void Worksheet::shift_layout_formulas(std::uint32_t after_row, std::uint32_t count, const formula::SheetTest& moves) {
  // A sheet is written anew only when something on it changes.
  bool found = false;
  for (pugi::xml_node child : doc_->document_element().children()) {
    if (child.type() == pugi::node_element && child != data_) {
      found = shift_formula_elements(child, after_row, count, moves, false) || found;
    }
  }
  if (!found) return;
  touch();
  for (pugi::xml_node child : doc_->document_element().children()) {
    if (child.type() == pugi::node_element && child != data_) shift_formula_elements(child, after_row, count, moves, true);
  }
}

// Doesn't call touch(), so the sheet must already be marked as edited, as insert_rows() does, or
// save() won't write these changes. data_ is skipped because insert_rows() moves the cells.
void Worksheet::shift_layout(std::uint32_t after_row, std::uint32_t count, const formula::SheetTest& moves) {
  for (pugi::xml_node child : doc_->document_element().children()) {
    if (child.type() != pugi::node_element || child == data_) continue;
    const std::string_view local = local_name(child.name());
    // Where the sheet is scrolled to is not content.
    if (local == "sheetViews") continue;
    shift_node(child, after_row, count, moves, local == "rowBreaks");
  }
}

}  // namespace karvo_workbook
