// Decimal texts of doubles for lookup values: the shortest digits that read
// back as the same number, in the notations lookups write. Callers pass
// finite values only.
#pragma once

#include <string>

namespace karvo_core::lookups {

/// Positional from 1e-4 up to 1e16 (and zero), always with a point ("3.0",
/// "-0.0"); outside that range exponent form without plus sign ("1e20", "1.5e-7").
std::string shortest_text(double value);

/// Positional, never an exponent, no ".0" for whole numbers ("3", "2.5", "1000000000000000000000").
std::string positional_text(double value);

}  // namespace karvo_core::lookups
