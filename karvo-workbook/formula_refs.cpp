// A small lexer rather than a pattern: a reference is only a reference
// outside string literals, not when it is a function's name (LOG10), not
// inside a structured reference's brackets, and its sheet prefix may be
// quoted with doubled apostrophes inside.
#include "karvo-workbook/formula_refs.h"

#include <fmt/format.h>

namespace karvo_workbook::formula {
namespace {

bool is_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
// `$` counts so that "$A$1" is one token, and bytes from 0x80 up so that UTF-8 names stay whole
// without decoding.
bool is_name_char(char c) {
  return is_letter(c) || is_digit(c) || c == '_' || c == '.' || c == '$' || c == '\\' ||
         static_cast<unsigned char>(c) >= 0x80;
}

/// One corner at `at`: "$A$1", "A1", "$3" (row only) or "$C" (column only).
struct ParsedCorner {
  // A row or column of 0 means that part is absent, which is how kind_of tells cells, rows and
  // columns apart.
  Corner corner;
  std::size_t end = 0;
};

// Reads letters, then digits, each with an optional `$` before it, and doesn't look at what
// follows; parse_address does that with ends_token.
std::optional<ParsedCorner> parse_corner(std::string_view text, std::size_t at) {
  ParsedCorner parsed;
  std::size_t i = at;
  bool dollar = false;
  if (i < text.size() && text[i] == '$') {
    dollar = true;
    ++i;
  }
  std::uint64_t column = 0;
  std::size_t letters = 0;
  // Letters are digits from 1 to 26 in base 26, in either case: "AB" gives 1 * 26 + 2 = 28. A
  // fourth letter is read just so the next test can refuse it.
  while (i < text.size() && is_letter(text[i]) && letters < 4) {
    column = column * 26 + static_cast<std::uint64_t>((text[i] | 0x20) - 'a' + 1);
    ++i;
    ++letters;
  }
  if (letters > 3 || column > kMaxColumns) return std::nullopt;
  if (letters > 0) {
    parsed.corner.column = static_cast<std::uint32_t>(column);
    parsed.corner.column_absolute = dollar;
    // This `$` belonged to the letters. With no letters it carries over to the row instead, as in
    // "$3".
    dollar = false;
    if (i < text.size() && text[i] == '$') {
      dollar = true;
      ++i;
    }
  }
  std::uint64_t row = 0;
  std::size_t digits = 0;
  while (i < text.size() && is_digit(text[i]) && digits < 8) {
    row = row * 10 + static_cast<std::uint64_t>(text[i] - '0');
    ++i;
    ++digits;
  }
  if (digits > 0) {
    if (row == 0 || row > kMaxRows) return std::nullopt;
    parsed.corner.row = static_cast<std::uint32_t>(row);
    parsed.corner.row_absolute = dollar;
  } else if (dollar) {
    return std::nullopt;
  }
  if (letters == 0 && digits == 0) return std::nullopt;
  parsed.end = i;
  return parsed;
}

enum class CornerKind { Cell, Row, Column };
CornerKind kind_of(const Corner& corner) {
  if (corner.row != 0 && corner.column != 0) return CornerKind::Cell;
  return corner.row != 0 ? CornerKind::Row : CornerKind::Column;
}

// A `(` turns "LOG10" into a function's name, a `[` makes the word a table's name, and a further
// name character makes it a longer name.
bool ends_token(std::string_view text, std::size_t at) {
  return at >= text.size() || (!is_name_char(text[at]) && text[at] != '(' && text[at] != '[');
}

/// An address starting at `at`, ending where a name would end.
std::optional<std::pair<Area, std::size_t>> parse_address(std::string_view text, std::size_t at) {
  auto first = parse_corner(text, at);
  if (!first) return std::nullopt;
  const CornerKind kind = kind_of(first->corner);
  if (first->end < text.size() && text[first->end] == ':') {
    auto last = parse_corner(text, first->end + 1);
    // Corners of different kinds form no area: in "A1:B" the test fails and A1 is taken as a cell
    // by itself below.
    if (last && kind_of(last->corner) == kind && ends_token(text, last->end)) {
      const Area::Kind area_kind = kind == CornerKind::Cell  ? Area::Kind::Range
                                   : kind == CornerKind::Row ? Area::Kind::Rows
                                                             : Area::Kind::Columns;
      return std::pair{Area{area_kind, first->corner, last->corner}, last->end};
    }
  }
  // A lone "A" or "3" is a name or a number; rows and columns count just as pairs, as in "A:C".
  if (kind != CornerKind::Cell || !ends_token(text, first->end)) return std::nullopt;
  return std::pair{Area{Area::Kind::Cell, first->corner, first->corner}, first->end};
}

// Returns the position after the closing quote. A doubled quote is part of the text, and an
// unclosed one runs to the end of the formula.
std::size_t end_of_quoted(std::string_view text, std::size_t at, char quote) {
  std::size_t i = at + 1;
  while (i < text.size()) {
    if (text[i] == quote) {
      if (i + 1 < text.size() && text[i + 1] == quote) {
        i += 2;
        continue;
      }
      return i + 1;
    }
    ++i;
  }
  return text.size();
}

// Counts depth because structured references nest, as in "[[#All],[Sum]]"; unclosed brackets run
// to the end of the text.
std::size_t end_of_brackets(std::string_view text, std::size_t at) {
  int depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    if (text[i] == '[') ++depth;
    if (text[i] == ']' && --depth == 0) return i + 1;
  }
  return text.size();
}

// Expects both outer quotes to be included: "'It''s'" gives "It's".
std::string unquote(std::string_view quoted) {
  std::string name;
  for (std::size_t i = 1; i + 1 < quoted.size(); ++i) {
    name.push_back(quoted[i]);
    if (quoted[i] == '\'' && quoted[i + 1] == '\'') ++i;
  }
  return name;
}

// Spans are half-open and in ascending order. `literals` holds more than string literals:
// references to other workbooks are added too, or just their prefix when no address follows.
struct Scan {
  std::vector<Reference> references;
  std::vector<std::pair<std::size_t, std::size_t>> literals;
};

// Takes one whole token per turn, so quoted and bracketed text doesn't reach parse_address, and
// each branch moves i forward.
Scan scan(std::string_view text) {
  Scan found;
  std::size_t i = 0;
  bool after_bracket = false;  // "[1]" just closed: a sheet name of another workbook may follow
  std::size_t bracket_begin = 0;
  while (i < text.size()) {
    const char c = text[i];
    const bool external_next = after_bracket;
    after_bracket = false;
    if (c == '"') {
      const std::size_t end = end_of_quoted(text, i, '"');
      found.literals.emplace_back(i, end);
      i = end;
      continue;
    }
    if (c == '[') {
      bracket_begin = i;
      i = end_of_brackets(text, i);
      after_bracket = true;
      continue;
    }
    // Steps over an error value such as #DIV/0! as a whole; otherwise REF in "#REF!" would look
    // like a sheet prefix.
    if (c == '#') {
      ++i;
      while (i < text.size() && (is_letter(text[i]) || text[i] == '/' || text[i] == '0' || text[i] == '_')) ++i;
      if (i < text.size() && (text[i] == '!' || text[i] == '?')) ++i;
      continue;
    }
    if (c == '\'' || is_name_char(c)) {
      // In "[1]Data!A1" the span starts at the bracket: begin 0, address at 8, end 10.
      const std::size_t begin = external_next ? bracket_begin : i;
      const std::size_t name_end = c == '\'' ? end_of_quoted(text, i, '\'') : [&] {
        std::size_t j = i;
        while (j < text.size() && is_name_char(text[j])) ++j;
        return j;
      }();
      if (name_end < text.size() && text[name_end] == '!') {
        std::string sheet = c == '\'' ? unquote(text.substr(i, name_end - i)) : std::string(text.substr(i, name_end - i));
        // With quotes the workbook name sits inside them, as in "'[Book]Data'!A1", and the bracket
        // branch hasn't seen it.
        const bool external = external_next || sheet.find('[') != std::string::npos;
        auto address = parse_address(text, name_end + 1);
        if (!address) {
          if (external) found.literals.emplace_back(begin, name_end + 1);
          i = name_end + 1;
          continue;
        }
        found.references.push_back({begin, name_end + 1, address->second, std::move(sheet), external, address->first});
        if (external) found.literals.emplace_back(begin, address->second);
        i = address->second;
        continue;
      }
      if (c == '\'') {
        i = name_end;
        continue;
      }
      // An address right after a name character is part of that name.
      auto address = i > 0 && is_name_char(text[i - 1]) ? std::nullopt : parse_address(text, i);
      if (address && !external_next) {
        found.references.push_back({i, i, address->second, std::nullopt, false, address->first});
        // This can lie beyond name_end, since a colon ends a name but not an address: 5 against 2
        // in "A1:B2".
        i = address->second;
        continue;
      }
      i = name_end;
      continue;
    }
    ++i;
  }
  return found;
}

void append_corner(std::string& out, const Corner& corner, bool with_column, bool with_row) {
  if (with_column) {
    if (corner.column_absolute) out.push_back('$');
    out += column_letters(corner.column);
  }
  if (with_row) {
    if (corner.row_absolute) out.push_back('$');
    out += std::to_string(corner.row);
  }
}

using AreaChange = std::function<std::optional<Area>(const Reference&, bool& broken)>;

/// The formula with each changed area written anew; a broken one becomes #REF!.
std::string rewrite(std::string_view formula, const AreaChange& change) {
  std::string out;
  // Formula text before this position is already in `out`; references arrive in ascending order,
  // so the gaps between them are copied unchanged, sheet prefixes included.
  std::size_t copied = 0;
  for (const Reference& reference : find_references(formula)) {
    if (reference.external) continue;
    bool broken = false;
    const std::optional<Area> changed = change(reference, broken);
    if (!changed && !broken) continue;
    out.append(formula.substr(copied, reference.address_begin - copied));
    out += broken ? std::string("#REF!") : format_area(*changed);
    copied = reference.end;
  }
  if (copied == 0) return std::string(formula);
  out.append(formula.substr(copied));
  return out;
}

}  // namespace

std::string column_letters(std::uint32_t column) {
  std::string letters;
  // There is no zero digit, hence n - 1: 28 gives B, then 27 / 26 = 1 gives A, so "AB"; 26 gives
  // "Z" alone.
  for (std::uint32_t n = column; n > 0; n = (n - 1) / 26) letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  return letters;
}

std::vector<Reference> find_references(std::string_view formula) { return scan(formula).references; }

std::vector<std::pair<std::size_t, std::size_t>> protected_spans(std::string_view formula) {
  return scan(formula).literals;
}

std::string format_area(const Area& area) {
  std::string out;
  switch (area.kind) {
    case Area::Kind::Cell:
      append_corner(out, area.first, true, true);
      return out;
    case Area::Kind::Range:
      append_corner(out, area.first, true, true);
      out.push_back(':');
      append_corner(out, area.last, true, true);
      return out;
    case Area::Kind::Rows:
      append_corner(out, area.first, false, true);
      out.push_back(':');
      append_corner(out, area.last, false, true);
      return out;
    case Area::Kind::Columns:
      append_corner(out, area.first, true, false);
      out.push_back(':');
      append_corner(out, area.last, true, false);
      return out;
  }
  return out;
}

namespace {

/// The area with rows below `after_row` moved; false when a corner leaves the sheet.
bool shift_area(Area& area, std::uint32_t after_row, std::uint32_t count) {
  if (area.kind == Area::Kind::Columns) return true;
  for (Corner* corner : {&area.first, &area.last}) {
    // Corners move separately, so a range across the boundary grows: with after_row 5 and count 2,
    // A3:A8 becomes A3:A10.
    if (corner->row <= after_row) continue;
    // Sum in 64 bits, since a large count could wrap around in 32.
    if (static_cast<std::uint64_t>(corner->row) + count > kMaxRows) return false;
    corner->row += count;
  }
  return true;
}

}  // namespace

// `$` has no say here, unlike in translate: moved cells are followed whether the reference is
// absolute or not. `moves` gets no sheet name when the reference has no prefix.
std::string shift_rows(std::string_view formula, const SheetTest& moves, std::uint32_t after_row,
                       std::uint32_t count) {
  return rewrite(formula, [&](const Reference& reference, bool& broken) -> std::optional<Area> {
    if (!moves(reference.sheet)) return std::nullopt;
    Area area = reference.area;
    if (!shift_area(area, after_row, count)) {
      broken = true;
      return std::nullopt;
    }
    // An unchanged area is reported as none, so rewrite keeps its original spelling.
    if (area == reference.area) return std::nullopt;
    return area;
  });
}

// Shifts the relative parts, as copying a formula to another cell does: with 2 rows and 1 column,
// "A$1+B3" becomes "B$1+C5". Sheet prefixes make no difference.
std::string translate(std::string_view formula, std::int64_t rows, std::int64_t columns) {
  if (rows == 0 && columns == 0) return std::string(formula);
  return rewrite(formula, [&](const Reference& reference, bool& broken) -> std::optional<Area> {
    Area area = reference.area;
    for (Corner* corner : {&area.first, &area.last}) {
      if (corner->row != 0 && !corner->row_absolute) {
        // Signed, so row 1 moved by -1 gives 0 and is caught below; the narrowed value is dropped
        // once `broken` is set.
        const std::int64_t row = corner->row + rows;
        if (row < 1 || row > kMaxRows) broken = true;
        corner->row = static_cast<std::uint32_t>(row);
      }
      if (corner->column != 0 && !corner->column_absolute) {
        const std::int64_t column = corner->column + columns;
        if (column < 1 || column > kMaxColumns) broken = true;
        corner->column = static_cast<std::uint32_t>(column);
      }
    }
    if (broken || area == reference.area) return std::nullopt;
    return area;
  });
}

std::string shift_area_list(std::string_view list, std::uint32_t after_row, std::uint32_t count) {
  std::string out;
  std::size_t at = 0;
  while (at <= list.size()) {
    const std::size_t space = std::min(list.find(' ', at), list.size());
    const std::string_view item = list.substr(at, space - at);
    auto address = item.empty() ? std::nullopt : parse_address(item, 0);
    if (!out.empty() || at > 0) out.push_back(' ');
    // parse_address may stop early: "A1:B" gives A1 with end 2 of 4, and the item is then copied
    // unchanged.
    if (address && address->second == item.size()) {
      Area area = address->first;
      // Ranges that would leave the sheet are cut at its last row.
      if (!shift_area(area, after_row, count)) {
        for (Corner* corner : {&area.first, &area.last}) {
          if (corner->row > after_row) corner->row = std::min<std::uint64_t>(kMaxRows, corner->row + count);
        }
      }
      out += format_area(area);
    } else {
      out.append(item);
    }
    at = space + 1;
  }
  return out;
}

}  // namespace karvo_workbook::formula
