// Floats as text: the shortest digits that read back, placed plain or in
// scientific form by magnitude.
#include <charconv>
#include <cmath>
#include <string>
#include <string_view>

#include "karvo-arrow/builder.h"
#include "karvo-arrow/display/append.h"
#include "karvo-arrow/display/value_text.h"

namespace karvo_arrow::display {
namespace {

// Expects a NaN or an infinity; any other value would be printed as one. The sign of a NaN is not
// shown.
void append_special_float(std::string& out, double value) {
  if (std::isnan(value)) {
    out.append("NaN");
  } else {
    out.append(value < 0 ? "-inf" : "inf");
  }
}

// The shortest round-trip digits of a finite non-zero magnitude and its
// decimal exponent: 1234.5 gives "12345" and 3, 1.5e-7 gives "15" and -7.
struct Digits {
  char text[32];
  size_t size = 0;
  int exponent = 0;

  std::string_view view() const { return {text, size}; }
};

// Digits must come from the value's own type: the float 0.1 gives "1", while the same value
// widened to double would need many more digits to read back.
template <typename Float>
Digits shortest_digits(Float magnitude) {
  char scientific[64];
  const char* end = std::to_chars(scientific, scientific + sizeof scientific, magnitude, std::chars_format::scientific).ptr;
  Digits digits;
  const char* p = scientific;
  for (; p < end && *p != 'e'; ++p) {
    if (*p != '.') digits.text[digits.size++] = *p;
  }
  ++p;  // 'e'
  // std::from_chars accepts a minus but not a plus, so the plus is stepped over.
  if (p < end && *p == '+') ++p;
  std::from_chars(p, end, digits.exponent);
  return digits;
}

// 10^exponent as the nearest double, without calling pow for the usual range.
double power_of_ten(int exponent) {
  static constexpr double kExact[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                      1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  // Powers up to 1e22 are exact, so one correctly rounded division gives the
  // nearest double to a negative power as well.
  if (exponent >= 0 && exponent <= 22) return kExact[exponent];
  if (exponent < 0 && exponent >= -22) return 1.0 / kExact[-exponent];
  return std::pow(10.0, exponent);
}

// The exponent places the point. Digits "1" with -5 give "0.00001", "15" with 3 give "1500" plus
// an optional ".0", and "12345" with 3 give "1234.5".
void append_plain(std::string& out, const Digits& digits, bool whole_needs_point) {
  const std::string_view text = digits.view();
  const int exponent = digits.exponent;
  if (exponent < 0) {
    out.append("0.");
    out.append(static_cast<size_t>(-exponent - 1), '0');
    out.append(text);
  } else if (static_cast<size_t>(exponent) + 1 >= text.size()) {
    out.append(text);
    out.append(static_cast<size_t>(exponent) + 1 - text.size(), '0');
    if (whole_needs_point) out.append(".0");
  } else {
    const size_t whole = static_cast<size_t>(exponent) + 1;
    out.append(text.substr(0, whole));
    out.push_back('.');
    out.append(text.substr(whole));
  }
}

template <typename Float>
void append_float_of(std::string& out, Float value, double plain_from, double plain_below) {
  // Runs before the sign is written because append_special_float writes its own.
  if (!std::isfinite(value)) return append_special_float(out, value);
  // signbit also sees the sign of negative zero, which a comparison with 0 would miss; hence
  // "-0.0".
  if (std::signbit(value)) out.push_back('-');
  if (value == 0) {
    out.append("0.0");
    return;
  }
  const Digits digits = shortest_digits(std::fabs(value));
  // Compares the power of ten of the leading digit, not the value. The float nearest 1e-6 lies
  // slightly below the double 1e-6, yet its digits are "1" and -6, so it still prints plain.
  const double magnitude = power_of_ten(digits.exponent);
  if (magnitude >= plain_from && magnitude < plain_below) return append_plain(out, digits, true);
  out.push_back(digits.text[0]);
  // A single digit takes no point: "1e16", but "1.5e-7".
  if (digits.size > 1) {
    out.push_back('.');
    out.append(digits.text + 1, digits.size - 1);
  }
  out.push_back('e');
  append_int(out, digits.exponent);
}

}  // namespace

void append_float64(std::string& out, double value, double plain_from, double plain_below) {
  append_float_of(out, value, plain_from, plain_below);
}

// The float argument selects the float instantiation, so the digits are the shortest for 32 bits.
void append_float32(std::string& out, float value) { append_float_of(out, value, 1e-6, 1e13); }

void append_float16(std::string& out, uint16_t bits) {
  const float value = half_to_float(bits);
  if (!std::isfinite(value)) return append_special_float(out, value);
  if (std::signbit(value)) out.push_back('-');
  // Zero has no leading digit to place, so it is written directly; negative zero gives "-0".
  if (value == 0) {
    out.push_back('0');
    return;
  }
  append_plain(out, shortest_digits(std::fabs(value)), false);
}

std::string float_text(double value, double plain_from, double plain_below) {
  std::string out;
  append_float64(out, value, plain_from, plain_below);
  return out;
}

std::string float32_text(float value) {
  std::string out;
  append_float32(out, value);
  return out;
}

std::string float16_text(uint16_t bits) {
  std::string out;
  append_float16(out, bits);
  return out;
}

}  // namespace karvo_arrow::display
