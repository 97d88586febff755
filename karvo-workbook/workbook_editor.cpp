// Opening and saving. Parts are parsed only when an edit needs them, apart
// from the workbook, its relationships, the content types, the styles and
// every worksheet. Element names are matched with the prefix the part's root
// uses, since producers differ in the prefixes they write.
#include <fmt/format.h>

#include <algorithm>

#include "karvo-base/atomic_file.h"
#include "karvo-text/case_fold.h"
#include "karvo-text/unicode.h"
#include "karvo-workbook/workbook_editor.h"
#include "karvo-workbook/xlsx_book.h"

namespace karvo_workbook {
namespace {

// Opens a workbook package, edits its XML parts in memory and writes the changed ones back. part()
// parses a part on first request and caches it in parts_, while open() moves worksheet documents
// out of that cache into their Worksheet objects. An edit changes a parsed document and leaves a
// mark: a name in dirty_parts_, or a flag on the Worksheet or Styles. save() turns those marks
// into new bytes in the package, then writes the package out. The other methods rely on the
// workbook part, sheets and styles that open() sets up.
constexpr unsigned kParseFlags = pugi::parse_default | pugi::parse_declaration | pugi::parse_ws_pcdata_single;
constexpr std::string_view kStrictNamespace = "http://purl.oclc.org/ooxml/spreadsheetml/main";
constexpr std::string_view kMainNamespace = "http://schemas.openxmlformats.org/spreadsheetml/2006/main";
constexpr std::string_view kRelationshipsNamespace =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
constexpr std::string_view kWorksheetType =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet";
constexpr std::string_view kStylesType = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
constexpr std::string_view kWorksheetContent = "application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml";
constexpr std::string_view kStylesContent = "application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml";
constexpr std::string_view kContentTypes = "[Content_Types].xml";
constexpr std::size_t kMaxSheetNameCharacters = 31;
// Cell format 0 has to exist, because a cell without an `s` attribute uses it. The ids inside that
// format point at entry 0 of the fonts, fills, borders and cellStyleXfs, so those lists can't be
// empty. Spreadsheet programs reserve the first two fills for `none` and `gray125`, hence two of
// them.
constexpr std::string_view kMinimalStyles =
    R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
    R"(<styleSheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main">)"
    R"(<fonts count="1"><font><sz val="11"/><name val="Calibri"/></font></fonts>)"
    R"(<fills count="2"><fill><patternFill patternType="none"/></fill><fill><patternFill patternType="gray125"/></fill></fills>)"
    R"(<borders count="1"><border><left/><right/><top/><bottom/><diagonal/></border></borders>)"
    R"(<cellStyleXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0"/></cellStyleXfs>)"
    R"(<cellXfs count="1"><xf numFmtId="0" fontId="0" fillId="0" borderId="0" xfId="0"/></cellXfs>)"
    R"(</styleSheet>)";

// The colon stays in the result, so callers can put a local name straight after it: `x:workbook`
// gives `x:`, and `workbook` gives the empty string.
std::string prefix_of(const pugi::xml_node& root) {
  const std::string_view name = root.name();
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string() : std::string(name.substr(0, colon + 1));
}

// `xl/workbook.xml` gives `xl/_rels/workbook.xml.rels`. The empty name stands for the package
// itself and gives `_rels/.rels`, which open() uses to find the workbook part.
std::string rels_part(const std::string& part) {
  const std::size_t slash = part.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
  return folder + "_rels/" + (slash == std::string::npos ? part : part.substr(slash + 1)) + ".rels";
}

/// `target` as a relationship of `base` names it: relative to base's folder.
std::string relative_target(const std::string& base, const std::string& target) {
  const std::size_t slash = base.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : base.substr(0, slash + 1);
  // From `xl/workbook.xml`, `xl/styles.xml` becomes `styles.xml`. A target outside base's folder
  // gets a leading slash, which makes it absolute within the package.
  return target.starts_with(folder) ? target.substr(folder.size()) : "/" + target;
}

// Collects the small pieces pugixml writes and joins them once: growing one
// string through a sheet of hundreds of megabytes copies it again and again.
struct PiecesWriter final : pugi::xml_writer {
  std::vector<std::string> pieces;
  std::size_t size = 0;
  void write(const void* data, std::size_t bytes) override {
    pieces.emplace_back(static_cast<const char*>(data), bytes);
    size += bytes;
  }
};

std::string serialize(const pugi::xml_document& document) {
  PiecesWriter writer;
  // Raw format adds no indentation or line breaks, so no whitespace is introduced between elements
  // that had none.
  document.save(writer, "", pugi::format_raw, pugi::encoding_utf8);
  std::string joined;
  joined.reserve(writer.size);
  for (const std::string& piece : writer.pieces) joined += piece;
  return joined;
}

std::string namespace_of(const pugi::xml_node& root) {
  const std::string prefix = prefix_of(root);
  // The colon is cut off again here: the prefix `x:` is declared by `xmlns:x`, and no prefix by
  // plain `xmlns`. The result is empty when the root itself doesn't declare the namespace.
  const std::string attribute = prefix.empty() ? "xmlns" : "xmlns:" + prefix.substr(0, prefix.size() - 1);
  return root.attribute(attribute.c_str()).value();
}

// Checks the form of the name alone; add_sheet() compares it with the existing sheets. The length
// is counted in Unicode scalars, so a letter that takes two bytes in UTF-8 counts once. The empty
// name must be refused first, because front() and back() below need at least one character.
karvo::Result<void> check_sheet_name(std::string_view name) {
  if (name.empty()) return karvo::fail("a sheet name can't be empty");
  if (karvo_text::unicode::count_scalars(name) > kMaxSheetNameCharacters) {
    return karvo::fail(fmt::format("sheet names are at most {} characters", kMaxSheetNameCharacters));
  }
  if (name.find_first_of("[]:*?/\\") != std::string_view::npos) {
    return karvo::fail("a sheet name can't hold any of [ ] : * ? / \\");
  }
  if (name.front() == '\'' || name.back() == '\'') return karvo::fail("a sheet name can't begin or end with an apostrophe");
  return {};
}

}  // namespace

// The pointer stays good while the entry is in parts_, since the map owns the document through a
// unique_ptr. Worksheet parts leave the cache in open(): asking for one here later would parse the
// package's bytes again and give a second document, apart from the sheet's own.
karvo::Result<pugi::xml_document*> Workbook::part(const std::string& name) {
  if (const auto found = parts_.find(name); found != parts_.end()) return found->second.get();
  const PackagePart* bytes = package_.find(name);
  if (bytes == nullptr) return karvo::fail(fmt::format("the workbook has no part `{}`", name));
  auto document = std::make_unique<pugi::xml_document>();
  // The flags keep the XML declaration, so serialize() writes it back, and keep text made of
  // whitespace when it is an element's sole content, as in `<t> </t>`. load_buffer() parses a
  // copy, which leaves the package's bytes as they were read.
  const pugi::xml_parse_result parsed = document->load_buffer(bytes->bytes.data(), bytes->bytes.size(), kParseFlags);
  // A document without a root element counts as a failure too, so callers can use
  // document_element() without testing it.
  if (!parsed || !document->document_element()) {
    return karvo::fail(fmt::format("part `{}` isn't valid XML: {} at byte {}", name, parsed.description(), parsed.offset));
  }
  return parts_.emplace(name, std::move(document)).first->second.get();
}

// An absent or unparsable relationships part gives an empty map, not an error, so callers must
// handle finding nothing. The map is sorted by id as text; a caller that takes begin() gets the
// first id in that order.
std::map<std::string, std::string> Workbook::related(const std::string& part_name, std::string_view type_suffix) {
  std::map<std::string, std::string> found;  // id -> part
  const std::string rels = rels_part(part_name);
  if (package_.find(rels) == nullptr) return found;
  auto document = part(rels);
  if (!document) return found;
  for (pugi::xml_node rel : (*document)->document_element().children()) {
    if (local_name(rel.name()) != "Relationship") continue;
    if (std::string_view(rel.attribute("TargetMode").value()) == "External") continue;
    // Comparing the end of the type accepts both the transitional and the Strict URIs, which
    // differ in their beginnings. That lets open() reach a Strict workbook and explain why it
    // refuses it. The slash in the suffix makes the last path segment match whole.
    if (!std::string_view(rel.attribute("Type").value()).ends_with(type_suffix)) continue;
    found[rel.attribute("Id").value()] = resolve_target(part_name, rel.attribute("Target").value());
  }
  return found;
}

karvo::Result<Workbook> Workbook::open(const std::filesystem::path& file) {
  auto package = Package::read(file);
  if (!package) return karvo::unexpected(std::move(package).error());
  Workbook book;
  book.package_ = std::move(*package);
  if (book.package_.find(std::string(kContentTypes)) == nullptr) {
    return karvo::fail("it isn't an XLSX workbook (it has no [Content_Types].xml)");
  }
  // Parsing the content types now reports a broken part early, and lets the styles fallback below
  // dereference part() for the same name without a check.
  if (auto types = book.part(std::string(kContentTypes)); !types) return karvo::unexpected(std::move(types).error());
  const auto office = book.related("", "/officeDocument");
  // Falls back to the customary name when the package relationships name no workbook.
  book.workbook_part_ = office.empty() ? "xl/workbook.xml" : office.begin()->second;
  if (book.package_.find(book.workbook_part_) == nullptr) return karvo::fail("it has no workbook part");
  auto workbook = book.part(book.workbook_part_);
  if (!workbook) return karvo::unexpected(std::move(workbook).error());
  const pugi::xml_node root = (*workbook)->document_element();
  // Strict files use other namespace URIs than those written here for new sheets, styles and
  // relationships, so an edited file would mix the two.
  if (namespace_of(root) == kStrictNamespace) {
    return karvo::fail("it is saved as Strict Open XML; save it as an Excel Workbook (.xlsx) instead");
  }
  const auto sheet_parts = book.related(book.workbook_part_, "/worksheet");
  for (pugi::xml_node sheet : root.child((prefix_of(root) + "sheets").c_str()).children()) {
    if (local_name(sheet.name()) != "sheet") continue;
    std::string id;
    for (pugi::xml_attribute attribute : sheet.attributes()) {
      // The relationship id is the prefixed attribute, commonly `r:id`. The prefix is up to the
      // producer, so the local name is compared and an unprefixed `id` is passed over.
      if (std::string_view(attribute.name()) != "id" && local_name(attribute.name()) == "id") id = attribute.value();
    }
    const auto found = sheet_parts.find(id);
    auto worksheet = std::unique_ptr<Worksheet>(new Worksheet());
    worksheet->name_ = sheet.attribute("name").value();
    // The flag lives on the heap, owned by the workbook's unique_ptr, so this pointer stays valid
    // when `book` is moved out to the caller.
    worksheet->edited_ = book.edited_.get();
    // A sheet without a worksheet relationship, such as a chart sheet, stays in sheets_ with its
    // name but no document. Its name still counts for uniqueness in add_sheet(), while
    // find_sheet(), sheets() and save() pass it over.
    if (found != sheet_parts.end()) {
      worksheet->part_ = found->second;
      auto document = book.part(found->second);
      if (!document) return karvo::unexpected(std::move(document).error());
      // The sheet keeps its document; the part cache must not save it a second time.
      worksheet->doc_ = std::move(book.parts_[found->second]);
      book.parts_.erase(found->second);
      const pugi::xml_node sheet_root = worksheet->doc_->document_element();
      // The order matters: name_elements() and el() build on prefix_, and index_rows() walks
      // data_.
      worksheet->prefix_ = prefix_of(sheet_root);
      worksheet->name_elements();
      worksheet->data_ = sheet_root.child(worksheet->el("sheetData").c_str());
      if (!worksheet->data_) return karvo::fail(fmt::format("sheet `{}` has no sheetData", worksheet->name_));
      worksheet->index_rows();
    }
    book.sheets_.push_back(std::move(worksheet));
  }
  const auto styles = book.related(book.workbook_part_, "/styles");
  std::string styles_part = styles.empty() ? std::string() : styles.begin()->second;
  // With no usable styles part, a minimal one is added in three places: the bytes in the package,
  // a relationship from the workbook, and a content type override. The last two are edits to
  // parsed parts and so are marked dirty; the styles bytes are already in the package and need no
  // mark.
  if (styles_part.empty() || book.package_.find(styles_part) == nullptr) {
    styles_part = "xl/styles.xml";
    book.package_.put(styles_part, std::string(kMinimalStyles));
    auto rels = book.part(rels_part(book.workbook_part_));
    if (!rels) return karvo::unexpected(std::move(rels).error());
    pugi::xml_node rel = (*rels)->document_element().append_child("Relationship");
    rel.append_attribute("Id") = "rIdStyles";
    rel.append_attribute("Type") = std::string(kStylesType).c_str();
    rel.append_attribute("Target") = relative_target(book.workbook_part_, styles_part).c_str();
    book.dirty_parts_.insert(rels_part(book.workbook_part_));
    pugi::xml_node override = (*book.part(std::string(kContentTypes)))->document_element().append_child("Override");
    override.append_attribute("PartName") = ("/" + styles_part).c_str();
    override.append_attribute("ContentType") = std::string(kStylesContent).c_str();
    book.dirty_parts_.insert(std::string(kContentTypes));
  }
  auto style_sheet = book.part(styles_part);
  if (!style_sheet) return karvo::unexpected(std::move(style_sheet).error());
  book.styles_ = std::unique_ptr<Styles>(new Styles());
  // root_ is a handle into a document owned by parts_, so the styles part has to stay in the cache
  // as long as styles_ is used.
  book.styles_->root_ = (*style_sheet)->document_element();
  book.styles_->prefix_ = prefix_of(book.styles_->root_);
  book.styles_part_ = styles_part;
  return book;
}

// Includes sheets without a worksheet document, so a name listed here can still give null from
// find_sheet().
std::vector<std::string> Workbook::sheet_names() const {
  std::vector<std::string> names;
  for (const auto& sheet : sheets_) names.push_back(sheet->name_);
  return names;
}

Worksheet* Workbook::find_sheet(std::string_view name) {
  for (const auto& sheet : sheets_) {
    if (sheet->name_ == name) return sheet->doc_ ? sheet.get() : nullptr;
  }
  return nullptr;
}

std::vector<Worksheet*> Workbook::sheets() {
  std::vector<Worksheet*> list;
  for (const auto& sheet : sheets_) {
    if (sheet->doc_) list.push_back(sheet.get());
  }
  return list;
}

// Adds the sheet to the workbook's list, its relationships and the content types, and keeps the
// new XML in memory until save(). The three parts are fetched before the first change, so a
// failure up to there leaves the workbook as it was.
karvo::Result<Worksheet*> Workbook::add_sheet(std::string_view name) {
  if (auto checked = check_sheet_name(name); !checked) return karvo::unexpected(std::move(checked).error());
  for (const auto& sheet : sheets_) {
    if (karvo_text::equal_ignoring_case(sheet->name_, name)) {
      return karvo::fail(fmt::format("the workbook already has a sheet named `{}` (sheet names ignore case)", sheet->name_));
    }
  }
  // Without a slash rfind() gives npos, and npos + 1 wraps to 0, so the folder is empty.
  const std::string folder = workbook_part_.substr(0, workbook_part_.rfind('/') + 1);
  std::string part_name;
  // Sheet numbers in part names needn't match positions, so names are tried until one is free:
  // with three sheets the search starts at sheet4.xml and goes on to sheet5.xml if that is taken.
  for (std::size_t n = sheets_.size() + 1;; ++n) {
    part_name = fmt::format("{}worksheets/sheet{}.xml", folder, n);
    if (package_.find(part_name) == nullptr) break;
  }
  auto workbook = part(workbook_part_);
  if (!workbook) return karvo::unexpected(std::move(workbook).error());
  auto rels = part(rels_part(workbook_part_));
  if (!rels) return karvo::unexpected(std::move(rels).error());
  auto types = part(std::string(kContentTypes));
  if (!types) return karvo::unexpected(std::move(types).error());

  pugi::xml_node rels_root = (*rels)->document_element();
  std::string id;
  // Takes the lowest free number: with rId1 and rId3 present the new id is rId2.
  for (std::size_t n = 1; id.empty(); ++n) {
    const std::string candidate = fmt::format("rId{}", n);
    bool taken = false;
    for (pugi::xml_node rel : rels_root.children()) taken = taken || candidate == rel.attribute("Id").value();
    if (!taken) id = candidate;
  }
  pugi::xml_node rel = rels_root.append_child((prefix_of(rels_root) + "Relationship").c_str());
  rel.append_attribute("Id") = id.c_str();
  rel.append_attribute("Type") = std::string(kWorksheetType).c_str();
  rel.append_attribute("Target") = relative_target(workbook_part_, part_name).c_str();

  pugi::xml_node root = (*workbook)->document_element();
  std::string r_prefix;
  // The `id` attribute must carry a prefix bound to the relationships namespace. One declared on
  // the root is reused, with substr(6) dropping `xmlns:`; otherwise `r` is declared.
  for (pugi::xml_attribute attribute : root.attributes()) {
    const std::string_view attribute_name = attribute.name();
    if (attribute_name.starts_with("xmlns:") && kRelationshipsNamespace == attribute.value()) {
      r_prefix = std::string(attribute_name.substr(6));
    }
  }
  if (r_prefix.empty()) {
    r_prefix = "r";
    root.append_attribute("xmlns:r") = std::string(kRelationshipsNamespace).c_str();
  }
  pugi::xml_node sheets = root.child((prefix_of(root) + "sheets").c_str());
  std::uint32_t sheet_id = 0;
  // Sheet ids have to be unique but may have gaps, so the new one is the highest plus one: ids 1
  // and 4 give 5.
  for (pugi::xml_node sheet : sheets.children()) sheet_id = std::max(sheet_id, sheet.attribute("sheetId").as_uint(0));
  pugi::xml_node entry = sheets.append_child((prefix_of(root) + "sheet").c_str());
  entry.append_attribute("name") = std::string(name).c_str();
  entry.append_attribute("sheetId") = sheet_id + 1;
  entry.append_attribute((r_prefix + ":id").c_str()) = id.c_str();

  pugi::xml_node override = (*types)->document_element().append_child("Override");
  override.append_attribute("PartName") = ("/" + part_name).c_str();
  override.append_attribute("ContentType") = std::string(kWorksheetContent).c_str();
  for (const std::string& changed : {workbook_part_, rels_part(workbook_part_), std::string(kContentTypes)}) {
    dirty_parts_.insert(changed);
  }

  auto worksheet = std::unique_ptr<Worksheet>(new Worksheet());
  worksheet->name_ = std::string(name);
  worksheet->part_ = part_name;
  worksheet->edited_ = edited_.get();
  // prefix_ is still empty here, which matches the unprefixed elements created below.
  worksheet->name_elements();
  worksheet->doc_ = std::make_unique<pugi::xml_document>();
  pugi::xml_node declaration = worksheet->doc_->append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  declaration.append_attribute("standalone") = "yes";
  pugi::xml_node sheet_root = worksheet->doc_->append_child("worksheet");
  sheet_root.append_attribute("xmlns") = std::string(kMainNamespace).c_str();
  sheet_root.append_attribute("xmlns:r") = std::string(kRelationshipsNamespace).c_str();
  worksheet->data_ = sheet_root.append_child("sheetData");
  // Set directly instead of through touch(), as a new sheet has no shared formulas to expand.
  // Without it save() would skip the sheet and leave the empty bytes put below.
  worksheet->dirty_ = true;
  *edited_ = true;
  // Reserves the part name, so that the next add_sheet() sees it as taken; save() replaces the
  // empty bytes.
  package_.put(part_name, {});
  sheets_.push_back(std::move(worksheet));
  // The pointer survives later additions, because sheets_ holds unique_ptrs and growing the vector
  // doesn't move the Worksheet objects.
  return sheets_.back().get();
}

// The calculation chain lists the cells that hold formulas, so edits can make it wrong;
// spreadsheet programs rebuild it when it is absent. The part, its relationship and its content
// type entry go together, so nothing refers to a part that is gone. On a second save the
// relationship is gone too, and the loop finds nothing.
void Workbook::drop_calc_chain() {
  const auto chains = related(workbook_part_, "/calcChain");
  auto workbook = part(workbook_part_);
  if (!workbook) return;
  for (const auto& [id, chain] : chains) {
    package_.remove(chain);
    if (auto rels = part(rels_part(workbook_part_)); rels) {
      pugi::xml_node root = (*rels)->document_element();
      for (pugi::xml_node rel : root.children()) {
        if (id == rel.attribute("Id").value()) {
          root.remove_child(rel);
          break;
        }
      }
      dirty_parts_.insert(rels_part(workbook_part_));
    }
    if (auto types = part(std::string(kContentTypes)); types) {
      pugi::xml_node root = (*types)->document_element();
      for (pugi::xml_node type : root.children()) {
        if (("/" + chain) == type.attribute("PartName").value()) {
          root.remove_child(type);
          break;
        }
      }
      dirty_parts_.insert(std::string(kContentTypes));
    }
  }
  // Cached results are stale once cells changed: have the reader recalculate.
  pugi::xml_node root = (*workbook)->document_element();
  const std::string prefix = prefix_of(root);
  pugi::xml_node calc = root.child((prefix + "calcPr").c_str());
  // The schema fixes the order of the workbook's children, and calcPr comes after these four. The
  // last one present wins: with `sheets` and `definedNames` it goes after `definedNames`.
  if (!calc) {
    pugi::xml_node after;
    for (const char* local : {"sheets", "functionGroups", "externalReferences", "definedNames"}) {
      if (pugi::xml_node found = root.child((prefix + local).c_str())) after = found;
    }
    calc = after ? root.insert_child_after((prefix + "calcPr").c_str(), after) : root.append_child((prefix + "calcPr").c_str());
  }
  pugi::xml_attribute full = calc.attribute("fullCalcOnLoad");
  if (!full) full = calc.append_attribute("fullCalcOnLoad");
  full.set_value("1");
  dirty_parts_.insert(workbook_part_);
}

karvo::Result<void> Workbook::save(const std::filesystem::path& file) {
  // Has to run before the loop over dirty_parts_, since it adds names to that set.
  if (*edited_) drop_calc_chain();
  for (const auto& sheet : sheets_) {
    // An unedited sheet keeps the bytes it was read with, even where index_rows() filled in
    // missing references in memory.
    if (!sheet->dirty_ || !sheet->doc_) continue;
    // Readers that trust the dimension would miss rows the edits added.
    sheet->update_dimension();
    package_.put(sheet->part_, serialize(*sheet->doc_));
  }
  // Styles sets its own flag alone, so its part joins the others here.
  if (styles_->dirty_) dirty_parts_.insert(styles_part_);
  for (const std::string& name : dirty_parts_) {
    const auto found = parts_.find(name);
    if (found != parts_.end()) package_.put(name, serialize(*found->second));
  }
  auto atomic = karvo::AtomicFile::create(file, karvo::Sync::No);
  if (!atomic) return karvo::fail(std::move(atomic).error().message);
  // The package goes to the temporary path first; a failed write returns before commit(), which is
  // what puts the result under `file`.
  if (auto saved = package_.save(atomic->temporary_path()); !saved) return saved;
  if (auto committed = atomic->commit(); !committed) return karvo::fail(std::move(committed).error().message);
  return {};
}

}  // namespace karvo_workbook
