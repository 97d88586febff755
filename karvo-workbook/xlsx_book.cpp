// XLSX: find the workbook part through the package relationships, its sheets
// through the workbook's, then read a sheet's cells with shared strings and
// the number formats that mark dates. Element names are compared without
// their namespace prefix, since producers differ in the prefixes they write.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <pugixml.hpp>

#include "karvo-workbook/date_format.h"
#include "karvo-workbook/xlsx_book.h"

namespace karvo_workbook {
namespace {

bool is_named(const pugi::xml_node& node, std::string_view name) {
  return local_name(node.name()) == name;
}

// When nothing matches, the result is an empty node rather than an error. pugixml lets an empty
// node be read on: it has no children, and its text and attributes are empty, so callers chain
// lookups without checking.
pugi::xml_node child_named(const pugi::xml_node& node, std::string_view name) {
  for (pugi::xml_node child : node.children()) {
    if (is_named(child, name)) return child;
  }
  return {};
}

/// The attribute `r:id` (or whatever prefix names the relationships namespace).
std::string relationship_id(const pugi::xml_node& node) {
  for (pugi::xml_attribute attribute : node.attributes()) {
    const std::string_view name(attribute.name());
    // A plain `id` is passed over because the relationships attribute has to carry a prefix. In
    // `<sheet sheetId="1" r:id="rId3"/>` the name `sheetId` has no colon and stays whole, so only
    // `r:id` matches and `rId3` is returned.
    if (name != "id" && local_name(attribute.name()) == "id") return attribute.value();
  }
  return {};
}

struct Relationship {
  std::string type;
  std::string target;
};

/// Relationships of `part` by id, targets resolved; none when the part has no relationships file.
std::map<std::string, Relationship> relationships_of(const ZipArchive& zip,
                                                     const std::string& part) {
  // The relationships of `xl/workbook.xml` are read from `xl/_rels/workbook.xml.rels`. An empty
  // `part` stands for the package itself: folder and name are both empty, which gives
  // `_rels/.rels`.
  const std::size_t slash = part.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? part : part.substr(slash + 1);
  const std::string rels = folder + "_rels/" + name + ".rels";
  std::map<std::string, Relationship> found;
  if (!zip.has(rels)) return found;
  auto document = parse_part(zip, rels);
  // A relationships file that can't be read or parsed gives the same empty map as an absent one,
  // so callers move on to their default part names.
  if (!document) return found;
  for (pugi::xml_node node : document->document_element().children()) {
    if (!is_named(node, "Relationship")) continue;
    // Should an id occur twice, the later entry replaces the earlier one.
    found[node.attribute("Id").value()] = {node.attribute("Type").value(),
                                           resolve_target(part, node.attribute("Target").value())};
  }
  return found;
}

std::string workbook_part(const ZipArchive& zip) {
  for (const auto& [id, rel] : relationships_of(zip, "")) {
    // Only the end of the type is compared, since the URI before it differs between the
    // transitional and strict forms of the format.
    if (rel.type.ends_with("/officeDocument")) return rel.target;
  }
  return "xl/workbook.xml";
}

// The map is ordered by id, so if several relationships have the wanted type, the one with the
// lowest id as text wins, not the first in the file. `fallback` is returned unchecked, so the
// caller must test that the zip has it.
std::string related_part(const std::map<std::string, Relationship>& rels,
                         std::string_view type_suffix, std::string fallback) {
  for (const auto& [id, rel] : rels) {
    if (std::string_view(rel.type).ends_with(type_suffix)) return rel.target;
  }
  return fallback;
}

/// Date flags of the cell styles (`cellXfs`), from built-in and custom number formats.
std::vector<bool> date_styles(const pugi::xml_node& style_sheet) {
  std::map<std::string, bool> custom;
  for (pugi::xml_node format : child_named(style_sheet, "numFmts").children()) {
    if (is_named(format, "numFmt")) {
      custom[format.attribute("numFmtId").value()] =
          is_date_format(format.attribute("formatCode").value());
    }
  }
  // Cells refer to a style by its position among the `xf` elements, so each of them must add
  // exactly one flag, in document order. Skipping one would shift the styles after it.
  std::vector<bool> flags;
  for (pugi::xml_node xf : child_named(style_sheet, "cellXfs").children()) {
    if (!is_named(xf, "xf")) continue;
    const std::string id = xf.attribute("numFmtId").value();
    const auto found = custom.find(id);
    const unsigned number = xf.attribute("numFmtId").as_uint();
    // Built-in date and time formats; 46 ([h]:mm:ss) is a duration.
    const bool builtin = (number >= 14 && number <= 22) || (number >= 27 && number <= 36) ||
                         number == 45 || number == 47 || (number >= 50 && number <= 58);
    // A format code defined in the workbook takes precedence over the built-in ranges for the same
    // id. Id 14 with no `numFmt` entry is a date by its range; id 164 is outside the ranges and is
    // a date only if its own code was judged one.
    flags.push_back(found != custom.end() ? found->second : builtin);
  }
  return flags;
}

}  // namespace

std::string resolve_target(const std::string& base, const std::string& target) {
  // A leading slash means the target counts from the package root. Zip entry names have no such
  // slash, so it is cut off, and the rest is returned as written.
  if (target.starts_with('/')) return target.substr(1);
  std::vector<std::string> segments;
  const std::size_t slash = base.rfind('/');
  std::string joined =
      (slash == std::string::npos ? std::string() : base.substr(0, slash + 1)) + target;
  std::size_t start = 0;
  while (start <= joined.size()) {
    // Clamping to the length matters on the last segment: with no slash left, `find` returns npos,
    // and `end + 1` would wrap to 0 and start the loop over.
    const std::size_t end = std::min(joined.find('/', start), joined.size());
    const std::string segment = joined.substr(start, end - start);
    if (segment == "..") {
      // For base `xl/workbook.xml` and target `../docs/a.xml`, the joined path is
      // `xl/../docs/a.xml`; `..` drops `xl`, leaving `docs/a.xml`. A `..` with nothing left to
      // drop is ignored, so the path can't climb above the root.
      if (!segments.empty()) segments.pop_back();
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
    start = end + 1;
  }
  return fmt::format("{}", fmt::join(segments, "/"));
}

// The view points into `name`, which must not be null and must outlive the result.
std::string_view local_name(const char* name) {
  std::string_view text(name);
  const std::size_t colon = text.find(':');
  return colon == std::string_view::npos ? text : text.substr(colon + 1);
}

karvo::Result<pugi::xml_document> parse_part(const ZipArchive& zip, const std::string& part) {
  auto bytes = zip.read(part);
  if (!bytes) return karvo::fail(std::move(bytes.error()));
  pugi::xml_document document;
  // `load_buffer` parses a copy of its own, so the returned document doesn't depend on `bytes`,
  // which ends with this function.
  const pugi::xml_parse_result parsed = document.load_buffer(bytes->data(), bytes->size());
  if (!parsed) {
    return karvo::fail(fmt::format("part `{}` of the workbook isn't valid XML: {} at byte {}", part,
                                   parsed.description(), parsed.offset));
  }
  return document;
}

std::string rich_text(const pugi::xml_node& node) {
  std::string text;
  for (pugi::xml_node child : node.children()) {
    // Children are taken in document order, so runs holding `ab` and `cd` give `abcd`. Phonetic
    // text sits in an element that is neither `t` nor `r`, which is how it stays out.
    if (is_named(child, "t")) text += child.text().get();
    if (is_named(child, "r")) text += child_named(child, "t").text().get();
  }
  return text;
}

karvo::Result<XlsxBook> open_xlsx_book(const std::filesystem::path& file) {
  auto zip = ZipArchive::open(file);
  if (!zip) return karvo::fail(std::move(zip.error()));
  // The archive moves into the book first, and every later read goes through `book.zip`; the local
  // `zip` must not be used after this.
  XlsxBook book{std::move(*zip), {}, {}, false};
  const std::string book_part = workbook_part(book.zip);
  auto document = parse_part(book.zip, book_part);
  if (!document) return karvo::fail(std::move(document.error()));
  const std::string date1904 =
      child_named(document->document_element(), "workbookPr").attribute("date1904").value();
  // A missing `workbookPr` or attribute reads as an empty string and leaves the flag false.
  book.date1904 = date1904 == "1" || date1904 == "true";
  const auto rels = relationships_of(book.zip, book_part);
  const std::string strings = related_part(rels, "/sharedStrings", "xl/sharedStrings.xml");
  // A workbook may have no shared strings or no styles, and the lists then stay empty. A part that
  // is present but can't be parsed fails the whole open.
  if (book.zip.has(strings)) {
    auto shared = parse_part(book.zip, strings);
    if (!shared) return karvo::fail(std::move(shared.error()));
    for (pugi::xml_node item : shared->document_element().children()) {
      // Empty strings are kept too, because cells refer to these entries by position.
      if (is_named(item, "si")) book.shared_strings.push_back(rich_text(item));
    }
  }
  const std::string styles = related_part(rels, "/styles", "xl/styles.xml");
  if (book.zip.has(styles)) {
    auto sheet = parse_part(book.zip, styles);
    if (!sheet) return karvo::fail(std::move(sheet.error()));
    book.date_styles = date_styles(sheet->document_element());
  }
  return book;
}

// Only the workbook part and its relationships are read here, so sheets can be listed without
// loading shared strings or styles.
karvo::Result<SheetList> list_xlsx_sheets(const std::filesystem::path& file) {
  auto zip = ZipArchive::open(file);
  if (!zip) return karvo::fail(std::move(zip.error()));
  const std::string book = workbook_part(*zip);
  auto document = parse_part(*zip, book);
  if (!document) return karvo::fail(std::move(document.error()));
  const auto rels = relationships_of(*zip, book);
  SheetList list;
  const pugi::xml_node sheets = child_named(document->document_element(), "sheets");
  for (pugi::xml_node sheet : sheets.children()) {
    if (!is_named(sheet, "sheet")) continue;
    const auto rel = rels.find(relationship_id(sheet));
    // One sheet whose id matches no relationship fails the whole list, so names and parts stay the
    // same length.
    if (rel == rels.end()) {
      return karvo::fail(
          fmt::format("sheet `{}` of the workbook has no part", sheet.attribute("name").value()));
    }
    list.names.emplace_back(sheet.attribute("name").value());
    list.parts.push_back(rel->second.target);
  }
  return list;
}

}  // namespace karvo_workbook
