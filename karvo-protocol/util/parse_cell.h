// A1-style cell references ("B7", "$AA$10"), as users write table anchors and
// template cells. Only single cells: no ranges, no sheet names, no R1C1. The
// result counts from 0; nothing comes back for any text that isn't a cell of a
// 16384-column, 1048576-row sheet.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace karvo_protocol::util {

struct CellRef {
  std::uint32_t row;     // 0 to 1048575
  std::uint16_t column;  // 0 to 16383 (A to XFD)
  bool operator==(const CellRef&) const = default;
};

/// White space around the reference is ignored; letters may be of either case.
std::optional<CellRef> parse_cell(std::string_view text);

}  // namespace karvo_protocol::util
