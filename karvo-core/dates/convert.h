// Reading dates and date-times from text, the way templates and the run's
// settings hand them in. Text is trimmed first; a date-time without an offset
// is a wall-clock time in the calendar's zone (a fold gives the earlier
// instant, a gap is an error). Errors name the text as given.
#pragma once

#include <optional>
#include <string_view>

#include "karvo-base/result.h"
#include "karvo-core/dates/calendar.h"

namespace karvo_core::dates {

/// "%Y-%m-%d", then "%Y%m%d", then the first ten bytes as "%Y-%m-%d".
karvo::Result<PlainDate> to_date(std::string_view text);
/// RFC 3339, then date, time and offset forms, then a wall-clock time, then a date alone.
karvo::Result<ZonedTime> to_datetime(std::string_view text, const Calendar& cal);

/// The messages for a value that isn't a date or a date-time, `shown` being its text form.
karvo::Error not_a_date(std::string_view shown);
karvo::Error not_a_datetime(std::string_view shown);

/// The logical run date as the environment gives it ("%Y-%m-%d"); none when it doesn't read.
std::optional<PlainDate> parse_run_date(std::string_view text);
/// The date of `now` on the wall clock of `zone`.
PlainDate today_in(const TimeZone& zone, Instant now);
/// The zone of the name, or UTC when there is no name or it isn't an IANA zone.
TimeZone zone_or_utc(std::optional<std::string_view> name);

}  // namespace karvo_core::dates
