// An XLSX reader-editor: opens a whole workbook, lets a caller set cells,
// number formats and bold fonts, add sheets at the end and insert rows, and
// saves it under a temporary name that is renamed into place. Parts no edit
// touched are saved byte for byte as read; changed parts are written anew.
// Rows and columns count from 1. Nothing here knows about karvo.
#pragma once

#include <pugixml.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-workbook/package.h"

namespace karvo_workbook {

struct Address {
  std::uint32_t row = 1;
  std::uint32_t column = 1;
};

/// The cell formats, number formats and fonts of a workbook. A cell's format
/// is never edited in place, since other cells may share it: changes give a
/// copy, made once per (format, change).
class Styles {
 public:
  /// The number format code of cell format `style`; "General" for none.
  std::string number_format(std::uint32_t style) const;
  /// A cell format like `style` with the number format `code`.
  std::uint32_t with_number_format(std::uint32_t style, std::string_view code);
  /// A cell format like `style` whose font is the default font in bold.
  std::uint32_t with_bold_font(std::uint32_t style);

 private:
  friend class Workbook;
  Styles() = default;
  pugi::xml_node child(pugi::xml_node parent, std::string_view local, bool create);
  pugi::xml_node xf(std::uint32_t style) const;
  std::string lookup_number_format(std::uint32_t style) const;
  std::uint32_t append_xf(pugi::xml_node model);

  pugi::xml_node root_;
  std::string prefix_;
  bool dirty_ = false;
  std::map<std::pair<std::uint32_t, std::string>, std::uint32_t> number_copies_;
  std::map<std::uint32_t, std::uint32_t> bold_copies_;
  mutable std::map<std::uint32_t, std::string> codes_;  // number format by cell format, as looked up
  std::optional<std::uint32_t> bold_font_;
};

class Worksheet {
 public:
  const std::string& name() const { return name_; }

  void set_number(Address at, double number);
  void set_bool(Address at, bool value);
  /// An error value such as "#N/A".
  void set_error(Address at, std::string_view code);
  /// A text value, without any typing of its content.
  void set_text(Address at, std::string_view text);
  /// The text typed as type_text() says; the empty text empties the cell.
  void set_typed(Address at, std::string_view text);
  /// Value and formula removed; the style stays.
  void clear_value(Address at);
  /// A plain formula (no leading "="); the cell's value stays as its cached result.
  void set_formula(Address at, std::string_view formula);

  /// The cell format of the cell; 0 when the cell or its format is absent.
  std::uint32_t style(Address at) const;
  void set_style(Address at, std::uint32_t style);
  /// The columns that have a cell in `row`, ascending.
  std::vector<std::uint32_t> columns_in_row(std::uint32_t row) const;

  /// Calls `change` with every formula's text (a shared formula's other cells
  /// with theirs worked out); a returned text replaces the formula as a plain one.
  void rewrite_formulas(const std::function<std::optional<std::string>(std::string_view)>& change);

 private:
  friend class Workbook;
  Worksheet() = default;
  pugi::xml_node row_node(std::uint32_t row, bool create);
  pugi::xml_node cell_node(Address at, bool create);
  pugi::xml_node cell_node(Address at) const;
  pugi::xml_node reset_value(Address at);
  void rewrite_formulas_keeping_kind(const std::function<std::optional<std::string>(std::string_view)>& change);
  void rewrite(const std::function<std::optional<std::string>(std::string_view)>& change, bool plain);
  void index_rows();
  void touch();
  void expand_shared_formulas();
  std::string el(std::string_view local) const { return prefix_ + std::string(local); }
  std::uint32_t last_row() const;
  void update_dimension();
  void insert_rows(std::uint32_t after_row, std::uint32_t count);
  void shift_layout(std::uint32_t after_row, std::uint32_t count, const std::function<bool(const std::optional<std::string>&)>& moves);
  void shift_layout_formulas(std::uint32_t after_row, std::uint32_t count,
                             const std::function<bool(const std::optional<std::string>&)>& moves);

  std::string name_;
  std::string part_;
  std::unique_ptr<pugi::xml_document> doc_;
  std::string prefix_;
  // Element names with the sheet's prefix, made once: cells are written by the million.
  struct Names {
    std::string row, c, v, f, is, t;
  } names_;
  void name_elements() { names_ = {el("row"), el("c"), el("v"), el("f"), el("is"), el("t")}; }
  pugi::xml_node data_;
  std::map<std::uint32_t, pugi::xml_node> rows_;
  bool dirty_ = false;
  bool* edited_ = nullptr;  // the workbook's flag: some cell changed
};

class Workbook {
 public:
  /// Reads every part; fails with a reason a user can act on.
  static karvo::Result<Workbook> open(const std::filesystem::path& file);

  std::vector<std::string> sheet_names() const;
  /// The first sheet named exactly `name`; null when there is none.
  Worksheet* find_sheet(std::string_view name);
  std::vector<Worksheet*> sheets();
  /// A new empty sheet at the end; names are unique ignoring case.
  karvo::Result<Worksheet*> add_sheet(std::string_view name);
  Styles& styles() { return *styles_; }

  /// Inserts `count` rows under `after_row` of `sheet`: everything below moves
  /// down (cells, merged and other ranges, tables, drawings, comments), and so
  /// do references to it in formulas and defined names of every sheet. Each
  /// new row gets a cell with the style of every cell of `after_row`. Fails,
  /// changing nothing, when something would move past the last row.
  karvo::Result<void> insert_rows(Worksheet& sheet, std::uint32_t after_row, std::uint32_t count);

  /// Saves under a temporary name in the same folder, then renames.
  karvo::Result<void> save(const std::filesystem::path& file);

 private:
  Workbook() = default;
  karvo::Result<pugi::xml_document*> part(const std::string& name);
  std::map<std::string, std::string> related(const std::string& part_name, std::string_view type_suffix);
  void shift_related_parts(const Worksheet& sheet, std::uint32_t after_row, std::uint32_t count);
  void shift_chart_references(const std::function<bool(const std::optional<std::string>&)>& moves,
                              std::uint32_t after_row, std::uint32_t count);
  void drop_calc_chain();

  Package package_;
  std::string workbook_part_;
  std::string styles_part_;
  std::map<std::string, std::unique_ptr<pugi::xml_document>> parts_;
  std::set<std::string> dirty_parts_;
  std::vector<std::unique_ptr<Worksheet>> sheets_;
  std::unique_ptr<Styles> styles_;
  std::unique_ptr<bool> edited_ = std::make_unique<bool>(false);
};

}  // namespace karvo_workbook
