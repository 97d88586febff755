/*
 * Does the date arithmetic behind a run's calendar: week starts and numbers, the first and last
 * instant of a local day, and moves by months or days. Plain dates are day counts, so week rules
 * reduce to subtraction and division by seven. A zone matters just in `start_of`, which asks it to
 * resolve local midnight, and in `end_of`, which is built on `start_of`. Month and day moves are
 * checked against the supported years and give `std::nullopt` outside them.
 */
#include "karvo-core/dates/calendar.h"

#include <fmt/format.h>

#include <cstdlib>
#include <limits>

namespace karvo_core::dates {

namespace {

constexpr int kMinYear = -32767;
constexpr int kMaxYear = 32767;
// Keeps the month index in `add_months` far from 64-bit overflow; the limit itself is already
// refused.
constexpr std::int64_t kMaxMonthMagnitude = std::int64_t{1} << 32;
constexpr std::int64_t kMaxDayMagnitude = std::numeric_limits<std::int32_t>::max();
constexpr std::chrono::minutes kGapStep{15};
// A whole skipped day plus its neighbours' gaps is far less than this.
constexpr int kMaxGapSteps = 4 * 24 * 3;

std::int64_t year_of(PlainDate day) { return static_cast<int>(date::year_month_day{day}.year()); }

}  // namespace

const char* debug_name(WeekStart start) {
  switch (start) {
    case WeekStart::Monday:
      return "Monday";
    case WeekStart::Sunday:
      return "Sunday";
  }
  return "";
}

const char* debug_name(WeekNumbering numbering) {
  switch (numbering) {
    case WeekNumbering::Iso:
      return "Iso";
    case WeekNumbering::Us:
      return "Us";
  }
  return "";
}

PlainDate min_date() { return PlainDate{date::year{kMinYear} / 1 / 1}; }
PlainDate max_date() { return PlainDate{date::year{kMaxYear} / 12 / 31}; }
bool in_range(PlainDate day) { return day >= min_date() && day <= max_date(); }

unsigned weekday_index(PlainDate day) { return date::weekday{day}.iso_encoding() - 1; }

PlainDate Calendar::week_start_of(PlainDate day) const {
  unsigned w = weekday_index(day);
  // Counts the days since Sunday: Sunday (6) gives 0, Monday (0) gives 1 and Saturday (5) gives 6.
  unsigned back = week_start == WeekStart::Monday ? w : (w + 1) % 7;
  return day - date::days{back};
}

WeekNumber iso_week_number(PlainDate day) {
  // The ISO year is the year of the Thursday of the day's Monday-based week.
  PlainDate thursday = day - date::days{weekday_index(day)} + date::days{3};
  auto iso_year = date::year_month_day{thursday}.year();
  PlainDate first_thursday = PlainDate{iso_year / 1 / 1};
  // The added 7 keeps the unsigned subtraction from wrapping when 1 January falls after Thursday.
  // For 2022, a Saturday (5), it gives 5 days, so the first Thursday is 6 January.
  first_thursday += date::days{(3 + 7 - weekday_index(first_thursday)) % 7};
  // For 2023-01-01 the Thursday is 2022-12-29, 357 days after 2022-01-06, so the result is week 52
  // of 2022.
  auto week = (thursday - first_thursday).count() / 7 + 1;
  return {static_cast<int>(iso_year), static_cast<std::uint32_t>(week)};
}

WeekNumber Calendar::week_number(PlainDate day) const {
  if (numbering == WeekNumbering::Iso) return iso_week_number(day);
  auto ymd = date::year_month_day{day};
  // Week 1 is the week holding 1 January, so `first` may lie in the previous year. With Monday
  // weeks, 2023 counts from 2022-12-26, which puts 2 January in week 2.
  PlainDate first = week_start_of(PlainDate{ymd.year() / 1 / 1});
  auto week = (day - first).count() / 7 + 1;
  return {static_cast<int>(ymd.year()), static_cast<std::uint32_t>(week)};
}

ZonedTime Calendar::start_of(PlainDate day) const {
  LocalTime local{date::local_days{day.time_since_epoch()}};
  // At most 288 steps of 15 minutes, or 72 hours, so the loop ends for any zone data.
  for (int step = 0; step < kMaxGapSteps; ++step) {
    auto found = tz.resolve(local);
    if (found.result != LocalResolution::Result::Gap) {
      // Local time minus the offset is the instant in UTC. When midnight occurs twice, the first
      // offset picks the earlier one.
      return {Instant{local.time_since_epoch() - found.first_offset}, tz};
    }
    local += kGapStep;
  }
  // No zone skips this much; read midnight with the offset before the gap rather than loop on.
  LocalTime midnight{date::local_days{day.time_since_epoch()}};
  auto found = tz.resolve(midnight);
  return {Instant{midnight.time_since_epoch() - found.before_offset}, tz};
}

ZonedTime Calendar::end_of(PlainDate day) const {
  // Working back from the next day's start, and not adding 24 hours, gives days of 23 or 25 hours
  // their true end.
  auto next = start_of(day + date::days{1});
  return {next.instant - std::chrono::microseconds{1}, tz};
}

std::string Calendar::debug() const {
  return fmt::format("Calendar {{ tz: {}, week_start: {}, numbering: {} }}", tz.name(), debug_name(week_start),
                     debug_name(numbering));
}

std::optional<PlainDate> add_months(PlainDate day, std::int64_t months) {
  if (months >= kMaxMonthMagnitude || months <= -kMaxMonthMagnitude) return std::nullopt;
  auto ymd = date::year_month_day{day};
  // Months counted from January of year 0: 2024-01 plus 13 is 24301, which is year 2025 and month
  // 2.
  std::int64_t index = year_of(day) * 12 + (static_cast<unsigned>(ymd.month()) - 1) + months;
  // Rounds down for negative indexes too, where plain division would round toward zero. March of
  // year -1 less one month is -11, which gives year -1 and month 2.
  std::int64_t year = index >= 0 ? index / 12 : -((-index + 11) / 12);
  auto month = static_cast<unsigned>(index - year * 12 + 1);
  if (year < kMinYear || year > kMaxYear) return std::nullopt;
  auto target = date::year{static_cast<int>(year)} / date::month{month};
  auto last = (target / date::last).day();
  // 31 January plus one month becomes 29 February in 2024 and 28 February in 2023.
  auto dom = std::min(ymd.day(), last);
  PlainDate out{target / dom};
  if (!in_range(out)) return std::nullopt;
  return out;
}

std::optional<PlainDate> add_days(PlainDate day, std::int64_t days) {
  if (days > kMaxDayMagnitude || days < -kMaxDayMagnitude) return std::nullopt;
  PlainDate out = day + date::days{days};
  if (!in_range(out)) return std::nullopt;
  return out;
}

PlainDate year_start(PlainDate day) { return PlainDate{date::year_month_day{day}.year() / 1 / 1}; }

PlainDate month_start(PlainDate day) {
  auto ymd = date::year_month_day{day};
  return PlainDate{ymd.year() / ymd.month() / 1};
}

PlainDate quarter_start(PlainDate day) {
  auto ymd = date::year_month_day{day};
  unsigned m = static_cast<unsigned>(ymd.month());
  // August (8) gives 3 * (7 / 3) + 1 = 7, so its quarter starts in July.
  return PlainDate{ymd.year() / date::month{3 * ((m - 1) / 3) + 1} / 1};
}

std::optional<PlainDate> make_plain_date(std::int64_t year, std::uint64_t month, std::uint64_t day) {
  // The ranges are checked before the casts below, which could otherwise turn a huge number into a
  // valid one.
  if (year < kMinYear || year > kMaxYear || month < 1 || month > 12 || day < 1 || day > 31) return std::nullopt;
  auto ymd = date::year{static_cast<int>(year)} / date::month{static_cast<unsigned>(month)} /
             date::day{static_cast<unsigned>(day)};
  // Refuses days that the month lacks, such as 30 February.
  if (!ymd.ok()) return std::nullopt;
  return PlainDate{ymd};
}

std::string iso_text(PlainDate day) {
  auto ymd = date::year_month_day{day};
  int year = static_cast<int>(ymd.year());
  // The sign is written apart from the padded absolute value, so -1 becomes -0001 with four full
  // digits.
  std::string year_text = year >= 0 && year <= 9999 ? fmt::format("{:04}", year)
                                                    : fmt::format("{}{:04}", year < 0 ? '-' : '+', std::abs(year));
  return fmt::format("{}-{:02}-{:02}", year_text, static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
}

}  // namespace karvo_core::dates
