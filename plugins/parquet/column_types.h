// The Arrow-to-Parquet type mapping: each Arrow column becomes one OPTIONAL
// Parquet leaf with its physical type, logical type and legacy converted
// type. A type without a mapping (an invalid decimal) is refused with a
// message that names the column and its Arrow type.
#pragma once

#include "karvo-arrow/data_type.h"
#include "karvo-base/result.h"
#include "karvo-parquet/schema.h"

namespace karvo_plugin_parquet {

karvo::Result<karvo_parquet::Column> parquet_column(const karvo_arrow::Field& field);

/// Bytes of the smallest two's-complement integer that holds every decimal
/// of `precision` digits.
int32_t decimal_bytes(int32_t precision);

}  // namespace karvo_plugin_parquet
