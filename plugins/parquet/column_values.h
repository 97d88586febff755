// Arrow values into a Parquet column: rows [offset, offset + count) of one
// array appended to its column writer, converted as the type mapping says
// (seconds to milliseconds, Date64 to days, decimals to big-endian bytes).
// A value that doesn't fit its Parquet form fails with the column, its Arrow
// type and the row, never a wrapped value.
#pragma once

#include <cstdint>
#include <string_view>

#include "karvo-arrow/array.h"
#include "karvo-base/result.h"
#include "karvo-parquet/column_writer.h"

namespace karvo_plugin_parquet {

/// `first_row` is the 1-based row number, in the result set, of the array's
/// row 0; it only feeds messages.
karvo::Result<void> append_column(const karvo_arrow::Array& array, int64_t offset, int64_t count,
                                  uint64_t first_row, std::string_view name,
                                  karvo_parquet::ColumnWriter& writer);

}  // namespace karvo_plugin_parquet
