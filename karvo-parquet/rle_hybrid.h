// The RLE/bit-packed hybrid encoding of small integers (definition levels),
// with the 4-byte little-endian length prefix that data pages v1 put before
// it. Runs of eight or more equal values become RLE runs; everything else is
// bit-packed in groups of eight, least significant bit first.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace karvo_parquet {

/// Appends the length prefix and the encoded `values`, each of which must
/// fit in `bit_width` bits (1 to 8).
void append_rle_hybrid(std::string& out, std::span<const uint8_t> values, int bit_width);

}  // namespace karvo_parquet
