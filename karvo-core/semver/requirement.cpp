/*
 * Requirement text becomes comparators and comparators become text again. `parse_requirement`
 * settles a leading wildcard, then loops: `read_comparator` takes one comparator off the front,
 * and what it leaves must be empty or start with a comma. The helpers keep no position counter;
 * they pass on a view of the unread text. The first error ends the parse.
 */
#include "karvo-core/semver/requirement.h"

#include <fmt/format.h>

#include "karvo-core/semver/scan.h"

namespace karvo_core::semver {
namespace {

using scan::Position;

// Only leading spaces go. Trailing ones disappear because the rest is trimmed again after each
// comparator; a tab is not a space here and ends up in an error.
std::string_view trim_spaces(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  return first == std::string_view::npos ? std::string_view{} : text.substr(first);
}

bool starts_with(std::string_view text, char c) { return !text.empty() && text.front() == c; }

bool is_wildcard(char c) { return c == '*' || c == 'x' || c == 'X'; }

struct OpText {
  Op op = Op::Caret;
  // Needed beside `op` because a bare version and `^` both give Caret, yet `1.*` and `^1.*` are
  // treated differently.
  std::size_t length = 0;  // 0: no operator written
};

OpText read_op(std::string_view text) {
  if (starts_with(text, '=')) return {Op::Exact, 1};
  if (starts_with(text, '>')) {
    // `substr(1, 1)` is empty for a lone `>`, so looking ahead needs no length check. The
    // two-character form must be tried here, or `>=1` would leave `=1` to the number reader.
    return text.substr(1, 1) == "=" ? OpText{Op::GreaterEq, 2} : OpText{Op::Greater, 1};
  }
  if (starts_with(text, '<')) {
    return text.substr(1, 1) == "=" ? OpText{Op::LessEq, 2} : OpText{Op::Less, 1};
  }
  if (starts_with(text, '~')) return {Op::Tilde, 1};
  if (starts_with(text, '^')) return {Op::Caret, 1};
  return {};
}

karvo::Error wildcard_alone(char wildcard) {
  return fmt::format("the wildcard `{}` must be the only comparator", wildcard);
}

constexpr std::string_view kAfterWildcard = "unexpected character after a wildcard";

// A wildcard standing where a whole comparator should be: `*`, `x` or `X`
// followed by nothing or by a comma.
bool is_lone_wildcard(std::string_view text) {
  if (text.empty() || !is_wildcard(text.front())) return false;
  const std::string_view rest = trim_spaces(text.substr(1));
  return rest.empty() || rest.front() == ',';
}

struct Parsed {
  Comparator comparator;
  Position last = Position::Major;  // the part read last, for the comma message
  std::string_view rest;
};

struct Dotted {
  std::optional<std::uint64_t> number;  // none: a wildcard stood there
  std::string_view rest;
};

// Reads `.N` or `.*` after the major or minor number.
karvo::Result<Dotted> read_dotted(std::string_view text, Position position, bool after_wildcard) {
  // Drops the dot, which the caller has already checked for.
  text.remove_prefix(1);
  if (!text.empty() && is_wildcard(text.front())) return Dotted{std::nullopt, text.substr(1)};
  // Once a part is a wildcard, later parts may only be wildcards: `1.X.*` passes and `1.*.3` stops
  // here.
  if (after_wildcard) return karvo::fail(karvo::Error(kAfterWildcard));
  auto number = scan::number(text, position);
  if (!number) return karvo::fail(std::move(number).error());
  return Dotted{number->value, number->rest};
}

karvo::Result<Parsed> read_comparator(std::string_view text) {
  Parsed parsed;
  Comparator& c = parsed.comparator;
  const OpText op = read_op(text);
  c.op = op.op;
  text = trim_spaces(text.substr(op.length));

  auto major = scan::number(text, Position::Major);
  if (!major) return karvo::fail(std::move(major).error());
  c.major = major->value;
  text = major->rest;

  // A wildcard in a comparator without operator makes it a wildcard comparator.
  bool wildcard = false;
  const Position dotted[] = {Position::Minor, Position::Patch};
  for (const Position position : dotted) {
    // Missing parts stay unset, which is different from zero: `1` has no minor, while `1.0` has
    // minor 0.
    if (!starts_with(text, '.')) break;
    auto part = read_dotted(text, position, wildcard);
    if (!part) return karvo::fail(std::move(part).error());
    parsed.last = position;
    text = part->rest;
    wildcard = wildcard || !part->number;
    (position == Position::Minor ? c.minor : c.patch) = part->number;
  }
  // With an operator the wildcard merely leaves its part unset, so `>=1.*` equals `>=1`; without
  // one, `1.*` must not turn into a caret.
  if (wildcard && op.length == 0) c.op = Op::Wildcard;

  // A pre-release needs a numeric patch. In `1.2-rc.1` the `-` stays unread and the caller reports
  // it as a missing comma.
  if (c.patch && starts_with(text, '-')) {
    auto pre = scan::marked_identifiers(text, Position::Pre);
    if (!pre) return karvo::fail(std::move(pre).error());
    parsed.last = Position::Pre;
    c.pre = std::string(pre->text);
    text = pre->rest;
  }
  // Build metadata is checked and skipped but not stored; `last` still records it so that a
  // following error names the right part.
  if (c.patch && starts_with(text, '+')) {
    auto build = scan::marked_identifiers(text, Position::Build);
    if (!build) return karvo::fail(std::move(build).error());
    parsed.last = Position::Build;
    text = build->rest;
  }
  parsed.rest = trim_spaces(text);
  return parsed;
}

}  // namespace

karvo::Result<Requirement> parse_requirement(std::string_view text) {
  text = trim_spaces(text);
  if (!text.empty() && is_wildcard(text.front())) {
    // `*` alone gives the empty list that matches everything, `*, >=1` is refused because a
    // wildcard must stand alone, and `*1` gets the other message.
    if (is_lone_wildcard(text)) {
      if (trim_spaces(text.substr(1)).empty()) return Requirement{};
      return karvo::fail(wildcard_alone(text.front()));
    }
    return karvo::fail(karvo::Error(kAfterWildcard));
  }
  Requirement requirement;
  for (;;) {
    auto parsed = read_comparator(text);
    if (!parsed) {
      // The number reader has already failed on the wildcard in `>=1, x`; this replaces its
      // generic message with the specific one.
      if (is_lone_wildcard(text)) return karvo::fail(wildcard_alone(text.front()));
      return karvo::fail(std::move(parsed).error());
    }
    requirement.comparators.push_back(std::move(parsed->comparator));
    const std::string_view rest = parsed->rest;
    if (rest.empty()) return requirement;
    if (rest.front() != ',') {
      return karvo::fail(fmt::format("expected a comma after the {}, found {}",
                                     scan::position_text(parsed->last), scan::quoted_first(rest)));
    }
    // A comma obliges another comparator: after `>=1.0,` the text is empty and the next round
    // fails with an unexpected end of input.
    text = trim_spaces(rest.substr(1));
  }
}

std::string to_string(const Comparator& comparator) {
  std::string text;
  switch (comparator.op) {
    case Op::Exact:
      text = "=";
      break;
    case Op::Greater:
      text = ">";
      break;
    case Op::GreaterEq:
      text = ">=";
      break;
    case Op::Less:
      text = "<";
      break;
    case Op::LessEq:
      text = "<=";
      break;
    case Op::Tilde:
      text = "~";
      break;
    case Op::Caret:
      text = "^";
      break;
    case Op::Wildcard:
      break;
  }
  text += fmt::format("{}", comparator.major);
  if (comparator.minor) {
    text += fmt::format(".{}", *comparator.minor);
    if (comparator.patch) {
      text += fmt::format(".{}", *comparator.patch);
      if (!comparator.pre.empty()) text += "-" + comparator.pre;
      return text;
    }
  }
  // Reached only when minor or patch is unset, so a wildcard comparator prints as `1.*` or
  // `1.2.*`.
  if (comparator.op == Op::Wildcard) text += ".*";
  return text;
}

std::string to_string(const Requirement& requirement) {
  // No comparators must print as `*`, since an empty text would not parse.
  if (requirement.comparators.empty()) return "*";
  std::string text;
  for (const Comparator& comparator : requirement.comparators) {
    if (!text.empty()) text += ", ";
    text += to_string(comparator);
  }
  return text;
}

}  // namespace karvo_core::semver
