// The date functions and filters of the template environment: period, date,
// datetime, the filters as_date and as_datetime, date_range, month_of,
// quarter_of, year_of and week_of. Each keeps its own copy of the calendar (and
// period() of the run date); every Date, DateTime and Period they make carries it.
#pragma once

#include "karvo-core/dates/calendar.h"
#include "karvo-jinja/environment.h"

namespace karvo_core::dates {

/// Adds the ten names to `environment`, in the order listed above.
void register_functions(karvo_jinja::Environment& environment, const Calendar& cal,
                        PlainDate run_date);

}  // namespace karvo_core::dates
