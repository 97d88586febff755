// 128-bit integers for Decimal128 values, and the plain decimal text of a
// Decimal128 or Decimal256 value of any scale. Decimal256 arithmetic is not
// offered: such values are read, copied and displayed only.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace karvo_arrow {

__extension__ typedef __int128 Int128;

inline Int128 load_int128(const uint8_t* bytes) {
  Int128 value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

/// The unscaled integer in `width_bytes` little-endian two's-complement bytes,
/// written with a point `scale` digits from the right: 12345 at scale 2 is
/// "123.45", -5 at scale 2 is "-0.05", a negative scale appends zeros.
std::string decimal_text(const uint8_t* bytes, int width_bytes, int32_t scale);

/// The decimal text of a 128-bit integer.
std::string int128_text(Int128 value);

}  // namespace karvo_arrow
