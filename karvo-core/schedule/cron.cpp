// Implementation details: a cron field is a comma list of items, each `*`, a
// value or a range `a-b`, optionally followed by `/step`. Numbers read like
// unsigned 32-bit integers with an optional leading `+`; names compare without
// ASCII case. The first problem found ends the check.
#include <array>
#include <charconv>
#include <span>

#include <fmt/format.h>

#include "karvo-core/schedule/schedule.h"
#include "karvo-text/unicode.h"

namespace karvo_core::schedule {
namespace {

constexpr size_t kFieldCount = 5;
constexpr std::array<std::string_view, 7> kMacros = {"@yearly", "@annually", "@monthly", "@weekly",
                                                     "@daily",  "@midnight", "@hourly"};

constexpr std::array<std::string_view, 12> kMonthNames = {"jan", "feb", "mar", "apr", "may", "jun",
                                                           "jul", "aug", "sep", "oct", "nov", "dec"};
// Seven names cover 0 to 6; the field also takes the number 7, which has no name here. As `sun` is
// 0, `fri-sun` reads as 5 to 0 and counts as backwards.
constexpr std::array<std::string_view, 7> kDayNames = {"sun", "mon", "tue", "wed", "thu", "fri", "sat"};

struct Field {
  std::string_view name;
  std::uint32_t low;
  std::uint32_t high;
  /// Names for the values low, low + 1, ...; empty when the field has none.
  std::span<const std::string_view> names;
};

constexpr std::array<Field, kFieldCount> kFields = {{
    {"minute", 0, 59, {}},
    {"hour", 0, 23, {}},
    {"day-of-month", 1, 31, {}},
    {"month", 1, 12, kMonthNames},
    {"day-of-week", 0, 7, kDayNames},
}};

// Folds just A to Z, whatever the locale.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// std::from_chars takes no plus sign, so one is removed first; the digit test then refuses a
// second sign, as in `++5`. Leftover text such as `5x` and numbers above 4294967295 give nullopt.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

using Problem = std::optional<std::string>;

// Names are tried before numbers, and a name's value is low plus its index: `mar` has index 2, so
// 1 + 2 = 3. `value` is set only on success; otherwise the returned text continues the sentence
// that validate_cron() starts with the field name.
Problem check_value(const Field& field, std::string_view text, std::uint32_t& value) {
  for (size_t i = 0; i < field.names.size(); ++i) {
    if (!iequals(field.names[i], text)) continue;
    value = field.low + static_cast<std::uint32_t>(i);
    return std::nullopt;
  }
  const auto number = parse_u32(text);
  if (!number) return fmt::format("has an invalid value `{}`", text);
  if (*number < field.low || *number > field.high) {
    return fmt::format("has `{}` outside {}-{}", *number, field.low, field.high);
  }
  value = *number;
  return std::nullopt;
}

// The step is cut off first, so `1-5/2` checks 2 as the step and then `1-5` as the range. A step
// must be at least 1 but has no upper bound from the field, and it may follow a single value too.
Problem check_item(const Field& field, std::string_view item) {
  if (const size_t slash = item.find('/'); slash != std::string_view::npos) {
    const std::string_view step = item.substr(slash + 1);
    const auto number = parse_u32(step);
    if (!number || *number < 1) return fmt::format("has an invalid step `{}`", step);
    item = item.substr(0, slash);
  }
  if (item == "*") return std::nullopt;
  std::uint32_t first = 0;
  // The first dash splits the range, so `1-2-3` leaves `2-3` as an invalid second value, and `-5`
  // leaves an empty first one.
  const size_t dash = item.find('-');
  if (dash == std::string_view::npos) return check_value(field, item, first);
  std::uint32_t second = 0;
  if (auto problem = check_value(field, item.substr(0, dash), first)) return problem;
  if (auto problem = check_value(field, item.substr(dash + 1), second)) return problem;
  if (second < first) return fmt::format("has a backwards range `{}`", item);
  return std::nullopt;
}

// Walks the commas without dropping empty items: `1,,2` or a trailing comma hands check_item() an
// empty text, which fails as an invalid value.
Problem check_field(const Field& field, std::string_view text) {
  size_t start = 0;
  while (true) {
    const size_t comma = text.find(',', start);
    const std::string_view item = text.substr(start, comma == std::string_view::npos ? comma : comma - start);
    if (auto problem = check_item(field, item)) return problem;
    if (comma == std::string_view::npos) return std::nullopt;
    start = comma + 1;
  }
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  namespace unicode = karvo_text::unicode;
  std::vector<std::string_view> pieces;
  size_t start = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    const auto decoded = unicode::decode_at(text, pos);
    if (unicode::is_white_space(decoded.scalar)) {
      // Within a run of white space pos equals start, so no empty piece is added and extra blanks
      // between fields don't change the count.
      if (pos > start) pieces.push_back(text.substr(start, pos - start));
      start = pos + decoded.length_bytes;
    }
    pos += decoded.length_bytes;
  }
  if (pos > start) pieces.push_back(text.substr(start, pos - start));
  return pieces;
}

}  // namespace

// Returns nullopt for a valid text. `0 6 * * mon-fri` splits into five pieces, and the last reads
// as 1 to 5. Macros must match exactly in lower case, so `@Daily` is unknown.
std::optional<std::string> validate_cron(std::string_view text) {
  const std::string_view trimmed = karvo_text::unicode::trim(text);
  if (trimmed.starts_with('@')) {
    for (std::string_view macro : kMacros) {
      if (trimmed == macro) return std::nullopt;
    }
    return fmt::format("invalid cron `{}`: unknown macro", trimmed);
  }
  const auto pieces = split_white_space(trimmed);
  if (pieces.size() != kFieldCount) {
    return fmt::format("invalid cron `{}`: expected 5 fields (minute hour day-of-month month day-of-week), found {}",
                       trimmed, pieces.size());
  }
  // Piece i belongs to kFields[i]; the count test above keeps both indexes in range.
  for (size_t i = 0; i < kFieldCount; ++i) {
    const Field& field = kFields[i];
    if (auto problem = check_field(field, pieces[i])) {
      return fmt::format("invalid cron `{}`: {} field `{}` {}", trimmed, field.name, pieces[i], *problem);
    }
  }
  return std::nullopt;
}

}  // namespace karvo_core::schedule
