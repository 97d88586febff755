/*
 * Builds record batches and cuts row ranges out of them. make_batch checks columns against the
 * schema before moving both into the batch, while slice and empty_batch assemble one directly,
 * without those checks.
 */
#include "karvo-arrow/record_batch.h"

#include <fmt/format.h>

#include "karvo-arrow/builder.h"

namespace karvo_arrow {

RecordBatch RecordBatch::slice(int64_t offset, int64_t length) const {
  // The row count comes from the argument, not from a column, so a batch without columns keeps one
  // too.
  RecordBatch out{schema, {}, length};
  out.columns.reserve(columns.size());
  for (const auto& column : columns) out.columns.push_back(column.slice(offset, length));
  return out;
}

karvo::Result<RecordBatch> make_batch(Schema schema, std::vector<Array> columns) {
  // This comes first because the loop below uses one index for both columns and fields.
  if (columns.size() != schema.fields.size()) {
    return karvo::fail(fmt::format("a batch has {} columns but its schema has {} fields", columns.size(),
                                   schema.fields.size()));
  }
  if (columns.empty()) return karvo::fail("a record batch needs at least one column to tell its row count");
  const int64_t rows = columns[0].length();
  for (size_t i = 0; i < columns.size(); ++i) {
    const Field& field = schema.fields[i];
    if (columns[i].type() != field.type) {
      return karvo::fail(fmt::format("column `{}` is {} but its field says {}", field.name,
                                     display_name(columns[i].type()), display_name(field.type)));
    }
    if (columns[i].length() != rows) {
      return karvo::fail(fmt::format("column `{}` has {} rows, but the first column has {}", field.name,
                                     columns[i].length(), rows));
    }
    // A Null column consists of nothing but nulls, so it is exempt; otherwise a non-nullable field
    // of that type could hold no rows at all.
    if (!field.nullable && field.type.id != TypeId::Null && columns[i].null_count() > 0) {
      return karvo::fail(fmt::format("column `{}` holds nulls but its field is not nullable", field.name));
    }
  }
  return RecordBatch{std::move(schema), std::move(columns), rows};
}

Array empty_array(const DataType& type) { return ArrayBuilder(type).finish(); }

RecordBatch empty_batch(const Schema& schema) {
  RecordBatch batch{schema, {}, 0};
  batch.columns.reserve(schema.fields.size());
  for (const auto& field : schema.fields) batch.columns.push_back(empty_array(field.type));
  return batch;
}

}  // namespace karvo_arrow
