// Number formats below 164 are built in and have no entry in the styles
// part; their codes come from the table below, so that a cell whose format
// is id 0 or an explicit "General" entry both read as "General".
#include <fmt/format.h>

#include <array>

#include "karvo-workbook/workbook_editor.h"
#include "karvo-workbook/xlsx_book.h"

namespace karvo_workbook {
namespace {

// New formats get ids from here up, so they can't take the id of a built-in one.
constexpr std::uint32_t kFirstCustomFormat = 164;

struct BuiltinFormat {
  std::uint32_t id;
  std::string_view code;
};
constexpr std::array<BuiltinFormat, 28> kBuiltinFormats = {{
    {0, "General"},        {1, "0"},
    {2, "0.00"},           {3, "#,##0"},
    {4, "#,##0.00"},       {9, "0%"},
    {10, "0.00%"},         {11, "0.00E+00"},
    {12, "# ?/?"},         {13, "# ?\?/??"},
    {14, "mm-dd-yy"},      {15, "d-mmm-yy"},
    {16, "d-mmm"},         {17, "mmm-yy"},
    {18, "h:mm AM/PM"},    {19, "h:mm:ss AM/PM"},
    {20, "h:mm"},          {21, "h:mm:ss"},
    {22, "m/d/yy h:mm"},   {37, "#,##0 ;(#,##0)"},
    {38, "#,##0 ;[Red](#,##0)"}, {39, "#,##0.00;(#,##0.00)"},
    {40, "#,##0.00;[Red](#,##0.00)"}, {45, "mm:ss"},
    {46, "[h]:mm:ss"},     {47, "mmss.0"},
    {48, "##0.0E+0"},      {49, "@"},
}};

void set_count(pugi::xml_node parent, std::size_t count) {
  pugi::xml_attribute attribute = parent.attribute("count");
  if (!attribute) attribute = parent.append_attribute("count");
  attribute.set_value(static_cast<unsigned long long>(count));
}

// Skips text and comment nodes, because formats and fonts are referred to by their position among
// elements. The result is therefore also the index the next appended element will get.
std::size_t element_count(pugi::xml_node parent) {
  std::size_t count = 0;
  for (pugi::xml_node child : parent.children()) count += child.type() == pugi::node_element ? 1 : 0;
  return count;
}

// Copied formats may already carry the attribute; appending without looking would give the element
// two of the same name.
void set_attribute(pugi::xml_node node, const char* name, const char* value) {
  pugi::xml_attribute attribute = node.attribute(name);
  if (!attribute) attribute = node.append_attribute(name);
  attribute.set_value(value);
}

}  // namespace

// Without `create`, a missing child comes back as a null node, which pugixml lets callers read and
// loop over as empty.
pugi::xml_node Styles::child(pugi::xml_node parent, std::string_view local, bool create) {
  const std::string name = prefix_ + std::string(local);
  pugi::xml_node found = parent.child(name.c_str());
  if (found || !create) return found;
  // The style sheet's children come in a fixed order; numFmts is first, fonts next.
  if (local == "numFmts") return parent.prepend_child(name.c_str());
  if (local == "fonts") {
    pugi::xml_node formats = parent.child((prefix_ + "numFmts").c_str());
    return formats ? parent.insert_child_after(name.c_str(), formats) : parent.prepend_child(name.c_str());
  }
  return parent.append_child(name.c_str());
}

// A style is the 0-based position of an element in cellXfs. One past the end gives a null node.
pugi::xml_node Styles::xf(std::uint32_t style) const {
  pugi::xml_node formats = root_.child((prefix_ + "cellXfs").c_str());
  std::uint32_t index = 0;
  for (pugi::xml_node node : formats.children()) {
    if (node.type() != pugi::node_element) continue;
    if (index++ == style) return node;
  }
  return {};
}

std::string Styles::number_format(std::uint32_t style) const {
  // Cell formats are only ever appended, so a format's code never changes.
  if (const auto found = codes_.find(style); found != codes_.end()) return found->second;
  std::string code = lookup_number_format(style);
  codes_.emplace(style, code);
  return code;
}

// Entries in the styles part win over the built-in table. A style that doesn't exist reads as id
// 0, "General"; an id found in neither place gives an empty code.
std::string Styles::lookup_number_format(std::uint32_t style) const {
  pugi::xml_node format = xf(style);
  const std::uint32_t id = format ? format.attribute("numFmtId").as_uint(0) : 0;
  for (pugi::xml_node custom : root_.child((prefix_ + "numFmts").c_str()).children()) {
    // The default keeps an entry without an id from matching id 0.
    if (custom.attribute("numFmtId").as_uint(UINT32_MAX) == id) return custom.attribute("formatCode").value();
  }
  for (const BuiltinFormat& builtin : kBuiltinFormats) {
    if (builtin.id == id) return std::string(builtin.code);
  }
  return {};
}

// Adds a copy of `model`, or a plain format with all ids 0 if it is null, and returns its index:
// with 5 formats present the new one is 5 and the count becomes 6. Existing formats aren't
// altered, so cells that use them keep their look.
std::uint32_t Styles::append_xf(pugi::xml_node model) {
  pugi::xml_node formats = child(root_, "cellXfs", true);
  const std::size_t index = element_count(formats);
  if (model) {
    formats.append_copy(model);
  } else {
    pugi::xml_node made = formats.append_child((prefix_ + "xf").c_str());
    for (const char* attribute : {"numFmtId", "fontId", "fillId", "borderId"}) made.append_attribute(attribute) = 0;
  }
  set_count(formats, index + 1);
  dirty_ = true;
  return static_cast<std::uint32_t>(index);
}

// Gives a copy of `style` that differs in its number format. The copy is remembered by style and
// code, so formatting a thousand cells alike adds one format, not a thousand.
std::uint32_t Styles::with_number_format(std::uint32_t style, std::string_view code) {
  const auto key = std::pair{style, std::string(code)};
  if (const auto found = number_copies_.find(key); found != number_copies_.end()) return found->second;
  std::optional<std::uint32_t> id;
  pugi::xml_node formats = child(root_, "numFmts", false);
  std::uint32_t next = kFirstCustomFormat;
  for (pugi::xml_node custom : formats.children()) {
    if (custom.type() != pugi::node_element) continue;
    const std::uint32_t custom_id = custom.attribute("numFmtId").as_uint(0);
    // Runs over all entries even after a match, since a new id must be above every one in use:
    // with 164 and 170 present, next is 171.
    next = std::max(next, custom_id + 1);
    if (!id && code == custom.attribute("formatCode").value()) id = custom_id;
  }
  // Consulted only if no custom entry has the code. "0.00" then resolves to id 2 and needs no new
  // entry.
  for (const BuiltinFormat& builtin : kBuiltinFormats) {
    if (!id && builtin.code == code) id = builtin.id;
  }
  if (!id) {
    // The earlier lookup didn't create numFmts, so `formats` may still be null here.
    formats = child(root_, "numFmts", true);
    pugi::xml_node added = formats.append_child((prefix_ + "numFmt").c_str());
    added.append_attribute("numFmtId") = next;
    added.append_attribute("formatCode") = std::string(code).c_str();
    set_count(formats, element_count(formats));
    id = next;
  }
  const std::uint32_t copy = append_xf(xf(style));
  pugi::xml_node made = xf(copy);
  set_attribute(made, "numFmtId", std::to_string(*id).c_str());
  set_attribute(made, "applyNumberFormat", "1");
  number_copies_.emplace(key, copy);
  return copy;
}

// Bold styles share a single added font, made on the first call and modelled on the first font in
// the list, not on the font of `style`. Each style then gets one bold copy, remembered in
// bold_copies_.
std::uint32_t Styles::with_bold_font(std::uint32_t style) {
  if (const auto found = bold_copies_.find(style); found != bold_copies_.end()) return found->second;
  if (!bold_font_) {
    pugi::xml_node fonts = child(root_, "fonts", true);
    pugi::xml_node model;
    for (pugi::xml_node font : fonts.children()) {
      if (font.type() == pugi::node_element) {
        model = font;
        break;
      }
    }
    // Taken before the append, so it is the new font's own index.
    const std::size_t index = element_count(fonts);
    pugi::xml_node bold = model ? fonts.append_copy(model) : fonts.append_child((prefix_ + "font").c_str());
    const std::string b = prefix_ + "b";
    if (!bold.child(b.c_str())) bold.prepend_child(b.c_str());
    set_count(fonts, index + 1);
    bold_font_ = static_cast<std::uint32_t>(index);
  }
  const std::uint32_t copy = append_xf(xf(style));
  pugi::xml_node made = xf(copy);
  set_attribute(made, "fontId", std::to_string(*bold_font_).c_str());
  // Tells the reading program to use this format's fontId rather than that of the underlying cell
  // style.
  set_attribute(made, "applyFont", "1");
  bold_copies_.emplace(style, copy);
  return copy;
}

}  // namespace karvo_workbook
