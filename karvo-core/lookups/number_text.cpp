// std::to_chars without a precision gives the shortest round-trip digits in
// the notation asked for; only the exponent's spelling is ours to fix.
#include "karvo-core/lookups/number_text.h"

#include <array>
#include <charconv>
#include <cmath>

namespace karvo_core::lookups {
namespace {

constexpr double kLowestPositional = 1e-4;
constexpr double kFirstExponent = 1e16;
// Enough for any double in fixed notation (about 330 digits) and its sign.
constexpr std::size_t kBufferBytes = 400;

std::string to_chars_text(double value, std::chars_format format) {
  std::array<char, kBufferBytes> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, format);
  (void)ec;  // the buffer always fits
  return std::string(buffer.data(), end);
}

}  // namespace

std::string positional_text(double value) { return to_chars_text(value, std::chars_format::fixed); }

std::string shortest_text(double value) {
  const double magnitude = std::fabs(value);
  if (magnitude == 0 || (magnitude >= kLowestPositional && magnitude < kFirstExponent)) {
    std::string text = positional_text(value);
    if (text.find('.') == std::string::npos) text += ".0";
    return text;
  }
  std::string text = to_chars_text(value, std::chars_format::scientific);
  // "1.5e-07" -> "1.5e-7", "1e+20" -> "1e20"
  const std::size_t e = text.find('e');
  std::string mantissa = text.substr(0, e);
  std::string exponent = text.substr(e + 1);
  std::string sign;
  if (exponent[0] == '+' || exponent[0] == '-') {
    if (exponent[0] == '-') sign = "-";
    exponent.erase(0, 1);
  }
  exponent.erase(0, exponent.find_first_not_of('0'));
  return mantissa + "e" + sign + exponent;
}

}  // namespace karvo_core::lookups
