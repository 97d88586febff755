/*
 * Turns version text into a Version and back, and puts versions in order. parse_version reads left
 * to right: each scanning step returns what it read plus the remaining text, and the next step
 * starts from there, so the steps can't be reordered. The first failure ends the parse and names
 * the part concerned. compare checks the numbers, then compare_pre, then compare_build; the last
 * two share one walk over dot-separated identifiers and differ in how a pair is decided and where
 * empty text sorts.
 */
#include "karvo-core/semver/version.h"

#include <fmt/format.h>

#include "karvo-core/semver/scan.h"

namespace karvo_core::semver {
namespace {

using scan::Position;

// Empty text counts as digits too, since the loop then finds nothing to reject.
bool all_digits(std::string_view text) {
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Text made only of zeros becomes an empty view, so `0` and `00` have the same value, and its size
// 0 puts it below `1`.
std::string_view trim_zeros(std::string_view digits) {
  const auto first = digits.find_first_not_of('0');
  return first == std::string_view::npos ? std::string_view{} : digits.substr(first);
}

// Walks two dot-separated identifier lists; `compare_pair` decides each pair,
// and when one list is a prefix of the other the longer one is greater.
template <typename PairOrder>
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b,
                                         PairOrder compare_pair) {
  const auto xs = split_identifiers(a);
  const auto ys = split_identifiers(b);
  for (std::size_t i = 0; i < xs.size() && i < ys.size(); ++i) {
    if (const auto order = compare_pair(xs[i], ys[i]); order != 0) return order;
  }
  // No shared pair differed, so the count decides: `alpha` has one identifier and sorts before
  // `alpha.1` with two.
  return xs.size() <=> ys.size();
}

karvo::Result<std::string_view> expect_dot(std::string_view text, Position position) {
  if (!text.empty() && text.front() == '.') return text.substr(1);
  if (text.empty()) {
    return karvo::fail(
        fmt::format("unexpected end of input while parsing the {}", scan::position_text(position)));
  }
  return karvo::fail(fmt::format("unexpected character {} after the {}", scan::quoted_first(text),
                                 scan::position_text(position)));
}

// Reads `-pre` or `+build` when `marker` starts the text; nothing otherwise.
karvo::Result<scan::Identifiers> optional_part(std::string_view text, char marker,
                                               Position position) {
  // An absent part comes back as empty text with the input untouched. A lone marker such as the
  // `-` in `1.2.3-` does reach the scanner, which rejects the empty identifier.
  if (text.empty() || text.front() != marker) return scan::Identifiers{{}, text};
  return scan::marked_identifiers(text, position);
}

}  // namespace

// The result has at least one element: empty text gives one empty identifier, and `a..b` gives
// `a`, an empty one and `b`. The views are valid only as long as the characters behind `text`.
std::vector<std::string_view> split_identifiers(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

karvo::Result<Version> parse_version(std::string_view text) {
  if (text.empty()) return karvo::fail("empty text; expected a version such as `1.2.3`");
  Version version;
  // Same order as `positions`, so one index picks both the field to fill and the name used in
  // errors.
  std::uint64_t* const numbers[] = {&version.major, &version.minor, &version.patch};
  const Position positions[] = {Position::Major, Position::Minor, Position::Patch};
  for (int i = 0; i < 3; ++i) {
    if (i > 0) {
      // A missing dot is reported against the number before it: `1.2` fails naming the minor
      // number, although the patch number is what comes next.
      auto rest = expect_dot(text, positions[i - 1]);
      if (!rest) return karvo::fail(std::move(rest).error());
      text = *rest;
    }
    auto number = scan::number(text, positions[i]);
    if (!number) return karvo::fail(std::move(number).error());
    *numbers[i] = number->value;
    text = number->rest;
  }
  // Remembers the last part that was present, so that leftover text is reported after it:
  // `1.2.3-rc_1` stops at `_`, after the pre-release.
  Position last = Position::Patch;
  auto pre = optional_part(text, '-', Position::Pre);
  if (!pre) return karvo::fail(std::move(pre).error());
  if (!pre->text.empty()) last = Position::Pre;
  auto build = optional_part(pre->rest, '+', Position::Build);
  if (!build) return karvo::fail(std::move(build).error());
  if (!build->text.empty()) last = Position::Build;
  if (!build->rest.empty()) {
    return karvo::fail(fmt::format("unexpected character {} after the {}",
                                   scan::quoted_first(build->rest), scan::position_text(last)));
  }
  // The scanned texts are copied into strings, so the Version doesn't depend on the lifetime of
  // the input.
  version.pre = std::string(pre->text);
  version.build = std::string(build->text);
  return version;
}

std::string to_string(const Version& version) {
  std::string text = fmt::format("{}.{}.{}", version.major, version.minor, version.patch);
  if (!version.pre.empty()) text += "-" + version.pre;
  if (!version.build.empty()) text += "+" + version.build;
  return text;
}

std::strong_ordering compare_pre(std::string_view a, std::string_view b) {
  // `false` sorts before `true`, so the empty side, a release, is the greater one; two empty texts
  // are equal.
  if (a.empty() || b.empty()) return a.empty() <=> b.empty();
  return compare_identifiers(a, b, [](std::string_view x, std::string_view y) {
    const bool x_number = all_digits(x);
    const bool y_number = all_digits(y);
    if (x_number != y_number)
      return x_number ? std::strong_ordering::less : std::strong_ordering::greater;
    // Without leading zeros, which parsing rejects here, more digits mean a larger number: `10`
    // beats `9`. Nothing is converted, so long numbers can't overflow.
    if (x_number && x.size() != y.size()) return x.size() <=> y.size();
    return x.compare(y) <=> 0;
  });
}

std::strong_ordering compare_build(std::string_view a, std::string_view b) {
  // The operands are swapped compared with compare_pre, which makes the empty side the smaller
  // one.
  if (a.empty() || b.empty()) return b.empty() <=> a.empty();
  return compare_identifiers(a, b, [](std::string_view x, std::string_view y) {
    const bool x_number = all_digits(x);
    const bool y_number = all_digits(y);
    if (x_number != y_number)
      return x_number ? std::strong_ordering::less : std::strong_ordering::greater;
    if (!x_number) return x.compare(y) <=> 0;
    // Build numbers may have leading zeros, so lengths can be compared only after trimming: `002`
    // becomes `2` and sorts before `10`.
    const std::string_view x_value = trim_zeros(x);
    const std::string_view y_value = trim_zeros(y);
    if (x_value.size() != y_value.size()) return x_value.size() <=> y_value.size();
    if (const auto order = x_value.compare(y_value) <=> 0; order != 0) return order;
    return x.size() <=> y.size();
  });
}

std::strong_ordering compare(const Version& a, const Version& b) {
  if (a.major != b.major) return a.major <=> b.major;
  if (a.minor != b.minor) return a.minor <=> b.minor;
  if (a.patch != b.patch) return a.patch <=> b.patch;
  if (const auto order = compare_pre(a.pre, b.pre); order != 0) return order;
  return compare_build(a.build, b.build);
}

}  // namespace karvo_core::semver
