// Field texts of a fixed-width record: numbers read from their rendered text,
// rounded, signed and padded by their layout and never cut; text padded and
// cut only when allowed. Errors are complete texts naming the row and column.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "karvo-base/result.h"
#include "plugins/fixed_width/layout.h"

namespace karvo_plugin_fixed_width {

struct Decimal {
  std::string integer_digits;
  std::string fraction_digits;
  bool negative = false;
};

/// Reads 12.5, -0.001, +7, 1.5e3; none for anything that isn't a number.
std::optional<Decimal> parse_decimal(std::string_view text);

enum class LineBreaks { Error, Replace };

struct FieldPlace {
  std::uint64_t row;
  std::string_view column;
};

/// Appends the number field of width `width` to `record`.
karvo::Result<void> append_number_field(std::string& record, std::string_view text, const Layout& layout,
                                        std::uint64_t width, FieldPlace place);
/// Appends the text field of width `width` to `record`.
karvo::Result<void> append_text_field(std::string& record, std::string_view text, const Layout& layout,
                                      std::uint64_t width, bool truncate, LineBreaks line_breaks, FieldPlace place);

}  // namespace karvo_plugin_fixed_width
