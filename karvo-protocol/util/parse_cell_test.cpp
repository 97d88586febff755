/*
 * Checks parse_cell in three ways: a table of references with their 0-based results, a sweep over
 * the 16384 columns in both letter cases, and a table of texts that must give nothing. The sweep
 * builds its input with its own column_letters, so an error in the parser's base-26 sum isn't
 * mirrored in the expected value.
 */
#include "karvo-protocol/util/parse_cell.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using karvo_protocol::util::CellRef;
using karvo_protocol::util::parse_cell;

TEST(ParseCell, ReadsReferences) {
  const struct {
    const char* text;
    CellRef expected;
  } cases[] = {
      {"A1", {0, 0}},
      {" $b$10 ", {9, 1}},
      {"XFD1048576", {1048575, 16383}},
      {"Z3", {2, 25}},
      {"aa1", {0, 26}},
      {"$C7", {6, 2}},
      {"C$7", {6, 2}},
      {"A0001", {0, 0}},
      {"\u00a0D4\u3000", {3, 3}},  // no-break and ideographic spaces are white space too
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto cell = parse_cell(c.text);
    ASSERT_TRUE(cell.has_value());
    EXPECT_EQ(*cell, c.expected);
  }
}

// Bijective base 26, written independently of the parser: 0 is A, 26 is AA.
std::string column_letters(unsigned column) {
  std::string letters;
  // Letters come out last first, hence the insertion at the front: for column 26, n is 27, which
  // gives A and leaves 1, which gives A again and leaves 0, so AA.
  for (unsigned n = column + 1; n > 0; n = (n - 1) / 26) {
    letters.insert(letters.begin(), static_cast<char>('A' + (n - 1) % 26));
  }
  return letters;
}

TEST(ParseCell, ReadsEveryColumnBackInBothCases) {
  for (unsigned column = 0; column < 16384; ++column) {
    const std::string upper = column_letters(column);
    std::string lower = upper;
    for (char& c : lower) c = static_cast<char>(c | 0x20);
    // Row 42 in the text is 41 counted from 0.
    const CellRef expected{41, static_cast<std::uint16_t>(column)};
    ASSERT_EQ(parse_cell(upper + "42"), expected) << upper;
    ASSERT_EQ(parse_cell(lower + "42"), expected) << lower;
  }
  EXPECT_EQ(column_letters(16383), "XFD");
}

TEST(ParseCell, RefusesWhatIsNoCell) {
  // XFE is column 16385 and row 1048577 is one too many, both just past the limits; the two
  // longest numbers overflow 32 bits.
  const char* const cases[] = {
      "A0",
      "XFE1",
      "A1048577",
      "AAAA1",
      "A",
      "1",
      "A1B",
      "A 1",
      "",
      "   ",
      "$$A1",
      "A$$1",
      "+A1",
      "A-1",
      "A+1",
      "A1.0",
      "Ä1",
      "A4294967296",
      "A99999999999999999999",
      "A1:B2",
      "Sheet1!A1",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(parse_cell(text).has_value());
  }
}

}  // namespace
