// Row insertion across the parts that place things on a sheet. Drawings
// and legacy comment shapes count rows from 0, so a row index r sits on
// sheet row r + 1 and moves when r is at or below the insertion point.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "karvo-text/case_fold.h"
#include "karvo-workbook/formula_refs.h"
#include "karvo-workbook/workbook_editor.h"
#include "karvo-workbook/xlsx_book.h"

namespace karvo_workbook {
namespace {

/// Applies `visit` to every element under `node`.
void each_element(pugi::xml_node node, const std::function<void(pugi::xml_node)>& visit) {
  // Goes in document order, a parent before its children, and leaves out `node` itself: a caller
  // that needs the root as well has to visit it separately. Text and comment nodes are skipped.
  for (pugi::xml_node child : node.children()) {
    if (child.type() != pugi::node_element) continue;
    visit(child);
    each_element(child, visit);
  }
}

// An index equal to after_row is the first row below the insertion point: with 4 rows under row 6,
// index 6 (sheet row 7) becomes 10, while index 5 (row 6) stays.
std::uint32_t moved_index(std::uint32_t index, std::uint32_t after_row, std::uint32_t count) {
  return index >= after_row ? index + count : index;
}

/// A VML anchor: "left col, dx, top row, dy, right col, dx, bottom row, dy".
std::string shift_vml_anchor(std::string_view anchor, std::uint32_t after_row, std::uint32_t count) {
  std::string out;
  std::size_t at = 0;
  // The condition is <= so that an empty field after a trailing comma still gets its turn. The
  // last field ends at anchor.size(), and the step past it ends the loop.
  for (int field = 0; at <= anchor.size(); ++field) {
    const std::size_t comma = std::min(anchor.find(',', at), anchor.size());
    std::string_view item = anchor.substr(at, comma - at);
    if (field > 0) out.push_back(',');
    // from_chars doesn't skip spaces, so they are stepped over here and written back before the
    // number.
    std::size_t lead = 0;
    while (lead < item.size() && item[lead] == ' ') ++lead;
    std::uint32_t value = 0;
    const auto parsed = std::from_chars(item.data() + lead, item.data() + item.size(), value);
    // Counted from 0, fields 2 and 6 are the rows. With 4 rows under row 6, "1, 15, 6, 2, 3, 0, 9,
    // 4" becomes "1, 15, 10, 2, 3, 0, 13, 4". A row that doesn't parse is copied as it stands.
    if ((field == 2 || field == 6) && parsed.ec == std::errc()) {
      out += std::string(item.substr(0, lead)) + std::to_string(moved_index(value, after_row, count)) +
             std::string(parsed.ptr, item.data() + item.size());
    } else {
      out.append(item);
    }
    at = comma + 1;
  }
  return out;
}

/// The highest 0-based row a drawing anchors anything on; none without anchors.
std::optional<std::uint32_t> last_anchor_row(const pugi::xml_document& drawing) {
  std::optional<std::uint32_t> last;
  each_element(drawing.document_element(), [&](pugi::xml_node node) {
    const std::string_view local = local_name(node.name());
    if (local != "from" && local != "to") return;
    for (pugi::xml_node child : node.children()) {
      if (local_name(child.name()) == "row") last = std::max(last.value_or(0), child.text().as_uint());
    }
  });
  return last;
}

}  // namespace

// The limit is checked before the first change, so a refusal leaves every row where it was. After
// that no step reports an error; parts that can't be loaded are passed over.
karvo::Result<void> Workbook::insert_rows(Worksheet& sheet, std::uint32_t after_row, std::uint32_t count) {
  if (count == 0) return {};
  std::uint32_t last = sheet.last_row();
  for (const auto& [id, drawing] : related(sheet.part_, "/drawing")) {
    auto document = part(drawing);
    if (!document) continue;
    // Anchors count from 0, hence the + 1. A picture below the last filled row can be what reaches
    // the limit.
    if (auto row = last_anchor_row(**document)) last = std::max(last, *row + 1);
  }
  // Added in 64 bits so that a huge count can't wrap round to a small sum. With last at 1048575
  // one more row fits and two are refused. If last isn't below the insertion point, any count
  // passes.
  if (last > after_row && static_cast<std::uint64_t>(last) + count > formula::kMaxRows) {
    return karvo::fail(fmt::format("inserting {} rows under row {} would push row {} past the sheet's last row {}",
                                   count, after_row, last, formula::kMaxRows));
  }
  const std::string name = sheet.name_;
  // Formulas name sheets ignoring case, as spreadsheet programs read them.
  const formula::SheetTest named = [&](const std::optional<std::string>& prefix) {
    return prefix && karvo_text::equal_ignoring_case(*prefix, name);
  };
  // A reference without a prefix means the sheet its formula is on. So the moving sheet's own
  // formulas use this test, while formulas elsewhere use `named` and move only when they name the
  // sheet.
  const formula::SheetTest own = [&](const std::optional<std::string>& prefix) { return !prefix || named(prefix); };
  sheet.insert_rows(after_row, count);
  for (const auto& other : sheets_) {
    if (!other->doc_) continue;
    const formula::SheetTest& moves = other.get() == &sheet ? own : named;
    // Array formulas keep their kind: only their text changes here.
    other->rewrite_formulas_keeping_kind([&](std::string_view text) -> std::optional<std::string> {
      std::string shifted = formula::shift_rows(text, moves, after_row, count);
      if (shifted == text) return std::nullopt;
      return shifted;
    });
  }
  sheet.shift_layout(after_row, count, own);
  for (const auto& other : sheets_) {
    if (other->doc_ && other.get() != &sheet) other->shift_layout_formulas(after_row, count, named);
  }
  shift_chart_references(named, after_row, count);
  if (auto workbook = part(workbook_part_); workbook) {
    pugi::xml_node root = (*workbook)->document_element();
    // A defined name sits in the workbook part, not on a sheet, so only references that name the
    // moving sheet are shifted. The part is marked dirty only if some text changed.
    each_element(root, [&](pugi::xml_node node) {
      if (local_name(node.name()) != "definedName") return;
      const std::string text = node.child_value();
      const std::string shifted = formula::shift_rows(text, named, after_row, count);
      if (shifted == text) return;
      node.text().set(shifted.c_str());
      dirty_parts_.insert(workbook_part_);
    });
  }
  shift_related_parts(sheet, after_row, count);
  return {};
}

void Workbook::shift_chart_references(const formula::SheetTest& moves, std::uint32_t after_row, std::uint32_t count) {
  // A chart's series name their cells with the sheet, whichever sheet holds the chart.
  for (const auto& holder : sheets_) {
    if (!holder->doc_) continue;
    for (const auto& [drawing_id, drawing] : related(holder->part_, "/drawing")) {
      for (const auto& [chart_id, chart] : related(drawing, "/chart")) {
        auto document = part(chart);
        if (!document) continue;
        each_element((*document)->document_element(), [&](pugi::xml_node node) {
          // The text of an f element is a formula, so it goes through the same shift as a cell's;
          // charts with no changed formula aren't marked dirty.
          if (local_name(node.name()) != "f") return;
          const std::string text = node.child_value();
          const std::string shifted = formula::shift_rows(text, moves, after_row, count);
          if (shifted == text) return;
          node.text().set(shifted.c_str());
          dirty_parts_.insert(chart);
        });
      }
    }
  }
}

void Workbook::shift_related_parts(const Worksheet& sheet, std::uint32_t after_row, std::uint32_t count) {
  for (const auto& [id, table] : related(sheet.part_, "/table")) {
    auto document = part(table);
    if (!document) continue;
    const auto visit = [&](pugi::xml_node node) {
      if (pugi::xml_attribute ref = node.attribute("ref")) {
        ref.set_value(formula::shift_area_list(ref.value(), after_row, count).c_str());
      }
    };
    // each_element starts below the root, but the table's own range is the ref on the root, so
    // that one is visited first by hand.
    visit((*document)->document_element());
    each_element((*document)->document_element(), visit);
    dirty_parts_.insert(table);
  }
  for (const auto& [id, drawing] : related(sheet.part_, "/drawing")) {
    auto document = part(drawing);
    if (!document) continue;
    each_element((*document)->document_element(), [&](pugi::xml_node node) {
      const std::string_view local = local_name(node.name());
      if (local != "from" && local != "to") return;
      for (pugi::xml_node child : node.children()) {
        if (local_name(child.name()) != "row") continue;
        // The two corners move independently: with 4 rows under row 6, a drawing from index 3 to
        // index 8 ends up from 3 to 12 and so stretches over the new rows.
        child.text().set(moved_index(child.text().as_uint(), after_row, count));
      }
    });
    dirty_parts_.insert(drawing);
  }
  for (const auto& [id, comments] : related(sheet.part_, "/comments")) {
    auto document = part(comments);
    if (!document) continue;
    each_element((*document)->document_element(), [&](pugi::xml_node node) {
      if (local_name(node.name()) != "comment") return;
      pugi::xml_attribute ref = node.attribute("ref");
      ref.set_value(formula::shift_area_list(ref.value(), after_row, count).c_str());
    });
    dirty_parts_.insert(comments);
  }
  for (const auto& [id, vml] : related(sheet.part_, "/vmlDrawing")) {
    // Legacy drawings that aren't well-formed XML are left as they are.
    auto document = part(vml);
    if (!document) continue;
    each_element((*document)->document_element(), [&](pugi::xml_node node) {
      const std::string_view local = local_name(node.name());
      // Row must stay in step with the ref in the comments part. For a comment on C7 and 4 rows
      // under row 6, the ref becomes C11 and Row goes from 6 to 10, both meaning sheet row 11.
      if (local == "Row") node.text().set(moved_index(node.text().as_uint(), after_row, count));
      if (local == "Anchor") node.text().set(shift_vml_anchor(node.child_value(), after_row, count).c_str());
    });
    dirty_parts_.insert(vml);
  }
}

}  // namespace karvo_workbook
