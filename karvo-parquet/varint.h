// The unsigned LEB128 varint that both the Thrift compact protocol and the
// RLE/bit-packed hybrid's run headers use: seven bits per byte, low first.
#pragma once

#include <cstdint>
#include <string>

namespace karvo_parquet {

inline void append_varint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>((value & 0x7F) | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

}  // namespace karvo_parquet
