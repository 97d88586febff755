/*
 * Decides whether an Excel number format shows a number, a date or time, or text, and rejects
 * malformed ones. The text is first cut into sections, with quoted, escaped and bracketed content
 * removed; each section is then scanned for the symbols that reveal its kind. The first section
 * with a clear kind settles the answer, yet later ones are still checked for errors. Sections are
 * split before they are classified, so a ";" or a letter inside quotes has no effect on the
 * result.
 */
#include "karvo-protocol/options/num_format.h"

#include <fmt/format.h>

#include <optional>
#include <string>
#include <vector>

#include "karvo-text/unicode.h"

namespace karvo_protocol::options {

namespace {

constexpr std::size_t kMaxSections = 4;
constexpr std::string_view kGeneral = "general";

// `code` keeps the characters that still need classifying. Elapsed time needs its own flag because
// the bracket that shows it is dropped from `code`.
struct Section {
  std::string code;
  bool elapsed_time = false;
};

// Both flags can be set: in "ss.00" the letters mark a time and ".00" marks a number.
struct SectionKind {
  bool number = false;
  bool date_time = false;
};

std::string_view char_at(std::string_view text, std::size_t pos) {
  return text.substr(pos, karvo_text::unicode::decode_at(text, pos).length_bytes);
}

// "[h]", "[mm]", "[ss]": elapsed hours, minutes or seconds.
bool is_elapsed_time(std::string_view bracket) {
  if (bracket.empty()) return false;
  // Setting bit 0x20 lower-cases an ASCII letter, so "[H]" and "[h]" count alike.
  const char unit = static_cast<char>(bracket.front() | 0x20);
  if (unit != 'h' && unit != 'm' && unit != 's') return false;
  // The whole bracket must repeat one unit: "mm" passes, "hm" does not.
  for (char c : bracket) {
    if ((c | 0x20) != unit) return false;
  }
  return true;
}

// Reads the bracket opening at `open`; returns the position of its "]".
karvo::Result<std::size_t> close_bracket(std::string_view text, std::size_t open) {
  for (std::size_t pos = open + 1; pos < text.size(); ++pos) {
    if (text[pos] == ']') return pos;
    if (text[pos] == '[') return karvo::fail("has a `[` inside `[ ]`");
  }
  return karvo::fail("has an unclosed `[` bracket");
}

// Splits at ";" and drops what carries no meaning for the kind: quoted text,
// escaped characters, padding and brackets (keeping whether one was elapsed time).
karvo::Result<std::vector<Section>> tokenise(std::string_view text) {
  // Starting with one section keeps back() valid and counts empty ones: "0;;" gives three.
  std::vector<Section> sections(1);
  for (std::size_t pos = 0; pos < text.size();) {
    const char c = text[pos];
    if (c == '"') {
      const std::size_t close = text.find('"', pos + 1);
      if (close == std::string_view::npos) return karvo::fail("has an unclosed `\"` quote");
      pos = close + 1;
    } else if (c == '\\' || c == '*' || c == '_') {
      if (pos + 1 == text.size()) {
        return karvo::fail(fmt::format("ends with `{}`, which needs a character after it", c));
      }
      // Skips the marker and one whole character, however many bytes it takes, so "0_)" leaves
      // just "0".
      pos += 1 + karvo_text::unicode::decode_at(text, pos + 1).length_bytes;
    } else if (c == '[') {
      auto close = close_bracket(text, pos);
      if (!close) return karvo::unexpected(std::move(close.error()));
      if (is_elapsed_time(text.substr(pos + 1, *close - pos - 1))) {
        sections.back().elapsed_time = true;
      }
      pos = *close + 1;
    } else if (c == ']') {
      return karvo::fail("has a `]` without a matching `[`");
    } else if (c == ';') {
      sections.emplace_back();
      pos += 1;
    } else {
      const std::string_view one = char_at(text, pos);
      sections.back().code.append(one);
      pos += one.size();
    }
  }
  return sections;
}

// Only ASCII letters change, so the bytes of multi-byte characters pass through intact.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c | 0x20) : c; }
char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c & ~0x20) : c; }

bool general_at(std::string_view code, std::size_t pos) {
  // The subtraction is unsigned, so `pos` must not exceed the size; both callers keep it below.
  if (code.size() - pos < kGeneral.size()) return false;
  for (std::size_t i = 0; i < kGeneral.size(); ++i) {
    if (ascii_lower(code[pos + i]) != kGeneral[i]) return false;
  }
  return true;
}

bool contains_general(std::string_view code) {
  for (std::size_t pos = 0; pos < code.size(); ++pos) {
    if (general_at(code, pos)) return true;
  }
  return false;
}

// Removes every "general" (any case) in one left-to-right pass and upper-cases
// the rest.
std::string strip_general(std::string_view code) {
  std::string out;
  for (std::size_t pos = 0; pos < code.size();) {
    if (general_at(code, pos)) {
      pos += kGeneral.size();
      continue;
    }
    out += ascii_upper(code[pos]);
    ++pos;
  }
  return out;
}

bool is_any_of(char c, std::string_view set) { return set.find(c) != std::string_view::npos; }

// Characters that stand for themselves in a format and say nothing about its kind.
bool is_plain(char c) {
  // "0" is left out on purpose of the digit range, because it is a digit placeholder that marks a
  // number.
  return (c >= '1' && c <= '9') || c == '@' || is_any_of(c, "$-+/():!^&'~{}<>= ");
}

karvo::Result<SectionKind> classify(const Section& section) {
  // The word "general" alone makes a section numeric, and an elapsed-time bracket alone makes it a
  // time.
  SectionKind kind{contains_general(section.code), section.elapsed_time};
  // "General" has to go before the scan, or its G and E would be taken for date letters and its N
  // would be refused.
  const std::string code = strip_general(section.code);
  const std::string_view view = code;
  for (std::size_t pos = 0; pos < view.size();) {
    const std::string_view rest = view.substr(pos);
    const char c = rest.front();
    std::size_t taken = 1;
    // The marker is consumed whole, because a lone A or P is not an accepted symbol. Matching
    // upper case is enough, as the code was upper-cased above.
    if (rest.starts_with("AM/PM") || rest.starts_with("A/P")) {
      kind.date_time = true;
      taken = rest.starts_with("AM/PM") ? 5 : 3;
    } else if (c == 'E' && rest.size() >= 2 && (rest[1] == '+' || rest[1] == '-')) {
      kind.number = true;
      taken = 2;
    } else if (c == 'E' || is_any_of(c, "BDGHMSY")) {
      kind.date_time = true;
    } else if (is_any_of(c, "#%,.0?")) {
      kind.number = true;
    } else if (!is_plain(c)) {
      return karvo::fail(fmt::format(
          "has `{}`, which isn't part of an Excel number format; put literal text in double quotes",
          char_at(view, pos)));
    }
    pos += taken;
  }
  return kind;
}

}  // namespace

karvo::Result<NumFormatKind> check_num_format(std::string_view text) {
  // Trimming serves this test alone; the untrimmed text is what gets split.
  if (karvo_text::unicode::trim(text).empty()) return karvo::fail("is empty");
  auto sections = tokenise(text);
  if (!sections) return karvo::unexpected(std::move(sections.error()));
  if (sections->size() > kMaxSections) {
    return karvo::fail(
        fmt::format("has {} `;` sections; Excel allows at most four (positive;negative;zero;text)",
                    sections->size()));
  }
  std::optional<NumFormatKind> decided;
  for (const Section& section : *sections) {
    auto kind = classify(section);
    if (!kind) return karvo::unexpected(std::move(kind.error()));
    // Continues instead of stopping, so that a bad later section is still refused: "0;x" fails
    // although "0" has already decided the kind.
    if (decided) continue;
    // Date and time win over number, so "ss.00" is a time despite its digit placeholders.
    if (kind->date_time) {
      decided = NumFormatKind::DateTime;
    } else if (kind->number) {
      decided = NumFormatKind::Number;
    }
  }
  // No section showed a number or date, as with "@" or a format made of quoted text alone.
  return decided.value_or(NumFormatKind::Text);
}

}  // namespace karvo_protocol::options
