// The POSIX TZ rule that ends every zone file ("AEST-10AEDT,M10.1.0,M4.1.0/3"):
// it decides offsets after the file's last explicit transition. Internal to
// karvo_core::dates; a rule it can't read gives std::nullopt, never a guess.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include <date/date.h>

#include "karvo-core/dates/time_zone.h"

namespace karvo_core::dates {

/// One end of daylight saving time within a year.
struct PosixTransition {
  enum class Form { Julian1, Julian0, MonthWeekDay };  // "Jn", "n", "Mm.w.d"
  Form form = Form::MonthWeekDay;
  int day = 0;  // Jn: 1–365 without 29 February; n: 0–365
  unsigned month = 0, week = 0, weekday = 0;
  std::chrono::seconds time{7200};  // local time of day, may be negative or past 24h

  /// The local date-time of this transition in `year`.
  date::local_seconds local_in(int year) const;
};

class PosixRule {
 public:
  ZoneInfo info(date::sys_seconds instant) const;
  LocalResolution resolve(date::local_seconds local) const;

 private:
  friend std::optional<PosixRule> parse_posix_rule(std::string_view text);
  bool is_dst_at(date::sys_seconds instant) const;

  std::string std_abbrev_, dst_abbrev_;
  std::chrono::seconds std_offset_{}, dst_offset_{};  // east of UTC
  bool has_dst_ = false;
  PosixTransition start_, end_;
};

std::optional<PosixRule> parse_posix_rule(std::string_view text);

}  // namespace karvo_core::dates
