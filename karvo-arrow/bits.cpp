/*
 * Counts and copies runs of bits, working on whole bytes or words where the alignment allows and
 * bit by bit at the edges.
 */
#include "karvo-arrow/bits.h"

#include <bit>
#include <cstring>

namespace karvo_arrow::bits {

int64_t count_set(const uint8_t* bytes, int64_t offset, int64_t length) {
  int64_t count = 0;
  int64_t i = offset;
  const int64_t end = offset + length;
  // Single bits lead up to a byte boundary. Offset 3 and length 6 take bits 3 to 7 here and bit 8
  // in the last loop.
  for (; i < end && (i & 7) != 0; ++i) count += get(bytes, i);
  for (; i + 64 <= end; i += 64) {
    uint64_t word;
    std::memcpy(&word, bytes + (i >> 3), sizeof word);
    count += std::popcount(word);
  }
  for (; i + 8 <= end; i += 8) count += std::popcount(static_cast<unsigned>(bytes[i >> 3]));
  for (; i < end; ++i) count += get(bytes, i);
  return count;
}

void copy(const uint8_t* source, int64_t source_offset, int64_t length, uint8_t* target, int64_t target_offset) {
  if ((source_offset & 7) == 0 && (target_offset & 7) == 0) {
    const int64_t whole = length / 8;
    std::memcpy(target + target_offset / 8, source + source_offset / 8, static_cast<size_t>(whole));
    // The tail goes bit by bit so that the target's bits after the range survive: of 13 bits, 8
    // are copied as a byte and 5 singly.
    for (int64_t i = whole * 8; i < length; ++i) set(target, target_offset + i, get(source, source_offset + i));
    return;
  }
  for (int64_t i = 0; i < length; ++i) set(target, target_offset + i, get(source, source_offset + i));
}

}  // namespace karvo_arrow::bits
