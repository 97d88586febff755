/*
 * Turns the text of a date, time or timestamp into DateParts and writes those parts out again by a
 * strftime-like pattern. parse_date_parts decides from the shape of the text which of read_date
 * and read_time to run, and parts the text doesn't give keep their defaults. format_date copies
 * literal characters and hands each specifier to append_specifier. Patterns are expected to have
 * passed is_valid_date_pattern first, because formatting has no way to report an error.
 */
#include "plugins/fixed_width/date_pattern.h"

#include <date/date.h>
#include <fmt/format.h>

#include <array>
#include <charconv>

#include "plugins/fixed_width/layout.h"

namespace karvo_plugin_fixed_width {

namespace {

// Must stay in step with the switch in append_specifier: a letter added only here would pass the
// check and then write nothing.
constexpr std::string_view kSpecifiers = "aAbBhdeFHIjmMpSTDRyYzCuwnt%f";
constexpr std::array<const char*, 12> kMonths = {"January", "February", "March",     "April",   "May",      "June",
                                                 "July",    "August",   "September", "October", "November", "December"};
constexpr std::array<const char*, 7> kWeekdays = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                                  "Thursday", "Friday", "Saturday"};
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// The whole text must be a number that fits: "12x", an empty text and an overflow all fail. The
// plus is stepped over because std::from_chars doesn't accept one.
bool read_number(std::string_view text, std::int64_t& out) {
  if (text.empty()) return false;
  const auto parsed = std::from_chars(text.data() + (text[0] == '+' ? 1 : 0), text.data() + text.size(), out);
  return parsed.ec == std::errc() && parsed.ptr == text.data() + text.size();
}

bool read_date(std::string_view text, DateParts& parts) {
  // Searching from the right leaves a minus in front of the year alone: "-0044-03-15" splits into
  // -0044, 03 and 15. A dash at index 0 can't be a separator, and refusing it here also keeps
  // `day_dash - 1` from wrapping around.
  const size_t day_dash = text.rfind('-');
  if (day_dash == std::string_view::npos || day_dash == 0) return false;
  const size_t month_dash = text.rfind('-', day_dash - 1);
  if (month_dash == std::string_view::npos || month_dash == 0) return false;
  std::int64_t month = 0, day = 0;
  if (!read_number(text.substr(0, month_dash), parts.year) ||
      !read_number(text.substr(month_dash + 1, day_dash - month_dash - 1), month) ||
      !read_number(text.substr(day_dash + 1), day)) {
    return false;
  }
  parts.month = static_cast<unsigned>(month);
  parts.day = static_cast<unsigned>(day);
  return true;
}

bool read_time(std::string_view text, DateParts& parts) {
  // A time has no other plus or minus, so the first one starts the zone. It must be exactly six
  // characters long, like "+05:30", which gives 5 * 3600 + 30 * 60 = 19800 seconds; "-05:30" gives
  // -19800. The zone is cut off before the clock time is read, or it would be taken for part of
  // the fraction.
  const size_t zone = text.find_first_of("+-");
  if (zone != std::string_view::npos) {
    std::int64_t hours = 0, minutes = 0;
    if (text.size() != zone + 6 || !read_number(text.substr(zone + 1, 2), hours) ||
        !read_number(text.substr(zone + 4, 2), minutes)) {
      return false;
    }
    parts.offset_seconds = static_cast<int>((text[zone] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60));
    text = text.substr(0, zone);
  }
  std::int64_t hours = 0, minutes = 0, seconds = 0, fraction = 0;
  if (text.size() < 8 || !read_number(text.substr(0, 2), hours) || !read_number(text.substr(3, 2), minutes) ||
      !read_number(text.substr(6, 2), seconds)) {
    return false;
  }
  if (text.size() > 9) {
    // Filled up or cut to nine digits, so the number is in nanoseconds: ".5" becomes 500000000,
    // not 5.
    std::string digits(text.substr(9));
    digits.resize(9, '0');
    if (!read_number(digits, fraction)) return false;
  }
  parts.nanos_of_day = ((hours * 60 + minutes) * 60 + seconds) * kNanosPerSecond + fraction;
  return true;
}

// The month must be from 1 to 12, as it indexes kMonths. The parts are written as they stand: the
// offset is only printed, never added to the time.
void append_specifier(std::string& out, char specifier, const DateParts& parts) {
  const date::year_month_day ymd{date::year(static_cast<int>(parts.year)), date::month(parts.month),
                                 date::day(parts.day)};
  const std::int64_t seconds = parts.nanos_of_day / kNanosPerSecond;
  const int hour = static_cast<int>(seconds / 3600);
  // c_encoding counts from Sunday as 0, which is the order of kWeekdays.
  const unsigned weekday = date::weekday(date::sys_days(ymd)).c_encoding();
  const int offset = parts.offset_seconds.value_or(0);
  switch (specifier) {
    case 'a': out += std::string_view(kWeekdays[weekday]).substr(0, 3); return;
    case 'A': out += kWeekdays[weekday]; return;
    case 'b':
    case 'h': out += std::string_view(kMonths[parts.month - 1]).substr(0, 3); return;
    case 'B': out += kMonths[parts.month - 1]; return;
    case 'C': out += fmt::format("{:02}", parts.year / 100); return;
    case 'd': out += fmt::format("{:02}", parts.day); return;
    case 'e': out += fmt::format("{:2}", parts.day); return;
    case 'F': out += fmt::format("{:04}-{:02}-{:02}", parts.year, parts.month, parts.day); return;
    case 'D': out += fmt::format("{:02}/{:02}/{:02}", parts.month, parts.day, parts.year % 100); return;
    case 'H': out += fmt::format("{:02}", hour); return;
    // Both 0 and 12 are written as 12, and 13 as 01.
    case 'I': out += fmt::format("{:02}", hour % 12 == 0 ? 12 : hour % 12); return;
    case 'j': {
      // The days since January 1, plus one: 2024-03-01 is 60 days after it and gives 061.
      const auto yday = date::sys_days(ymd) - date::sys_days(date::year(static_cast<int>(parts.year)) / 1 / 1);
      out += fmt::format("{:03}", yday.count() + 1);
      return;
    }
    case 'm': out += fmt::format("{:02}", parts.month); return;
    case 'M': out += fmt::format("{:02}", seconds / 60 % 60); return;
    case 'p': out += hour < 12 ? "AM" : "PM"; return;
    case 'S': out += fmt::format("{:02}", seconds % 60); return;
    case 'T': out += fmt::format("{:02}:{:02}:{:02}", hour, seconds / 60 % 60, seconds % 60); return;
    case 'R': out += fmt::format("{:02}:{:02}", hour, seconds / 60 % 60); return;
    // The remainder of a negative year is negative in C++; adding 100 brings it back into range,
    // so -44 gives 56.
    case 'y': out += fmt::format("{:02}", (parts.year % 100 + 100) % 100); return;
    case 'Y': out += fmt::format("{:04}", parts.year); return;
    case 'u': out += fmt::format("{}", weekday == 0 ? 7 : weekday); return;
    case 'w': out += fmt::format("{}", weekday); return;
    // The sign is written by itself and the rest computed from the absolute value: -19800 gives
    // -0530. Without a zone in the text this writes +0000.
    case 'z': out += fmt::format("{}{:02}{:02}", offset < 0 ? '-' : '+', std::abs(offset) / 3600, std::abs(offset) % 3600 / 60); return;
    case 'f': out += fmt::format("{:09}", parts.nanos_of_day % kNanosPerSecond); return;
    case 'n': out += '\n'; return;
    case 't': out += '\t'; return;
    case '%': out += '%'; return;
  }
}

}  // namespace

bool is_valid_date_pattern(std::string_view pattern) {
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%') continue;
    // Steps onto the specifier, so the second % of "%%" isn't read as the start of another one. A
    // lone % at the end is refused.
    if (++i == pattern.size()) return false;
    if (pattern[i] == ':' && i + 1 < pattern.size() && pattern[i + 1] == 'z') {
      ++i;
      continue;
    }
    if (kSpecifiers.find(pattern[i]) == std::string_view::npos) return false;
  }
  return true;
}

std::optional<DateParts> parse_date_parts(std::string_view text) {
  DateParts parts;
  const size_t split = text.find_first_of(" T");
  if (split != std::string_view::npos) {
    if (!read_date(text.substr(0, split), parts) || !read_time(text.substr(split + 1), parts)) return std::nullopt;
    return parts;
  }
  // Without a space or T the text is a date or a time, and a colon at index 2 marks the time. The
  // date then stays 1970-01-01, so %Y in the pattern writes 1970.
  if (text.size() >= 8 && text[2] == ':') {
    if (!read_time(text, parts)) return std::nullopt;
    return parts;
  }
  if (!read_date(text, parts)) return std::nullopt;
  return parts;
}

std::string format_date(std::string_view pattern, const DateParts& parts) {
  std::string out;
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '%' || i + 1 == pattern.size()) {
      out += pattern[i];
      continue;
    }
    ++i;
    // "%:z" is the one specifier of two characters, so it is handled before append_specifier,
    // which takes a single one. It writes +05:30 where %z writes +0530.
    if (pattern[i] == ':' && i + 1 < pattern.size() && pattern[i + 1] == 'z') {
      ++i;
      const int offset = parts.offset_seconds.value_or(0);
      out += fmt::format("{}{:02}:{:02}", offset < 0 ? '-' : '+', std::abs(offset) / 3600, std::abs(offset) % 3600 / 60);
      continue;
    }
    append_specifier(out, pattern[i], parts);
  }
  return out;
}

}  // namespace karvo_plugin_fixed_width
