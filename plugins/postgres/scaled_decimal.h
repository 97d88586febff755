// Decimal text to a scaled 128-bit integer: "12.34" at scale 2 is 1234, and
// "5000" at scale -3 is 5. It never rounds: digits the scale can't hold must
// be zeros, or the text is refused. Plain digits only: no exponent, no
// thousands separators; white space around the text is ignored.
#pragma once

#include <cstdint>
#include <string_view>

#include "karvo-base/result.h"

namespace karvo_postgres {

__extension__ typedef __int128 Int128;

/// Fails with "`{text}` isn't a decimal that fits scale {scale}", quoting the text as passed.
karvo::Result<Int128> scaled_decimal(std::string_view text, std::int8_t scale);

}  // namespace karvo_postgres
