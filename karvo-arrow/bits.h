// Bit-level helpers for validity bitmaps and Boolean values (least significant
// bit first, as Arrow lays them out). Callers guarantee that every bit index
// lies inside the bytes they pass; nothing here checks bounds.
#pragma once

#include <cstdint>
#include <vector>

namespace karvo_arrow::bits {

inline bool get(const uint8_t* bytes, int64_t i) { return (bytes[i >> 3] >> (i & 7)) & 1; }

inline void set(uint8_t* bytes, int64_t i, bool value) {
  const uint8_t mask = static_cast<uint8_t>(1u << (i & 7));
  bytes[i >> 3] = value ? (bytes[i >> 3] | mask) : (bytes[i >> 3] & ~mask);
}

inline int64_t bytes_for(int64_t bit_count) { return (bit_count + 7) / 8; }

/// Number of set bits among `length` bits starting at bit `offset`.
int64_t count_set(const uint8_t* bytes, int64_t offset, int64_t length);

/// Copies `length` bits starting at bit `source_offset` to `target`, starting
/// at bit `target_offset`; `target` must already hold enough bytes.
void copy(const uint8_t* source, int64_t source_offset, int64_t length, uint8_t* target, int64_t target_offset);

}  // namespace karvo_arrow::bits
