// The value sets the Printer is built from and the colours of printed verbs.
// Verbosity is ordered (quiet < info < debug) and compared with <; the
// command line parses the first three from their option words.
#pragma once

#include <cstdint>

namespace karvo::output {

enum class Verbosity : std::uint8_t { Quiet, Info, Debug };

enum class LogFormat : std::uint8_t { Text, Json };

enum class ColorChoice : std::uint8_t { Auto, Always, Never };

/// Each is shown as bold text in that foreground colour.
enum class Tone : std::uint8_t { Green, Red, Yellow, Cyan, Blue };

}  // namespace karvo::output
