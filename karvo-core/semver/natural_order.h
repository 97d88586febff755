// Natural order of pre-release identifiers: an identifier splits into runs of
// digits and runs of other bytes, and digit runs compare as numbers, so that
// `rc10` follows `rc9`. Pure text work; nothing here parses versions.
#pragma once

#include <compare>
#include <string_view>
#include <vector>

namespace karvo_core::semver::natural_order {

/// The identifier's maximal runs of ASCII digits and of other bytes, in
/// order; views into `identifier`, none for an empty text.
std::vector<std::string_view> runs(std::string_view identifier);

/// Two identifiers run by run: digit runs as numbers of any length (leading
/// zeros ignored), a digit run before a non-digit run, non-digit runs byte by
/// byte; then the identifier with more runs is greater. `rc007` and `rc7`
/// compare equal here.
std::strong_ordering compare_identifiers(std::string_view a, std::string_view b);

}  // namespace karvo_core::semver::natural_order
