/*
 * Splits a spreadsheet formula into literal text and column references, and checks which kind of
 * reference suits the place where it is used. The parser scans once from left to right, gathers
 * literal text in a buffer and flushes it before each reference, so the parts keep their source
 * order. The row and total checks both build on that parser and refuse the opposite reference
 * kinds. The first error ends the work and is passed up unchanged.
 */
#include "karvo-protocol/options/formula.h"

#include <fmt/format.h>

#include "karvo-text/unicode.h"

namespace karvo_protocol::options {

namespace {

constexpr std::string_view kWholeColumnSuffix = ":*";

karvo::Result<FormulaPart> read_reference(std::string_view reference) {
  FormulaPart part{FormulaPart::Kind::Cell, std::string(karvo_text::unicode::trim(reference))};
  // The suffix is tested before trimming, so it must touch the closing brace: "a:* " stays a cell
  // named "a:*", while " net amount :*" becomes the column "net amount".
  if (reference.ends_with(kWholeColumnSuffix)) {
    reference.remove_suffix(kWholeColumnSuffix.size());
    part = {FormulaPart::Kind::Column, std::string(karvo_text::unicode::trim(reference))};
  }
  // Tested after the suffix and spaces are gone, so "{}", "{  }" and "{:*}" all end here.
  if (part.text.empty()) return karvo::fail("has an empty `{}` reference");
  return part;
}

// Finds the "}" closing the reference that opens at `open`.
karvo::Result<std::size_t> close_reference(std::string_view text, std::size_t open) {
  for (std::size_t pos = open + 1; pos < text.size(); ++pos) {
    if (text[pos] == '}') return pos;
    if (text[pos] == '{') return karvo::fail("has a `{` inside `{ }`");
  }
  return karvo::fail("has an unclosed `{`");
}

}  // namespace

karvo::Result<std::vector<FormulaPart>> parse_formula(std::string_view text) {
  if (!text.starts_with('=')) return karvo::fail("must start with `=`");
  std::vector<FormulaPart> parts;
  std::string literal;
  const auto flush_literal = [&parts, &literal] {
    if (literal.empty()) return;
    parts.push_back({FormulaPart::Kind::Literal, std::move(literal)});
    // A moved-from string has an unspecified value, so it must be cleared before it gathers the
    // next literal.
    literal.clear();
  };
  // Starts at 0 and not after the "=", which makes the first part a literal that begins with "=".
  for (std::size_t pos = 0; pos < text.size();) {
    const char c = text[pos];
    const bool doubled = pos + 1 < text.size() && text[pos + 1] == c;
    // Pairs are tested before single braces. In "={{{a}}}" the first two give a literal "{", then
    // "{a}" is read as a reference, and the last two give "}".
    if ((c == '{' || c == '}') && doubled) {
      literal += c;
      pos += 2;
    } else if (c == '}') {
      return karvo::fail("has a `}` without a matching `{` (write `}}` for a literal brace)");
    } else if (c == '{') {
      auto close = close_reference(text, pos);
      if (!close) return karvo::unexpected(std::move(close.error()));
      // The length leaves out both braces: in "={a}" they stand at 1 and 3, which gives one
      // character.
      auto part = read_reference(text.substr(pos + 1, *close - pos - 1));
      if (!part) return karvo::unexpected(std::move(part.error()));
      flush_literal();
      parts.push_back(std::move(*part));
      pos = *close + 1;
    } else {
      literal += c;
      ++pos;
    }
  }
  flush_literal();
  return parts;
}

karvo::Result<std::vector<FormulaPart>> check_row_formula(std::string_view text) {
  auto parts = parse_formula(text);
  if (!parts) return parts;
  for (const FormulaPart& part : *parts) {
    if (part.kind != FormulaPart::Kind::Column) continue;
    // fmt prints doubled braces as single ones, so for `price` the first pattern shows
    // `{price:*}`.
    return karvo::fail(fmt::format(
        "uses `{{{0}:*}}`, a whole column, which only a `total` can use; a row formula refers "
        "to cells on its own row, like `{{{0}}}`",
        part.text));
  }
  return parts;
}

karvo::Result<void> check_total(std::string_view text) {
  for (const Total& total : kTotals) {
    // Names must match exactly, so "Sum" and " sum" fall through to the error that lists the
    // choices.
    if (text == total.name) return {};
  }
  if (!text.starts_with('=')) {
    std::string names;
    for (const Total& total : kTotals) {
      names += fmt::format("{}`{}`", names.empty() ? "" : ", ", total.name);
    }
    return karvo::fail(fmt::format("must be one of {} or a formula starting with `=`", names));
  }
  auto parts = parse_formula(text);
  if (!parts) return karvo::unexpected(std::move(parts.error()));
  // Literals and whole columns pass, so a formula without references such as "=1" is a valid
  // total.
  for (const FormulaPart& part : *parts) {
    if (part.kind != FormulaPart::Kind::Cell) continue;
    return karvo::fail(
        fmt::format("uses `{{{0}}}`, a cell on the same row, which a totals row doesn't have; use "
                    "`{{{0}:*}}` for the whole column",
                    part.text));
  }
  return {};
}

}  // namespace karvo_protocol::options
