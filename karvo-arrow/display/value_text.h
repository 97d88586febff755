// Cells as text, the way users see Arrow values in templates, spreadsheets
// and delimited files: dates as 2024-01-31, times with the fewest fraction
// digits that hold them, decimals in plain notation, floats in the shortest
// form that reads back. Null cells are the caller's to show; they give "".
#pragma once

#include <cstdint>
#include <string>

#include "karvo-arrow/array.h"
#include "karvo-base/result.h"

namespace karvo_arrow::display {

struct Options {
  /// Between date and time of a Timestamp: 'T' (ISO 8601, the default) or ' '.
  char timestamp_separator = 'T';
};

/// The date text of the day a column's last timestamp fell on: cells of a
/// column mostly share their day. Keep one per column; one shared by two
/// columns misses on every cell when their days differ.
struct DayCache {
  int64_t days = INT64_MIN;
  std::string date;
};

/// The text of one non-null cell. Fails for a date or time outside the
/// representable calendar and for a timestamp whose zone is unknown.
karvo::Result<std::string> value_text(const Array& array, int64_t row, const Options& options = {});
/// As value_text, appended to `out` without allocating per cell; on failure
/// `out` may hold part of the cell and is the caller's to drop.
karvo::Result<void> append_value_text(std::string& out, const Array& array, int64_t row, const Options& options = {});
/// As above, reusing the column's `day` for a Timestamp cell.
karvo::Result<void> append_value_text(std::string& out, const Array& array, int64_t row, const Options& options,
                                      DayCache& day);

/// Shortest text that reads back as `value`: plain with at least one digit
/// after the point when it is 0 or its magnitude lies in [plain_from,
/// plain_below), else scientific (1e16, 1.5e-7); NaN, inf, -inf, -0.0.
std::string float_text(double value, double plain_from = 1e-5, double plain_below = 1e16);
/// As float_text for a 32-bit float, plain in [1e-6, 1e13).
std::string float32_text(float value);
/// A half float widened to 32 bits, plain and without a point when whole (1, 0.5).
std::string float16_text(uint16_t bits);

/// "%Y-%m-%d" of days since 1970-01-01; years outside 0..9999 carry a sign.
karvo::Result<std::string> date_text(int64_t days);
/// "HH:MM:SS" plus ".fff", ".ffffff" or ".fffffffff" when the fraction isn't zero.
karvo::Result<std::string> time_text(int64_t nanoseconds_of_day);

}  // namespace karvo_arrow::display
