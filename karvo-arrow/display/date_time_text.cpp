// Dates, times and timestamps as text, and the time zones behind a
// timestamp's offset. The calendar is computed here rather than by the date
// library, which is consulted only for zone rules.
#include <date/date.h>
#include <date/tz.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <utility>

#include "karvo-arrow/display/append.h"
#include "karvo-arrow/display/value_text.h"

namespace karvo_arrow::display {
namespace {

// These three constants tie every unit conversion below together: a day is 86,400,000,000,000 ns,
// which fits int64_t with ample room.
constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr int64_t kSecondsPerDay = 86'400;
constexpr int64_t kNanosPerDay = kNanosPerSecond * kSecondsPerDay;
// The calendar the date library can represent.
constexpr int64_t kMinDays = -12'687'428;  // -32767-01-01
constexpr int64_t kMaxDays = 11'248'737;   // 32767-12-31

// `value` with leading zeros to at least `width` digits.
void append_padded(std::string& out, uint64_t value, int width) {
  // The largest uint64_t has 20 digits, and the widths passed in this file go up to 9, so 24
  // characters hold both digits and padding. Digits are written from the end backwards because
  // division yields the last one first.
  char text[24];
  char* end = text + sizeof text;
  char* begin = end;
  do {
    *--begin = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  while (end - begin < width) *--begin = '0';
  out.append(begin, end);
}

// Two digits of 0..99 at `at`.
void put_two(char* at, unsigned value) {
  // A value of 100 or more would push the first character past '9', so callers reduce their values
  // first.
  at[0] = static_cast<char>('0' + value / 10);
  at[1] = static_cast<char>('0' + value % 10);
}

// C++ division truncates toward zero, which would put instants just before the epoch on the wrong
// day. Here -1 / 86400 gives -1 instead of 0.
int64_t floor_div(int64_t value, int64_t divisor) {
  const int64_t quotient = value / divisor;
  return (value % divisor != 0 && ((value < 0) != (divisor < 0))) ? quotient - 1 : quotient;
}

// Each result divides a second evenly, so dividing kNanosPerSecond or kNanosPerDay by it leaves no
// remainder.
int64_t nanos_per(TimeUnit unit) {
  switch (unit) {
    case TimeUnit::Second:
      return kNanosPerSecond;
    case TimeUnit::Millisecond:
      return 1'000'000;
    case TimeUnit::Microsecond:
      return 1'000;
    case TimeUnit::Nanosecond:
      return 1;
  }
  return 1;
}

// Splits a count of `unit`s since the epoch into days and nanoseconds of the day.
std::pair<int64_t, int64_t> split_instant(int64_t value, TimeUnit unit) {
  // The remainder is moved into [0, per_day) to match the floored day count. For -1 in seconds,
  // days is -1 and rest becomes 86399, which is 23:59:59 on 1969-12-31. Multiplying by nanos_per
  // comes last, when rest is less than a day and cannot overflow.
  const int64_t per_day = kNanosPerDay / nanos_per(unit);
  const int64_t days = floor_div(value, per_day);
  int64_t rest = value % per_day;
  if (rest < 0) rest += per_day;
  return {days, rest * nanos_per(unit)};
}

}  // namespace

// The range check comes before any output, so a failing call leaves the buffer untouched.
karvo::Result<void> append_date(std::string& out, int64_t days) {
  if (days < kMinDays || days > kMaxDays) {
    return karvo::fail(fmt::format("date {} days from 1970-01-01 is out of range", days));
  }
  // Civil calendar from a day count, in 400-year eras (exact for the range above).
  const int64_t shifted = days + 719'468;
  // An era is 146,097 days and years are counted from March, which puts the leap day last in its
  // year. The subtraction for negative values turns truncation into a floor, so day_of_era stays
  // in 0..146096. Day 19753 shifts to 739221, giving era 5 and day_of_era 8736.
  const int64_t era = (shifted >= 0 ? shifted : shifted - 146'096) / 146'097;
  const auto day_of_era = static_cast<unsigned>(shifted - era * 146'097);
  // Takes out the leap days before dividing by 365, so the last day of a leap year does not spill
  // into the next. Day 8736 gives year_of_era 23 and day_of_year 336.
  const unsigned year_of_era = (day_of_era - day_of_era / 1460 + day_of_era / 36'524 - day_of_era / 146'096) / 365;
  const unsigned day_of_year = day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  // Months from March repeat a pattern of 153 days per five months. Day_of_year 336 gives index 10
  // and day 31, and index 10 maps to January.
  const unsigned month_index = (5 * day_of_year + 2) / 153;
  const unsigned day = day_of_year - (153 * month_index + 2) / 5 + 1;
  const unsigned month = month_index < 10 ? month_index + 3 : month_index - 9;
  // January and February belong to the next civil year because the computed year starts in March:
  // 23 + 2000 + 1 is 2024, so day 19753 is 2024-01-31.
  const int64_t year = static_cast<int64_t>(year_of_era) + era * 400 + (month <= 2 ? 1 : 0);
  // Outside four digits the sign is explicit: 10000 gives "+10000" and -1 gives "-0001". Year 0
  // takes the plain branch as "0000".
  if (year < 0 || year > 9999) {
    out.push_back(year < 0 ? '-' : '+');
    append_padded(out, static_cast<uint64_t>(year < 0 ? -year : year), 4);
  } else {
    char text[4];
    put_two(text, static_cast<unsigned>(year / 100));
    put_two(text + 2, static_cast<unsigned>(year % 100));
    out.append(text, sizeof text);
  }
  char text[6] = {'-', 0, 0, '-', 0, 0};
  put_two(text + 1, month);
  put_two(text + 4, day);
  out.append(text, sizeof text);
  return {};
}

karvo::Result<void> append_time(std::string& out, int64_t nanos) {
  // The day is half open: 86,400 seconds is already outside, so the hour never exceeds 23.
  if (nanos < 0 || nanos >= kNanosPerDay) return karvo::fail(fmt::format("time of {} ns is outside a day", nanos));
  const auto seconds = static_cast<uint64_t>(nanos / kNanosPerSecond);
  const auto fraction = static_cast<uint64_t>(nanos % kNanosPerSecond);
  char text[8] = {0, 0, ':', 0, 0, ':', 0, 0};
  put_two(text, static_cast<unsigned>(seconds / 3600));
  put_two(text + 3, static_cast<unsigned>(seconds / 60 % 60));
  put_two(text + 6, static_cast<unsigned>(seconds % 60));
  out.append(text, sizeof text);
  if (fraction == 0) return {};
  out.push_back('.');
  // Picks the shortest of 3, 6 or 9 digits that loses nothing. A fraction of 250,000,000 ns gives
  // ".250", 123,000 gives ".000123" and 1 gives ".000000001". The padding keeps the leading zeros
  // that carry the place value.
  if (fraction % 1'000'000 == 0) {
    append_padded(out, fraction / 1'000'000, 3);
  } else if (fraction % 1'000 == 0) {
    append_padded(out, fraction / 1'000, 6);
  } else {
    append_padded(out, fraction, 9);
  }
  return {};
}

namespace {

// The caller has already seen a '+' or '-' at the front, so parsing starts at the second
// character.
karvo::Result<int64_t> fixed_offset(const std::string& zone) {
  int hours = 0, minutes = 0;
  const char* p = zone.data() + 1;
  const char* end = zone.data() + zone.size();
  // Capping the hours at two characters lets "+0530" split into 5 and 30 just as "+05:30" does.
  auto parsed = std::from_chars(p, std::min(p + 2, end), hours);
  p = parsed.ptr;
  if (p < end && *p == ':') ++p;
  // With nothing left after the hours, as in "+05", the minutes stay 0.
  if (p < end) parsed = std::from_chars(p, end, minutes);
  // Requiring the parse to end at the end of the string rejects trailing text and a dangling
  // colon. "+25:00" parses but fails the hour limit.
  if (parsed.ec != std::errc() || parsed.ptr != end || hours > 23 || minutes > 59) {
    return karvo::fail(fmt::format("unknown time zone `{}`", zone));
  }
  return (zone[0] == '-' ? -1 : 1) * (hours * 3600 + minutes * 60);
}

// Columns hold one zone and mostly nearby instants: keeping the last zone and
// the span its offset holds for skips the zone database for most cells.
struct ZoneSpan {
  std::string zone;
  // Null means no lookup has succeeded yet on this thread.
  const date::time_zone* tz = nullptr;
  // UTC seconds; begin is inclusive and end is exclusive.
  int64_t begin = 0;
  int64_t end = 0;
  int64_t offset = 0;
};

// The zone's offset from UTC in seconds at `utc_seconds`.
karvo::Result<int64_t> zone_offset(const std::string& zone, int64_t utc_seconds) {
  if (!zone.empty() && (zone[0] == '+' || zone[0] == '-')) return fixed_offset(zone);
  // One entry per thread, so reading and replacing it needs no lock.
  thread_local ZoneSpan last;
  if (last.tz != nullptr && last.zone == zone && utc_seconds >= last.begin && utc_seconds < last.end) {
    return last.offset;
  }
  try {
    // The same zone outside the kept span, such as across a daylight saving change, reuses the
    // pointer and looks up only the new span.
    const date::time_zone* tz = (last.tz != nullptr && last.zone == zone) ? last.tz : date::locate_zone(zone);
    const auto info = tz->get_info(date::sys_seconds(std::chrono::seconds(utc_seconds)));
    // Replaced only once both lookups have succeeded, so an unknown zone leaves the previous entry
    // usable.
    last = ZoneSpan{zone, tz, info.begin.time_since_epoch().count(), info.end.time_since_epoch().count(),
                    static_cast<int64_t>(info.offset.count())};
    return last.offset;
  } catch (const std::exception&) {
    return karvo::fail(fmt::format("unknown time zone `{}`", zone));
  }
}

// Zero counts as positive, giving "+00:00"; 19800 gives "+05:30".
void append_offset(std::string& out, int64_t seconds) {
  out.push_back(seconds < 0 ? '-' : '+');
  const auto magnitude = static_cast<uint64_t>(std::llabs(seconds));
  append_padded(out, magnitude / 3600, 2);
  out.push_back(':');
  append_padded(out, magnitude % 3600 / 60, 2);
}

}  // namespace

karvo::Result<void> append_timestamp(std::string& out, const Array& array, int64_t row, const Options& options,
                                     DayCache& day) {
  const DataType& type = array.type();
  int64_t value = array.value<int64_t>(row);
  std::optional<int64_t> offset;
  if (type.timezone) {
    // Floored so that a fraction of a second before the epoch falls in second -1 rather than 0.
    const int64_t utc_seconds = floor_div(value, kNanosPerSecond / nanos_per(type.unit));
    auto zone = zone_offset(*type.timezone, utc_seconds);
    if (!zone) return karvo::unexpected(zone.error());
    // The offset is in seconds and must be scaled to the column's unit before it is added: 3600
    // becomes 3,600,000 for milliseconds.
    const int64_t shift = *zone * (kNanosPerSecond / nanos_per(type.unit));
    if (__builtin_add_overflow(value, shift, &value)) return karvo::fail("timestamp out of range");
    offset = *zone;
  }
  const auto [days, nanos] = split_instant(value, type.unit);
  // The key is the local day, after the zone shift, so cells in different zones can share an entry
  // only when their printed date is the same.
  if (days != day.days) {
    // Cleared first so that a failing append_date cannot leave an old day number beside an empty
    // or partial date. No split can produce INT64_MIN as a day count, so the marker never matches
    // a real cell.
    day.days = INT64_MIN;
    day.date.clear();
    auto date = append_date(day.date, days);
    if (!date) return date;
    day.days = days;
  }
  out.append(day.date);
  out.push_back(options.timestamp_separator);
  auto time = append_time(out, nanos);
  if (!time) return time;
  if (offset) append_offset(out, *offset);
  return {};
}

karvo::Result<void> append_date64(std::string& out, int64_t milliseconds) {
  const auto [days, nanos] = split_instant(milliseconds, TimeUnit::Millisecond);
  auto date = append_date(out, days);
  if (!date) return date;
  // The separator is fixed here; Options reaches only timestamps.
  out.push_back('T');
  return append_time(out, nanos);
}

karvo::Result<void> append_time_of(std::string& out, const Array& array, int64_t row) {
  // The value must be read at its stored width: Time32 cells take four bytes, Time64 cells eight.
  const int64_t value = array.type().id == TypeId::Time32 ? array.value<int32_t>(row) : array.value<int64_t>(row);
  const int64_t per_day = kNanosPerDay / nanos_per(array.type().unit);
  // Checked in the column's own unit, so the error quotes the stored value and the multiplication
  // below cannot overflow.
  if (value < 0 || value >= per_day) return karvo::fail(fmt::format("time value {} is outside a day", value));
  return append_time(out, value * nanos_per(array.type().unit));
}

karvo::Result<std::string> date_text(int64_t days) {
  std::string out;
  auto appended = append_date(out, days);
  if (!appended) return karvo::unexpected(appended.error());
  return out;
}

karvo::Result<std::string> time_text(int64_t nanos) {
  std::string out;
  auto appended = append_time(out, nanos);
  if (!appended) return karvo::unexpected(appended.error());
  return out;
}

}  // namespace karvo_arrow::display
