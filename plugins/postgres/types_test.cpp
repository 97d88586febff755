/*
 * Tests numeric decoding, the choice of column kinds, connection settings and identifier quoting.
 * `numeric_bytes` and `numeric_modifier` build wire values and modifiers from their parts, so
 * malformed ones can be made as easily as ordinary ones. `numeric_scaled` is compared with
 * `numeric_text` followed by `scaled_decimal`, so its test shows agreement between the routes,
 * while fixed expected texts pin down the text form itself.
 */
#include "plugins/postgres/types.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "plugins/postgres/postgres.h"
#include "plugins/postgres/scaled_decimal.h"

namespace karvo_postgres {
namespace {

// Binary numeric: digit count, weight, sign, display scale, then base-10000 digits.
std::string numeric_bytes(int weight, std::uint16_t sign, int dscale, std::vector<int> digits) {
  // The group count is taken from `digits`, and nothing is validated, so tests can pass groups
  // above 9999 or odd sign words.
  std::string bytes;
  auto put = [&](int value) {
    // Masking each byte writes a negative weight in two's complement: -1 becomes FF FF.
    bytes += static_cast<char>((value >> 8) & 0xFF);
    bytes += static_cast<char>(value & 0xFF);
  };
  put(static_cast<int>(digits.size()));
  put(weight);
  put(sign);
  put(dscale);
  for (int digit : digits) put(digit);
  return bytes;
}

// In the "negative" case the zero group before the point prints as "0", while 500 after it is
// padded to "0500" and cut to "05". In "trailing zero group" the second group has to be written in
// full, or 10000 would read as 1.
TEST(NumericText, DecodesBinaryForm) {
  const struct {
    const char* name;
    std::string bytes;
    const char* expected;
  } cases[] = {
      {"small fraction", numeric_bytes(-1, 0, 4, {1}), "0.0001"},
      {"trailing zero group", numeric_bytes(1, 0, 0, {1, 0}), "10000"},
      {"zero", numeric_bytes(0, 0, 0, {}), "0"},
      {"zero with scale", numeric_bytes(0, 0, 2, {}), "0.00"},
      {"negative", numeric_bytes(0, 0x4000, 2, {0, 500}), "-0.05"},
      {"padded middle", numeric_bytes(1, 0, 2, {1234, 5, 5000}), "12340005.50"},
      {"digits beyond weight only fraction", numeric_bytes(-2, 0, 8, {12}), "0.00000012"},
      {"NaN", numeric_bytes(0, 0xC000, 0, {}), "NaN"},
      {"infinity", numeric_bytes(0, 0xD000, 0, {}), "Infinity"},
      {"minus infinity", numeric_bytes(0, 0xF000, 0, {}), "-Infinity"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto text = numeric_text(c.bytes);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.expected);
  }
}

TEST(NumericText, RefusesShortInput) {
  // The header announces two groups, which needs 12 bytes, but 11 are left.
  std::string truncated = numeric_bytes(0, 0, 0, {1, 2});
  truncated.pop_back();
  // The length is given explicitly because the literal consists of NUL bytes and would otherwise
  // be read as empty.
  for (const std::string& bytes : {std::string("\0\0\0", 3), truncated}) {
    auto text = numeric_text(bytes);
    ASSERT_FALSE(text);
    EXPECT_EQ(text.error(), "short numeric");
  }
}

// The straight conversion must give what reading the text gives, value for
// value and error for error: the edges by hand, then many drawn forms.
TEST(NumericScaled, AgreesWithTheTextForm) {
  const auto expect_same = [](const std::string& bytes, std::uint8_t scale) {
    auto direct = numeric_scaled(bytes, scale);
    auto text = numeric_text(bytes);
    auto via_text = text ? scaled_decimal(*text, static_cast<std::int8_t>(scale))
                         : karvo::Result<Int128>(karvo::unexpected(text.error()));
    // A failed assertion returns from this lambda only, so the remaining values are still
    // compared. After it, a successful `direct` also means that `text` holds a value.
    ASSERT_EQ(direct.has_value(), via_text.has_value()) << (text ? *text : text.error()) << " at scale " << int{scale};
    if (direct) {
      EXPECT_TRUE(*direct == *via_text) << *text << " at scale " << int{scale};
    } else {
      EXPECT_EQ(direct.error(), via_text.error());
    }
  };
  // The cases sit at the edges of the direct route. A group of 1 with weight 9 is 10^36, and at
  // scale 2 it becomes 10^38, the last entry of the power table. Ten groups are one too many and
  // must go through the text, as must a group of 10000. The sign word 0x1234 is read as positive,
  // and the last two inputs are too short.
  const struct {
    std::string bytes;
    std::uint8_t scale;
  } cases[] = {
      {numeric_bytes(0, 0, 2, {1234}), 2},
      {numeric_bytes(0, 0x4000, 2, {0, 500}), 2},
      {numeric_bytes(0, 0x4000, 0, {}), 2},
      {numeric_bytes(-1, 0, 4, {1}), 2},
      {numeric_bytes(-1, 0, 4, {1}), 4},
      {numeric_bytes(-1, 0, 2, {1}), 2},
      {numeric_bytes(1, 0, 6, {12, 3456, 7800}), 2},
      {numeric_bytes(9, 0, 0, {1}), 0},
      {numeric_bytes(9, 0, 0, {1}), 2},
      {numeric_bytes(8, 0, 0, {17014, 1183, 4604, 6923, 1731, 6873, 1037, 1588, 4105, 7}), 0},
      {numeric_bytes(8, 0, 0, {17014, 1183, 4604, 6923, 1731, 6873, 1037, 1588, 4105, 8}), 0},
      {numeric_bytes(8, 0x4000, 0, {1701, 4118, 3460, 4692, 3173, 1687, 3103, 7158, 8410, 5728}), 0},
      {numeric_bytes(2, 0, 0, {9999, 9999, 10000}), 0},
      {numeric_bytes(0, 0xC000, 0, {}), 2},
      {numeric_bytes(0, 0xD000, 0, {}), 2},
      {numeric_bytes(0, 0xF000, 0, {}), 0},
      {numeric_bytes(0, 0x1234, 1, {5}), 1},
      {std::string("\0\0\0", 3), 2},
      {numeric_bytes(0, 0, 0, {1, 2}).substr(0, 11), 2},
  };
  for (const auto& c : cases) expect_same(c.bytes, c.scale);
  // A fixed seed makes a build draw the same values on every run, so a failure can be repeated. It
  // must not be zero, because the shifts and xors below would then yield zero forever.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  const auto draw = [&state](std::uint64_t range) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<int>(state % range);
  };
  // Plain signs take four of the eight places so that ordinary numbers stay common; 0x0800 stands
  // for an unlisted sign word.
  const std::uint16_t signs[] = {0, 0x4000, 0, 0x4000, 0xC000, 0xD000, 0xF000, 0x0800};
  for (int i = 0; i < 20000; ++i) {
    // Zero to eleven groups, which covers both sides of the nine-group limit.
    std::vector<int> digits(static_cast<std::size_t>(draw(12)));
    // About one group in ten is zero, and about one in a hundred of the others is 10000 or more.
    for (int& digit : digits) digit = draw(10) == 0 ? 0 : draw(100) == 0 ? 10000 + draw(50000) : draw(10000);
    // Weights run from -12 to 11 and display scales from 0 to 41, so cut digits, overflow and
    // shifts beyond the power table can all come up.
    const std::string bytes = numeric_bytes(draw(24) - 12, signs[draw(8)], draw(42), digits);
    expect_same(bytes, static_cast<std::uint8_t>(draw(39)));
  }
}

int numeric_modifier(int precision, int scale) {
  // The reverse of the unpacking in `numeric_col`. The mask keeps a negative scale out of the
  // precision: -2 is stored as 0xFFFE.
  return ((precision << 16) | (scale & 0xFFFF)) + 4;
}

// Precision 38 with scale 38 is the largest form still kept as a decimal. A precision of 40, a
// negative scale and a scale above the precision all fall back to text rather than fail.
TEST(Classify, ChoosesDecimalOnlyForDeclaredFittingPrecision) {
  const struct {
    const char* name;
    int modifier;
    bool decimal;
  } cases[] = {
      {"unconstrained", -1, false},
      {"10,2", numeric_modifier(10, 2), true},
      {"38,38", numeric_modifier(38, 38), true},
      {"40,2", numeric_modifier(40, 2), false},
      {"5,-2", numeric_modifier(5, -2), false},
      {"3,5", numeric_modifier(3, 5), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto col = classify({"n", 1700, c.modifier});
    ASSERT_TRUE(col);
    EXPECT_EQ(col->kind == Kind::Decimal, c.decimal);
  }
  auto col = classify({"n", 1700, numeric_modifier(10, 2)});
  EXPECT_EQ(arrow_type(*col), karvo_arrow::DataType::decimal128(10, 2));
}

TEST(Classify, MapsZonesAndRefusesUnknownTypes) {
  using karvo_arrow::DataType;
  using karvo_arrow::TimeUnit;
  EXPECT_EQ(arrow_type(*classify({"t", 1184})), DataType::timestamp(TimeUnit::Microsecond, "UTC"));
  EXPECT_EQ(arrow_type(*classify({"t", 1114})), DataType::timestamp(TimeUnit::Microsecond));
  // 99999 isn't in the built-in table, so it is the enum flag alone that makes this column
  // readable.
  EXPECT_EQ(arrow_type(*classify({"e", 99999, -1, "mood", true})), DataType::utf8());
  auto refused = classify({"span", 1186, -1, "interval"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "column `span` has type `interval`, which KARVO can't read yet; cast it in the query, "
            "e.g. `span::text`");
}

TEST(ParsePort, ReadsNumbersAndStrings) {
  using karvo_protocol::msg::Json;
  const struct {
    const char* name;
    Json port;
    // Empty when the port must be refused, in which case `error` has to match exactly.
    std::optional<int> expected;
    const char* error;
  } cases[] = {
      {"digits", "6543", 6543, ""},
      {"plus sign", "+6543", 6543, ""},
      {"number", 6543, 6543, ""},
      {"true", true, 5432, ""},
      {"null", nullptr, 5432, ""},
      {"trailing blank", "6543 ", std::nullopt, "invalid `port` `6543 `"},
      {"minus", "-1", std::nullopt, "invalid `port` `-1`"},
      {"empty", "", std::nullopt, "invalid `port` ``"},
      {"too big string", "65536", std::nullopt, "invalid `port` `65536`"},
      {"huge string", "99999999999999999999999", std::nullopt,
       "invalid `port` `99999999999999999999999`"},
      {"too big number", 65536, std::nullopt, "invalid `port` `65536`"},
      {"fraction", 5432.0, std::nullopt, "`port` must be a number"},
      {"negative", -1, std::nullopt, "`port` must be a number"},
  };
  // JSON strings and numbers follow different rules: "-1" is reported as an invalid port, but the
  // number -1 as not being a number, and so is 5432.0 although it is whole. `true` and null give
  // the default.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto port = parse_port(Json{{"port", c.port}});
    if (c.expected) {
      ASSERT_TRUE(port) << port.error();
      EXPECT_EQ(*port, *c.expected);
    } else {
      ASSERT_FALSE(port);
      EXPECT_EQ(port.error(), c.error);
    }
  }
  EXPECT_EQ(*parse_port(Json::object()), 5432);
}

// Unlike a bad port, an unusable timeout is no error and counts as not given. Digits in a string
// are accepted.
TEST(ParseConnectTimeout, IgnoresWhatIsNotAWholeNumber) {
  using karvo_protocol::msg::Json;
  EXPECT_EQ(parse_connect_timeout(Json{{"connect_timeout", 10}}), 10u);
  EXPECT_EQ(parse_connect_timeout(Json{{"connect_timeout", "10"}}), 10u);
  EXPECT_EQ(parse_connect_timeout(Json{{"connect_timeout", -3}}), std::nullopt);
  EXPECT_EQ(parse_connect_timeout(Json{{"connect_timeout", "soon"}}), std::nullopt);
  EXPECT_EQ(parse_connect_timeout(Json::object()), std::nullopt);
}

// A plain name is quoted too, which keeps its capital letter from being folded to lower case.
TEST(QuoteIdent, DoublesQuotes) {
  EXPECT_EQ(quote_ident("a\"b"), "\"a\"\"b\"");
  EXPECT_EQ(quote_ident("Plain"), "\"Plain\"");
}

}  // namespace
}  // namespace karvo_postgres
