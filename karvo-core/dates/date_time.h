// DateTime: an instant shown in an IANA zone, carrying a Calendar whose zone
// may differ. One method per attribute and method that templates read. Calendar
// arithmetic (years to days) works on the local wall clock; hours and smaller
// are exact durations, so crossing a daylight-saving change shifts the clock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "karvo-base/result.h"
#include "karvo-core/dates/calendar.h"
#include "karvo-core/dates/date.h"

namespace karvo_core::dates {

/// Offsets for DateTime::add beyond those of a date; all default to zero.
struct TimeOffset {
  std::int64_t hours = 0;
  std::int64_t minutes = 0;
  std::int64_t seconds = 0;
};

class DateTime {
 public:
  DateTime(ZonedTime t, Calendar cal) : t_(std::move(t)), cal_(std::move(cal)) {}

  const ZonedTime& t() const { return t_; }
  const Calendar& cal() const { return cal_; }

  std::int32_t year() const;
  std::uint32_t month() const;
  std::uint32_t day() const;
  std::uint32_t hour() const;
  std::uint32_t minute() const;
  std::uint32_t second() const;
  Date date() const;
  /// "%H:%M:%S", plus ".%6f" when the fraction isn't zero.
  std::string time() const;
  /// "%Y-%m-%dT%H:%M:%S%:z", with ".%6f" before the offset when the fraction isn't zero.
  std::string iso() const;
  /// +HH:MM, or +HH:MM:SS for an offset with seconds.
  std::string offset() const;
  const std::string& timezone() const { return t_.zone.name(); }
  DateTime utc() const;
  std::int64_t unix() const;
  std::int64_t unix_ms() const;

  /// The same instant in the zone of that IANA name.
  karvo::Result<DateTime> tz(std::string_view name) const;
  karvo::Result<std::string> format(std::string_view pattern) const;
  karvo::Result<DateTime> add(const DateOffset& dates, const TimeOffset& times) const;

  /// The local time "%Y-%m-%d %H:%M:%S", plus ".%6f" when the fraction isn't zero.
  std::string text() const;
  std::string debug() const;

  friend bool operator==(const DateTime& a, const DateTime& b) {
    return a.t_.instant == b.t_.instant && a.t_.zone == b.t_.zone;
  }

 private:
  ZonedTime t_;
  Calendar cal_;
};

}  // namespace karvo_core::dates
