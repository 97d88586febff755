#include "karvo-parquet/rle_hybrid.h"

#include <cassert>
#include <cstring>

#include "karvo-parquet/varint.h"

namespace karvo_parquet {

namespace {

constexpr size_t kGroupValues = 8;
// Shorter runs cost less bit-packed than as an RLE header plus value.
constexpr size_t kMinRleRun = 8;
// Keeps every bit-packed header to one byte; decoders take any count, but
// some size their buffers by it.
constexpr size_t kMaxGroupsPerRun = 63;
constexpr size_t kLengthPrefixBytes = 4;

size_t run_length(std::span<const uint8_t> values, size_t start) {
  size_t end = start + 1;
  while (end < values.size() && values[end] == values[start]) ++end;
  return end - start;
}

// Groups of eight values from `start`; the last group of the data is padded
// with zeros, which the reader drops by the page's value count.
void append_bit_packed(std::string& out, std::span<const uint8_t> values, size_t start,
                       size_t groups, int bit_width) {
  append_varint(out, (groups << 1) | 1);
  const size_t packed_start = out.size();
  out.append(groups * static_cast<size_t>(bit_width), '\0');
  auto* packed = reinterpret_cast<uint8_t*>(out.data() + packed_start);
  for (size_t i = 0; i < groups * kGroupValues; ++i) {
    const size_t index = start + i;
    const uint32_t value = index < values.size() ? values[index] : 0;
    for (int bit = 0; bit < bit_width; ++bit) {
      if ((value >> bit) & 1) {
        const size_t position = i * static_cast<size_t>(bit_width) + static_cast<size_t>(bit);
        packed[position / 8] |= static_cast<uint8_t>(1u << (position % 8));
      }
    }
  }
}

}  // namespace

void append_rle_hybrid(std::string& out, std::span<const uint8_t> values, int bit_width) {
  assert(bit_width >= 1 && bit_width <= 8 && "append_rle_hybrid: bit width from 1 to 8");
  const size_t prefix_at = out.size();
  out.append(kLengthPrefixBytes, '\0');
  size_t i = 0;
  while (i < values.size()) {
    const size_t run = run_length(values, i);
    if (run >= kMinRleRun) {
      append_varint(out, static_cast<uint64_t>(run) << 1);
      out.push_back(static_cast<char>(values[i]));
      i += run;
      continue;
    }
    // Bit-pack whole groups until one would start an RLE-worthy run.
    const size_t start = i;
    size_t groups = 0;
    do {
      ++groups;
      i += kGroupValues;
    } while (i < values.size() && groups < kMaxGroupsPerRun && run_length(values, i) < kMinRleRun);
    append_bit_packed(out, values, start, groups, bit_width);
  }
  const auto length = static_cast<uint32_t>(out.size() - prefix_at - kLengthPrefixBytes);
  for (size_t b = 0; b < kLengthPrefixBytes; ++b) {
    out[prefix_at + b] = static_cast<char>((length >> (8 * b)) & 0xFF);
  }
}

}  // namespace karvo_parquet
