// Date: a plain calendar date that knows its Calendar, with one method per
// attribute and method that templates read. Attributes that would leave the
// supported range return none (undefined in a template); methods that fail
// return the message to show. Every Date or Period handed out keeps the calendar.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "karvo-base/result.h"
#include "karvo-core/dates/calendar.h"
#include "karvo-core/dates/period.h"

namespace karvo_core::dates {

class DateTime;

/// Offsets for Date::add and DateTime::add; all default to zero.
struct DateOffset {
  std::int64_t years = 0;
  std::int64_t months = 0;
  std::int64_t weeks = 0;
  std::int64_t days = 0;
};

class Date {
 public:
  Date(PlainDate d, Calendar cal) : d_(d), cal_(std::move(cal)) {}

  PlainDate d() const { return d_; }
  const Calendar& cal() const { return cal_; }

  std::int32_t year() const;
  std::uint32_t month() const;
  std::uint32_t day() const;
  std::uint32_t quarter() const;
  std::uint32_t week() const;
  std::int32_t week_year() const;
  /// Monday 1 … Sunday 7, whatever the week start.
  std::uint32_t weekday() const;
  std::uint32_t day_of_year() const;
  std::uint32_t days_in_month() const;

  std::optional<Date> prev_day() const;
  std::optional<Date> next_day() const;
  std::optional<Date> week_start() const;
  std::optional<Date> week_end() const;
  Date month_start() const;
  Date month_end() const;
  Date quarter_start() const;
  Date quarter_end() const;
  Date year_start() const;
  Date year_end() const;

  std::optional<Period> this_week() const;
  std::optional<Period> prev_week() const;
  std::optional<Period> next_week() const;
  std::optional<Period> this_month() const;
  std::optional<Period> prev_month() const;
  std::optional<Period> next_month() const;
  std::optional<Period> this_quarter() const;
  std::optional<Period> prev_quarter() const;
  std::optional<Period> next_quarter() const;
  std::optional<Period> this_year() const;
  std::optional<Period> prev_year() const;
  std::optional<Period> next_year() const;

  DateTime start() const;
  DateTime end() const;
  Date date() const { return *this; }
  std::int64_t unix() const;
  std::int64_t unix_ms() const;
  std::string iso() const;
  std::string yyyymmdd() const;
  std::string ddmmyyyy() const;
  std::string yyyy() const;
  std::string mm() const;
  std::string dd() const;

  /// Months first (day clamped to the month's end), then days; "date out of range" past the edges.
  karvo::Result<Date> add(const DateOffset& offset) const;
  /// Date fields only; "invalid date format string" otherwise.
  karvo::Result<std::string> format(std::string_view pattern) const;
  Period as_period() const;

  /// The Period of `kind` from `first` with this date's calendar, as the period attributes give it.
  static std::optional<Period> period(const Calendar& cal, Kind kind, std::optional<PlainDate> first);

  /// "%Y-%m-%d".
  std::string text() const;
  std::string debug() const;

  friend bool operator==(const Date& a, const Date& b) { return a.d_ == b.d_; }

 private:
  PlainDate d_;
  Calendar cal_;
};

}  // namespace karvo_core::dates
