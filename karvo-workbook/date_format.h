// Dates in workbooks: numbers are serial day counts shown as dates by their
// number format. Both date systems (1900 with its phantom leap day, 1904).
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace karvo_workbook {

/// The date and time of a workbook serial day number (fractions of a second dropped).
std::optional<std::chrono::sys_seconds> serial_to_time(double serial, bool date1904);

/// Whether a number format code shows dates or times (not elapsed durations).
bool is_date_format(std::string_view code);

}  // namespace karvo_workbook
