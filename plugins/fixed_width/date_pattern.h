// strftime patterns for fixed-width fields: the check of a `date_format` and
// formatting the date, time and zone offset of a rendered value with it. The
// parts come from the display module's text, so zones and calendar limits
// stay decided in one place.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace karvo_plugin_fixed_width {

struct DateParts {
  std::int64_t year = 1970;
  unsigned month = 1;
  unsigned day = 1;
  std::int64_t nanos_of_day = 0;
  std::optional<int> offset_seconds;
};

/// Reads "2024-01-31", "12:34:56.5", "2024-01-31 12:34:56+02:00" or
/// "2024-01-31T00:00:00"; none for any other text.
std::optional<DateParts> parse_date_parts(std::string_view text);

/// Formats with the specifiers is_valid_date_pattern accepts.
std::string format_date(std::string_view pattern, const DateParts& parts);

}  // namespace karvo_plugin_fixed_width
