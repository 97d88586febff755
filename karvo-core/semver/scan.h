// Lexing shared by the version and requirement parsers of this folder (not
// for use elsewhere): numbers, dot-separated identifiers and the texts that
// name where a parse stopped. Every function takes the unread rest of the
// input and returns what it read plus the new rest.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "karvo-base/result.h"

namespace karvo_core::semver::scan {

/// The part of a version a parse error is about.
enum class Position : std::uint8_t { Major, Minor, Patch, Pre, Build };

/// "major version number", "pre-release", ...
std::string_view position_text(Position position);

/// The first character of `text` (a whole UTF-8 sequence) in backticks;
/// control characters and stray bytes are shown escaped.
std::string quoted_first(std::string_view text);

struct Number {
  std::uint64_t value = 0;
  std::string_view rest;
};

/// A decimal number without leading zeros that fits 64 bits.
karvo::Result<Number> number(std::string_view text, Position position);

struct Identifiers {
  std::string_view text;  // empty when `text` doesn't start with an identifier character
  std::string_view rest;
};

/// Dot-separated identifiers of ASCII letters, digits and `-`, none empty.
/// In a pre-release an all-digit identifier has no leading zero.
karvo::Result<Identifiers> identifiers(std::string_view text, Position position);

/// The identifiers after the `-` or `+` that starts `text`; at least one is required.
karvo::Result<Identifiers> marked_identifiers(std::string_view text, Position position);

}  // namespace karvo_core::semver::scan
