/*
 * Turns a little-endian two's-complement integer of 16 or 32 bytes into decimal text. The bytes
 * become a sign and a magnitude in 32-bit limbs, repeated division by ten peels off the digits
 * from the last to the first, and the scale then decides where the point or the extra zeros go.
 */
#include "karvo-arrow/decimal.h"

#include <algorithm>
#include <vector>

namespace karvo_arrow {

namespace {

// Divides the little-endian magnitude in `limbs` by 10 in place; returns the remainder.
uint32_t divide_by_ten(std::vector<uint32_t>& limbs) {
  // The remainder stays below 10, so current is below 10 * 2^32 and each quotient fits its 32-bit
  // limb. Going from the top limb down carries each remainder into the next lower one.
  uint64_t remainder = 0;
  for (size_t i = limbs.size(); i-- > 0;) {
    const uint64_t current = (remainder << 32) | limbs[i];
    limbs[i] = static_cast<uint32_t>(current / 10);
    remainder = current % 10;
  }
  return static_cast<uint32_t>(remainder);
}

bool is_zero(const std::vector<uint32_t>& limbs) {
  return std::all_of(limbs.begin(), limbs.end(), [](uint32_t limb) { return limb == 0; });
}

// Digits of the magnitude and the sign of a two's-complement integer.
std::string digits_of(const uint8_t* bytes, int width_bytes, bool& negative) {
  negative = (bytes[width_bytes - 1] & 0x80) != 0;
  std::vector<uint32_t> limbs(static_cast<size_t>(width_bytes / 4));
  std::memcpy(limbs.data(), bytes, static_cast<size_t>(width_bytes));
  // Negating inverts every limb and adds one, with the carry rippling upwards. The lowest value,
  // such as -2^127, works too because its magnitude fits the unsigned limbs.
  if (negative) {
    uint64_t carry = 1;
    for (auto& limb : limbs) {
      const uint64_t sum = static_cast<uint64_t>(~limb) + carry;
      limb = static_cast<uint32_t>(sum);
      carry = sum >> 32;
    }
  }
  std::string digits;
  // The body runs before the test, so zero still yields the digit "0".
  do {
    digits.push_back(static_cast<char>('0' + divide_by_ten(limbs)));
  } while (!is_zero(limbs));
  std::reverse(digits.begin(), digits.end());
  return digits;
}

}  // namespace

std::string decimal_text(const uint8_t* bytes, int width_bytes, int32_t scale) {
  bool negative = false;
  std::string digits = digits_of(bytes, width_bytes, negative);
  if (scale < 0) {
    // Zero stays "0" instead of growing into "000".
    if (digits != "0") digits.append(static_cast<size_t>(-static_cast<int64_t>(scale)), '0');
  } else if (scale > 0) {
    const size_t places = static_cast<size_t>(scale);
    // Pads until one digit is left before the point: "5" at scale 2 becomes "005", then "0.05".
    if (digits.size() <= places) digits.insert(0, places - digits.size() + 1, '0');
    digits.insert(digits.size() - places, 1, '.');
  }
  return negative ? "-" + digits : digits;
}

std::string int128_text(Int128 value) {
  uint8_t bytes[16];
  std::memcpy(bytes, &value, sizeof bytes);
  return decimal_text(bytes, 16, 0);
}

}  // namespace karvo_arrow
