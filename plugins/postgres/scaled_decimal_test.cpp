/*
 * Runs `scaled_decimal` over tables of accepted and refused inputs, then checks the exact wording
 * of its error. Results are compared as decimal strings made by `text`, because C++ has no
 * literals for 128-bit integers and the limits have to be spelled out.
 */
#include "plugins/postgres/scaled_decimal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using karvo_postgres::Int128;
using karvo_postgres::scaled_decimal;

std::string text(Int128 value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  std::string digits;
  while (value != 0) {
    const int digit = static_cast<int>(value % 10);
    // The remainder has the sign of the value, so each digit is negated rather than the whole
    // value, which keeps even the smallest 128-bit number in range.
    digits.insert(digits.begin(), static_cast<char>('0' + (negative ? -digit : digit)));
    value /= 10;
  }
  return negative ? "-" + digits : digits;
}

constexpr const char* kMaxText = "170141183460469231731687303715884105727";  // 2^127 - 1

// Zero at scale 127 gains 127 zeros and is still 0. The last case reaches the maximum only after
// its fraction digit is joined on.
TEST(ScaledDecimal, ScalesWithoutRounding) {
  const struct {
    const char* input;
    int scale;
    std::string expected;
  } cases[] = {
      {"12.5", 2, "1250"},
      {"12.340", 2, "1234"},
      {" -0.125 ", 3, "-125"},
      {".5", 1, "5"},
      {"5.", 1, "50"},
      {"007", 0, "7"},
      {"5000", -3, "5"},
      {"0", -5, "0"},
      {"-0", 2, "0"},
      {"+42", 0, "42"},
      {"1.000000", 0, "1"},
      {"\u20031.5\u3000", 1, "15"},
      {"0", 127, "0"},
      {kMaxText, 0, kMaxText},
      {"-170141183460469231731687303715884105727", 0, "-170141183460469231731687303715884105727"},
      {"17014118346046923173168730371588410572.7", 1, kMaxText},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto value = scaled_decimal(c.input, static_cast<std::int8_t>(c.scale));
    ASSERT_TRUE(value) << value.error();
    EXPECT_EQ(text(*value), c.expected);
  }
}

// "- 3" fails because blanks are trimmed before the sign is taken, not after it. "2" at scale 127
// overflows, while "5" at scale -3 would lose a digit that isn't zero.
TEST(ScaledDecimal, RefusesWhatDoesNotFit) {
  const struct {
    const char* input;
    int scale;
  } cases[] = {
      {"12.345", 2},
      {"", 2},
      {"+", 0},
      {"-", 0},
      {".", 1},
      {"1e5", 0},
      {"1,000", 0},
      {"--3", 0},
      {"1.2.3", 2},
      {"- 3", 0},
      {"0x10", 0},
      {"\u0661", 0},  // Arabic-Indic one: a digit, but not an ASCII one
      {"170141183460469231731687303715884105728", 0},  // 2^127
      {"-170141183460469231731687303715884105728", 0},
      {"2", 127},
      {"5", -3},
      {"5001", -3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_FALSE(scaled_decimal(c.input, static_cast<std::int8_t>(c.scale)));
  }
}

// The message keeps the outer blanks although parsing ignores them.
TEST(ScaledDecimal, ErrorQuotesTheTextAsPassed) {
  const auto value = scaled_decimal("  12.345 ", 2);
  ASSERT_FALSE(value);
  EXPECT_EQ(value.error(), "`  12.345 ` isn't a decimal that fits scale 2");
  const auto negative_scale = scaled_decimal("5", -3);
  ASSERT_FALSE(negative_scale);
  EXPECT_EQ(negative_scale.error(), "`5` isn't a decimal that fits scale -3");
}

}  // namespace
