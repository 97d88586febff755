// Implementation details: a rule is `KEY=VALUE` parts separated by `;`, keys
// in any ASCII case. Only the syntax is checked: FREQ is required, COUNT and
// UNTIL exclude each other, and every BY* list stays within its range. The
// first problem ends the check.
#include <array>
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "karvo-core/dates/calendar.h"
#include "karvo-core/schedule/schedule.h"
#include "karvo-text/unicode.h"

namespace karvo_core::schedule {
namespace {

using Problem = std::optional<std::string>;

constexpr std::array<std::string_view, 7> kFrequencies = {"SECONDLY", "MINUTELY", "HOURLY", "DAILY",
                                                          "WEEKLY",   "MONTHLY",  "YEARLY"};
constexpr std::array<std::string_view, 7> kWeekdays = {"MO", "TU", "WE", "TH", "FR", "SA", "SU"};
constexpr std::int64_t kMaxWeekNumber = 53;

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string to_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = upper(c);
  return out;
}

// Empty text is refused here, so a lone sign or a missing number fails without its own check in
// the parsers.
bool is_digits(std::string_view text) {
  return !text.empty() && text.find_first_not_of("0123456789") == std::string_view::npos;
}

/// Decimal digits with an optional leading `+`, fitting 64 unsigned bits.
std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // Just one `+` is removed. A `-` or a second `+` stays and fails the digit check, which is how
  // `COUNT=-2` is refused.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (!is_digits(text)) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars reports an error when the digits overflow 64 bits, so a huge number gives none
  // instead of a wrapped value.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

/// An optional sign and decimal digits, fitting 64 signed bits.
std::optional<std::int64_t> parse_i64(std::string_view text) {
  const bool negative = text.starts_with('-');
  if (negative || text.starts_with('+')) text.remove_prefix(1);
  if (!is_digits(text)) return std::nullopt;
  // The digits are read unsigned because the magnitude of INT64_MIN, 9223372036854775808, is one
  // more than a signed 64-bit integer can hold.
  std::uint64_t magnitude = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMaxPositive = static_cast<std::uint64_t>(INT64_MAX);
  if (magnitude > kMaxPositive + (negative ? 1 : 0)) return std::nullopt;
  // INT64_MIN is returned directly, since its magnitude can't be cast to a positive int64_t and
  // then negated.
  if (negative) return magnitude == kMaxPositive + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

/// Numbers of a fixed width range read the forgiving way: one digit up to `max`.
class DigitReader {
 public:
  explicit DigitReader(std::string_view text) : text_(text) {}
  // Takes digits greedily and stops at `max` or at the first other character, leaving the position
  // there for the next call. With no digit it returns none and moves nothing. From `2026123`,
  // widths 4, 2 and 2 give 2026, 12 and 3. Nothing guards `value` against overflow, so `max` must
  // stay small.
  std::optional<std::uint64_t> take(size_t max) {
    std::uint64_t value = 0;
    size_t count = 0;
    while (count < max && pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(text_[pos_++] - '0');
      ++count;
    }
    if (count == 0) return std::nullopt;
    return value;
  }
  bool take_char(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }
  bool at_end() const { return pos_ == text_.size(); }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

constexpr size_t kYearDigits = 4;
constexpr size_t kPartDigits = 2;
// Second 60 is allowed so that a leap second passes.
constexpr std::uint64_t kMaxHour = 23, kMaxMinute = 59, kMaxSecond = 60;

// Leaves the reader just after the date, so the caller decides what may follow: the end of the
// text or a `T`. The calendar check comes last and refuses days such as 20260230.
bool reads_as_date(DigitReader& in) {
  const auto year = in.take(kYearDigits);
  const auto month = in.take(kPartDigits);
  const auto day = in.take(kPartDigits);
  if (!year || !month || !day) return false;
  return dates::make_plain_date(static_cast<std::int64_t>(*year), *month, *day).has_value();
}

/// "%Y%m%d", or "%Y%m%dT%H%M%S" once trailing `Z`s are removed.
bool is_until(std::string_view value) {
  // The plain date is tried on the untouched value, before any `Z` is removed. `20261231Z`
  // therefore fails: here the `Z` is left over, and below the `T` is missing.
  DigitReader date_only(value);
  if (reads_as_date(date_only) && date_only.at_end()) return true;
  while (value.ends_with('Z')) value.remove_suffix(1);
  // A second reader is needed because the first has already moved past the date.
  DigitReader in(value);
  if (!reads_as_date(in) || !in.take_char('T')) return false;
  const auto hour = in.take(kPartDigits);
  const auto minute = in.take(kPartDigits);
  const auto second = in.take(kPartDigits);
  return hour && minute && second && in.at_end() && *hour <= kMaxHour && *minute <= kMaxMinute &&
         *second <= kMaxSecond;
}

// Each comma-separated item is an optional number followed by a two-letter day. An empty item, as
// in `MO,`, is invalid, and the message quotes the whole item.
Problem check_byday(std::string_view value) {
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    const std::string_view item = value.substr(start, comma == std::string_view::npos ? comma : comma - start);
    // The last two bytes are taken as the day, and the size test keeps the subtraction from
    // wrapping below zero. A non-ASCII letter there simply matches no weekday.
    bool valid = item.size() >= 2 && weekday(item.substr(item.size() - 2));
    if (valid) {
      // All leading `+` signs go first, and parse_i64 then accepts one more sign. So `++2TU` reads
      // as 2, `+-3WE` as -3 and `+MO` as a plain `MO`, while `-MO` leaves a sign without digits
      // and fails.
      std::string_view number = item.substr(0, item.size() - 2);
      while (number.starts_with('+')) number.remove_prefix(1);
      if (!number.empty()) {
        const auto n = parse_i64(number);
        valid = n && *n != 0 && *n >= -kMaxWeekNumber && *n <= kMaxWeekNumber;
      }
    }
    if (!valid) return fmt::format("`BYDAY` has an invalid day `{}`", item);
    if (comma == std::string_view::npos) return std::nullopt;
    start = comma + 1;
  }
}

// Both bounds are inclusive. With `signed_` set they limit the magnitude, so `BYMONTHDAY=-31`
// passes and `-32` doesn't.
struct NumberList {
  std::string_view key;
  std::int64_t low;
  std::int64_t high;
  /// Negative numbers count from the end; zero is refused.
  bool signed_;
};

// Keys must be upper case, because check_part compares them with a key that check_rule has already
// upper-cased.
constexpr std::array<NumberList, 8> kNumberLists = {{
    {"BYSECOND", 0, 60, false},
    {"BYMINUTE", 0, 59, false},
    {"BYHOUR", 0, 23, false},
    {"BYMONTH", 1, 12, false},
    {"BYMONTHDAY", 1, 31, true},
    {"BYYEARDAY", 1, 366, true},
    {"BYWEEKNO", 1, 53, true},
    {"BYSETPOS", 1, 366, true},
}};

bool in_range(const NumberList& list, std::int64_t n) {
  if (!list.signed_) return n >= list.low && n <= list.high;
  // INT64_MIN has to be refused before the next line, where negating it would overflow.
  if (n == 0 || n == INT64_MIN) return false;
  const std::int64_t magnitude = n < 0 ? -n : n;
  return magnitude >= list.low && magnitude <= list.high;
}

// Text that isn't a 64-bit integer and a number outside the bounds get different messages.
// Repeated numbers in one list are accepted.
Problem check_numbers(const NumberList& list, std::string_view value) {
  size_t start = 0;
  while (true) {
    const size_t comma = value.find(',', start);
    const std::string_view item = value.substr(start, comma == std::string_view::npos ? comma : comma - start);
    const auto n = parse_i64(item);
    if (!n) return fmt::format("`{}` has an invalid value `{}`", list.key, item);
    if (!in_range(list, *n)) return fmt::format("`{}` value `{}` is out of range", list.key, item);
    if (comma == std::string_view::npos) return std::nullopt;
    start = comma + 1;
  }
}

// Expects `key` in upper case and `value` as written, so messages quote the value in the user's
// own spelling.
Problem check_part(const std::string& key, std::string_view value) {
  if (key == "FREQ") {
    const std::string upper_value = to_upper(value);
    for (std::string_view frequency : kFrequencies) {
      if (upper_value == frequency) return std::nullopt;
    }
    return fmt::format("unknown FREQ `{}`", value);
  }
  if (key == "INTERVAL" || key == "COUNT") {
    const auto n = parse_u64(value);
    if (!n || *n < 1) return fmt::format("`{}` must be a positive whole number", key);
    return std::nullopt;
  }
  if (key == "UNTIL") {
    if (is_until(value)) return std::nullopt;
    return fmt::format("`UNTIL` `{}` is not a DATE or DATE-TIME", value);
  }
  if (key == "WKST") {
    if (weekday(value)) return std::nullopt;
    return fmt::format("`WKST` has an invalid day `{}`", value);
  }
  if (key == "BYDAY") return check_byday(value);
  for (const NumberList& list : kNumberLists) {
    if (key == list.key) return check_numbers(list, value);
  }
  return fmt::format("unknown rule part `{}`", key);
}

Problem check_rule(std::string_view rule) {
  rule = karvo_text::unicode::trim(rule);
  // The prefix is matched in upper case only. `rrule:FREQ=DAILY` keeps it and fails later as the
  // unknown part `RRULE:FREQ`.
  if (rule.starts_with("RRULE:")) rule.remove_prefix(std::string_view("RRULE:").size());
  std::set<std::string> seen;
  size_t start = 0;
  while (start <= rule.size()) {
    const size_t semicolon = rule.find(';', start);
    const std::string_view part = rule.substr(start, semicolon == std::string_view::npos ? semicolon : semicolon - start);
    // Without another semicolon, `start` goes one past the size, which ends the loop. After a
    // trailing `;` it equals the size, which gives one last empty part.
    start = semicolon == std::string_view::npos ? rule.size() + 1 : semicolon + 1;
    // Skipping empty parts allows `;;` and a trailing `;`. An empty rule gets through the loop
    // this way and is then refused for its missing FREQ.
    if (part.empty()) continue;
    const size_t equals = part.find('=');
    if (equals == std::string_view::npos) return fmt::format("`{}` is not KEY=VALUE", part);
    const std::string key = to_upper(part.substr(0, equals));
    // The key is compared after upper-casing, so `FREQ` and `freq` count as repeats. This runs
    // before the value is checked, so a repeat is reported even if its value is bad too.
    if (!seen.insert(key).second) return fmt::format("`{}` appears more than once", key);
    if (auto problem = check_part(key, part.substr(equals + 1))) return problem;
  }
  // These checks need the full set of keys, so a bad part anywhere in the rule is reported ahead
  // of them.
  if (!seen.contains("FREQ")) return "`FREQ` is required";
  if (seen.contains("UNTIL") && seen.contains("COUNT")) return "`UNTIL` and `COUNT` can't both be set";
  return std::nullopt;
}

}  // namespace

// The whole text must match, without trimming, so `MON` and ` MO` are false. check_byday has to
// cut off the number first.
bool weekday(std::string_view text) {
  const std::string upper_text = to_upper(text);
  for (std::string_view day : kWeekdays) {
    if (upper_text == day) return true;
  }
  return false;
}

std::optional<std::string> validate_rrule(std::string_view text) {
  auto problem = check_rule(text);
  if (!problem) return std::nullopt;
  // Quotes the text as passed in, including any spaces or prefix that check_rule removed from its
  // own view.
  return fmt::format("invalid rrule `{}`: {}", text, *problem);
}

}  // namespace karvo_core::schedule
