// Texts as cells hold them. XML can't carry most control characters, so a
// cell writes them as "_xHHHH_", and a text that already looks like such an
// escape gets its underscore escaped ("_x005F_"), so every text reads back
// as written. Typing decides what a text entered into a cell becomes.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace karvo_workbook {

/// The text with control characters and escape look-alikes escaped.
std::string escape_cell_text(std::string_view text);

/// What a typed text becomes: nothing (empty), a boolean, an error value
/// ("#N/A" in its canonical spelling), a finite number, or the text itself.
struct ErrorValue {
  std::string code;
  friend bool operator==(const ErrorValue&, const ErrorValue&) = default;
};
using Typed = std::variant<std::monostate, bool, ErrorValue, double, std::string>;

/// "TRUE"/"FALSE" and error codes in any letter case; a number only when it
/// is a finite decimal (sign, digits with an optional point, exponent).
Typed type_text(std::string_view text);

}  // namespace karvo_workbook
