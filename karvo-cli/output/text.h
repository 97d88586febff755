// Pure text shaping for console and log output: verb-and-message lines,
// terminal styles, durations and UTC time stamps. Nothing here writes or
// locks; with colour off no escape sequence is ever produced.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "karvo-cli/output/levels.h"

namespace karvo::output {

/// Width of the right-aligned verb column; messages start two blanks after it.
inline constexpr std::size_t kVerbWidth = 10;

/// `piece` in bold and the tone's foreground colour, or unchanged without colour.
std::string bold_tone(std::string_view piece, Tone tone, bool color);
std::string bold(std::string_view piece, bool color);
std::string dim(std::string_view piece, bool color);

/// The verb right-aligned in 10 columns (never cut), two blanks, the message;
/// later message lines are indented under the first.
std::string text_line(Tone tone, std::string_view verb, std::string_view message, bool color);

/// "3.20s" below a minute, "2m 05s" from a minute on.
std::string short_duration(std::chrono::nanoseconds elapsed);

/// The short duration right-aligned in brackets: "[ 3.20s]".
std::string timing(std::chrono::nanoseconds elapsed);

/// RFC 3339 in UTC with milliseconds: "2024-05-01T10:20:30.123Z".
std::string utc_timestamp(std::chrono::system_clock::time_point when);

/// The text without trailing white space (Unicode White_Space).
std::string_view trim_end(std::string_view text);

}  // namespace karvo::output
