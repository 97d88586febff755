// Joining arrays of one type, or batches of one schema, into one. The result
// owns fresh buffers; the inputs are not changed.
#pragma once

#include <vector>

#include "karvo-arrow/array.h"
#include "karvo-arrow/record_batch.h"
#include "karvo-base/result.h"

namespace karvo_arrow::compute {

/// Fails when the arrays differ in type or the values outgrow 32-bit offsets.
karvo::Result<Array> concatenate(const std::vector<Array>& arrays);
/// One batch with every row of `batches`, which must all have `schema`.
karvo::Result<RecordBatch> concatenate(const Schema& schema, const std::vector<RecordBatch>& batches);

}  // namespace karvo_arrow::compute
