// Cell values of a workbook: record batches reduced to a few Arrow types
// (normalize), then one cell at a time to what an XLSX cell holds (Excel).
// Values Excel can't hold exactly become text with every digit, and the
// plugin's LossyCounts remembers per column how many did, for the warnings.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "karvo-arrow/record_batch.h"
#include "karvo-base/result.h"

namespace karvo_plugin_xlsx::cells {

/// A cell ready for the sheet; dates and times are serials of the 1900 system.
struct Excel {
  enum class Kind { Number, Date, DateTime, Time, Bool, Text };
  Kind kind = Kind::Number;
  double number = 0;  // Number, Date, DateTime, Time
  bool boolean = false;
  std::string text;

  bool is_numeric() const { return kind != Kind::Bool && kind != Kind::Text; }
  friend bool operator==(const Excel&, const Excel&) = default;
};

/// Why a value went in as text; the order is the order of the warnings.
enum class Lossy { Digits, Range, Dates };

/// Counts of values written as text, by column name (byte order) and kind,
/// and the columns whose explicit format those values didn't get. Columns of
/// the same name in different result sets share their counts.
class LossyCounts {
 public:
  void lossy(std::string_view column, Lossy kind);
  void unformatted(std::string_view column);
  /// One warning per counted (column, kind), in order; empties both collections.
  std::vector<std::string> take_warnings();
  void clear();

 private:
  std::map<std::pair<std::string, Lossy>, std::uint64_t> counts_;
  std::set<std::string, std::less<>> unformatted_;
};

/// Integers to Int64/UInt64, floats to Float64, timestamps to microseconds
/// without a zone (zoned values show as UTC), dates to Date32, times to
/// Time64 microseconds, LargeUtf8 to Utf8; every field nullable, no metadata.
karvo::Result<karvo_arrow::RecordBatch> normalize(const karvo_arrow::RecordBatch& batch);

/// The cell of a normalized column; none for a null.
std::optional<Excel> excel_value(const karvo_arrow::Array& array, int64_t row, std::string_view column,
                                 LossyCounts& counts);

/// The display text of a non-null cell; empty when the type has none.
std::string text(const karvo_arrow::Array& array, int64_t row);

/// Digits of a number's text before any exponent, without leading and trailing zeros.
std::size_t significant_digits(std::string_view text);

inline constexpr int kMaxDigits = 15;
inline constexpr double kMaxNumber = 9.99999999999999e307;

}  // namespace karvo_plugin_xlsx::cells
