// RecordBatch: a schema and one equally long column per field. Batches are
// plain values; columns share their buffers, so copies and slices are cheap.
// Build them with `make_batch`, which checks that columns and schema agree.
#pragma once

#include <vector>

#include "karvo-arrow/array.h"
#include "karvo-arrow/data_type.h"
#include "karvo-base/result.h"

namespace karvo_arrow {

struct RecordBatch {
  Schema schema;
  std::vector<Array> columns;
  int64_t num_rows = 0;

  /// Rows [offset, offset + length), which must lie inside the batch.
  RecordBatch slice(int64_t offset, int64_t length) const;
};

/// A batch whose column count, types and lengths match the schema; a
/// non-nullable field with nulls is refused too, and so is a batch without
/// columns (build a RecordBatch directly to give one its row count).
karvo::Result<RecordBatch> make_batch(Schema schema, std::vector<Array> columns);

/// A batch with the schema's columns and no rows.
RecordBatch empty_batch(const Schema& schema);

/// An empty array of the type.
Array empty_array(const DataType& type);

}  // namespace karvo_arrow
