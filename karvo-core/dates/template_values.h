// Dates, date-times and periods as template values: host objects with the
// attributes and methods templates read, and the conversions from any template
// value to a date or date-time. Objects are immutable and carry their Calendar;
// failures are engine errors of the "invalid operation" kind with the message alone.
#pragma once

#include "karvo-core/dates/calendar.h"
#include "karvo-core/dates/date.h"
#include "karvo-core/dates/date_time.h"
#include "karvo-core/dates/period.h"
#include "karvo-jinja/value.h"

namespace karvo_core::dates {

karvo_jinja::Value to_value(const Date& date);
karvo_jinja::Value to_value(const DateTime& date_time);
karvo_jinja::Value to_value(const Period& period);

/// The Date, DateTime or Period a value holds; null for any other value.
const Date* as_date(const karvo_jinja::Value& value);
const DateTime* as_date_time(const karvo_jinja::Value& value);
const Period* as_period(const karvo_jinja::Value& value);

/// A Date's own day, a DateTime's local day, or a text read as a date.
karvo_jinja::Result<PlainDate> to_date(const karvo_jinja::Value& value);
/// A DateTime unchanged, a Date's first instant in `cal`, or a text read as a date-time.
karvo_jinja::Result<ZonedTime> to_datetime(const karvo_jinja::Value& value, const Calendar& cal);

/// An engine error of the "invalid operation" kind whose detail is `message`.
karvo_jinja::Error invalid_operation(std::string message);

}  // namespace karvo_core::dates
