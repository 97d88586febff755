// The date functions templates call, minus the argument plumbing: building a
// Date from parts, the period constructors (date_range, month_of, quarter_of,
// year_of, week_of) and period(). Callers convert template values first (see
// convert.h); every error here is the message the template shows.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "karvo-base/result.h"
#include "karvo-core/dates/calendar.h"
#include "karvo-core/dates/date.h"
#include "karvo-core/dates/period.h"

namespace karvo_core::dates {

/// Usage messages of date() for calls of the wrong shape.
inline constexpr const char* kDateThreeNumbers = "date(year, month, day) takes three numbers";
inline constexpr const char* kDateUsage = "date() takes a `YYYY-MM-DD` string or (year, month, day)";

/// date(year, month, day); a year that doesn't fit 32 bits gives kDateThreeNumbers.
karvo::Result<Date> date_from_parts(std::int64_t year, std::uint64_t month, std::uint64_t day, const Calendar& cal);
karvo::Result<Period> date_range(PlainDate start, PlainDate end, const Calendar& cal);
karvo::Result<Period> month_of(std::int32_t year, std::uint32_t month, const Calendar& cal);
karvo::Result<Period> quarter_of(std::int32_t year, std::uint32_t quarter, const Calendar& cal);
karvo::Result<Period> year_of(std::int32_t year, const Calendar& cal);
/// Week `week` of `year` by the calendar's numbering.
karvo::Result<Period> week_of(std::int32_t year, std::uint32_t week, const Calendar& cal);
/// period(name, as_of=..., n=...), with `as_of` already converted (the run date by default).
karvo::Result<Period> period(std::string_view name, PlainDate as_of, std::optional<std::int64_t> n,
                             const Calendar& cal);

}  // namespace karvo_core::dates
