/*
 * Runs append_rle_hybrid over a table of small inputs and compares its whole output with expected
 * bytes. The inputs sit around the encoder's boundaries: no values, a run of seven against one of
 * eight, a padded tail, switches between run and group, and the 63-group limit.
 */
#include "karvo-parquet/rle_hybrid.h"

#include <gtest/gtest.h>

#include <vector>

namespace karvo_parquet {
namespace {

// Taking ints lets the cases write bytes above 0x7F plainly, and zero bytes are kept where a
// string literal would be cut short.
std::string bytes(std::initializer_list<int> values) {
  std::string out;
  for (int value : values) out.push_back(static_cast<char>(value));
  return out;
}

std::vector<uint8_t> repeat(uint8_t value, size_t count) {
  // Parentheses choose the count-and-value constructor; braces would mean a list of two elements.
  return std::vector<uint8_t>(count, value);
}

std::vector<uint8_t> join(std::vector<uint8_t> left, const std::vector<uint8_t>& right) {
  left.insert(left.end(), right.begin(), right.end());
  return left;
}

// Expected bytes worked out from the hybrid's description: a 4-byte
// little-endian length, RLE headers `count << 1`, bit-packed headers
// `groups << 1 | 1` with values packed from the least significant bit.
TEST(AppendRleHybrid, EncodesRunsAndGroups) {
  std::vector<uint8_t> alternating;
  for (int i = 0; i < 600; ++i) alternating.push_back(static_cast<uint8_t>(i % 2));
  // 600 values are 75 groups, split 63 + 12. The first header is 63 << 1 | 1 = 0x7F, and the
  // length is 1 + 63 + 1 + 12 = 77.
  std::string alternating_expected = bytes({77, 0, 0, 0, 0x7F});
  alternating_expected.append(63, '\xAA');
  alternating_expected += bytes({0x19});
  alternating_expected.append(12, '\xAA');
  const struct {
    const char* name;
    std::vector<uint8_t> values;
    int bit_width;
    std::string expected;
  } cases[] = {
      {"nothing", {}, 1, bytes({0, 0, 0, 0})},
      {"eight ones are one run", repeat(1, 8), 1, bytes({2, 0, 0, 0, 0x10, 0x01})},
      {"a long run takes a two-byte header", repeat(0, 100), 1,
       bytes({3, 0, 0, 0, 0xC8, 0x01, 0x00})},
      {"seven equal values are bit-packed", repeat(1, 7), 1, bytes({2, 0, 0, 0, 0x03, 0x7F})},
      {"one group", {1, 0, 1, 1, 0, 0, 0, 1}, 1, bytes({2, 0, 0, 0, 0x03, 0x8D})},
      {"a short tail is padded with zeros", {1, 0, 1}, 1, bytes({2, 0, 0, 0, 0x03, 0x05})},
      {"a short run after a group stays packed", join({1, 0}, repeat(1, 10)), 1,
       bytes({3, 0, 0, 0, 0x05, 0xFD, 0x0F})},
      {"a group then a run", join({1}, repeat(0, 20)), 1,
       bytes({4, 0, 0, 0, 0x03, 0x01, 0x1A, 0x00})},
      {"a run then a group", join(repeat(0, 9), {1, 0, 1}), 1,
       bytes({4, 0, 0, 0, 0x12, 0x00, 0x03, 0x05})},
      // The description's own example: 0 to 7 at three bits.
      {"three bits per value",
       {0, 1, 2, 3, 4, 5, 6, 7},
       3,
       bytes({4, 0, 0, 0, 0x03, 0x88, 0xC6, 0xFA})},
      {"bit-packed runs stop at 63 groups", alternating, 1, alternating_expected},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The leading byte shows that existing output survives and that the length is patched in where
    // the prefix starts, not at offset 0.
    std::string out = "x";
    append_rle_hybrid(out, c.values, c.bit_width);
    EXPECT_EQ(out, "x" + c.expected);
  }
}

}  // namespace
}  // namespace karvo_parquet
