// How option messages quote what users wrote: a value between backticks, or as
// a JSON string literal when it holds control characters that would garble a
// line; numbers without exponents; "`a` or `b`" lists. Pure text helpers,
// no state; plugins use them to phrase their own option messages alike.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace karvo_protocol::options {

/// `text`, or "text" with JSON escapes when it holds U+0000-U+001F or U+007F-U+009F.
std::string show(std::string_view text);

/// Whole values as integers (clamped to 64 bits), others as the shortest text
/// that reads back the same, never with an exponent; "inf" and "-inf".
std::string number(double x);

/// "`a` or `b`" for two values, "one of `a`, `b`, `c`" for any other count.
std::string one_of(const std::vector<std::string>& values);

/// True when the text holds "{{" or "{%": the host renders it before the plugin uses it.
bool is_template(std::string_view text);

}  // namespace karvo_protocol::options
