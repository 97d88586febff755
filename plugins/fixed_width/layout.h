// Fixed-width record layouts: picture clauses, the check of each `columns`
// entry, resolved `Column`s and their `Layout` against a result-set column's
// Arrow type. Widths and repeat counts are counted, never expanded, and capped
// at kMaxWidth characters so a huge picture can't exhaust memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-arrow/data_type.h"
#include "karvo-base/result.h"
#include "karvo-protocol/msg/json_read.h"

namespace karvo_plugin_fixed_width {

using karvo_protocol::msg::Json;

/// The widest field, and the widest picture, accepted.
inline constexpr std::uint64_t kMaxWidth = 65535;

enum class Kind { Text, Number };
enum class DecimalPoint { Point, Comma, Implied };
enum class SignMode { Leading, Always, Trailing, Overpunch, None };
enum class Align { Left, Right };

struct Picture {
  std::uint64_t width = 0;
  Kind kind = Kind::Text;
  std::uint64_t decimals = 0;
  DecimalPoint decimal_point = DecimalPoint::Implied;
  SignMode sign = SignMode::None;
};

/// Parses X(20), 9(7)V99, S9(5)V99, 9(5).99; the error is a complete text.
karvo::Result<Picture> picture(std::string_view clause);

/// The errors of the `position`-th (1-based) entry of `columns`, in check order.
std::vector<std::string> column_errors(std::size_t position, const Json& entry);

/// The first character (UTF-8) of the key's value when it is a non-empty string.
std::optional<std::string> one_char(const Json& entry, std::string_view key);

struct NumberFormat {
  std::optional<std::uint64_t> decimals;
  DecimalPoint decimal_point = DecimalPoint::Point;
  SignMode sign = SignMode::Leading;
};

struct Layout {
  Kind kind = Kind::Text;
  NumberFormat number;
  std::string pad;
  Align align = Align::Left;
};

struct Column {
  std::string name;
  std::string header;
  std::uint64_t width = 0;
  Kind kind = Kind::Text;
  NumberFormat number;
  std::optional<std::string> pad;
  std::optional<std::string> null_fill;
  std::optional<Align> align;
  bool truncate = false;
  std::optional<std::string> date_pattern;
  bool nine_picture = false;
  bool type_text = false;

  karvo::Result<Layout> layout(const karvo_arrow::DataType& type) const;
};

/// The `columns` list as Columns; the first invalid entry's first error.
karvo::Result<std::vector<Column>> columns(const Json& list);

/// Whether a strftime pattern uses only specifiers the date formatter knows.
bool is_valid_date_pattern(std::string_view pattern);

}  // namespace karvo_plugin_fixed_width
