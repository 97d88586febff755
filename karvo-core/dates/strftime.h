// Writing dates and date-times through strftime-style patterns: %Y %m %d %H %M
// %S, %.f (fraction only when non-zero), %.6f, %6f, %z %:z %::z, %Z, week and
// weekday numbers, names, composites such as %F and %+, and the %- %_ %0
// padding flags on numbers. A pattern fails as a whole: an unknown specifier,
// a flag on a non-number, or a field the value lacks (an hour of a plain date).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "karvo-base/result.h"
#include "karvo-core/dates/calendar.h"

namespace karvo_core::dates {

/// What a pattern may draw on: a plain date has only `date`.
struct FormatFields {
  std::optional<PlainDate> date;
  std::optional<std::chrono::microseconds> time_of_day;
  std::optional<ZoneInfo> zone;
};

FormatFields fields_of(PlainDate day);
FormatFields fields_of(const ZonedTime& t);

/// The written text, or "invalid date format string".
karvo::Result<std::string> strftime(std::string_view pattern, const FormatFields& fields);

/// The run date written through a pattern; a bad pattern gives "invalid date format `{}`" naming it.
karvo::Result<std::string> format_run_date(PlainDate day, std::string_view pattern);

}  // namespace karvo_core::dates
