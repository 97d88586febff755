// Casting arrays between Arrow types: integer widths (range-checked), numbers
// to floats, Date32/Date64, time and timestamp units and zones, and the large
// and small forms of Utf8 and Binary. Nulls stay null; a value that doesn't
// fit the target fails the whole cast with a message naming the value.
#pragma once

#include "karvo-arrow/array.h"
#include "karvo-base/result.h"

namespace karvo_arrow::compute {

/// The array as `target`. Timestamps keep their instant whatever the zones
/// (a zoned timestamp cast to no zone shows as UTC wall-clock time); finer
/// units divide down rounding towards the past.
karvo::Result<Array> cast(const Array& array, const DataType& target);

/// Whether `cast` knows the conversion (it may still fail on a value).
bool can_cast(const DataType& from, const DataType& to);

}  // namespace karvo_arrow::compute
