// Row counts as the run shows them in steps and summary lines.
#pragma once

#include <cstdint>
#include <string>

namespace karvo_core::run {

/// 1234567 gives "1,234,567".
std::string thousands(std::uint64_t n);

}  // namespace karvo_core::run
