/*
 * Parquet::write takes the single result set, settles columns and options from its schema, and
 * only then creates the file. Batches are pulled one at a time, cut at row group limits and passed
 * through the column writers; the file writer's bytes go to an AtomicFile. The commit comes last,
 * after the writer is closed, so an error on the way returns without it.
 */
#include <fmt/format.h>

#include "karvo-arrow/ipc/stream.h"
#include "karvo-base/atomic_file.h"
#include "karvo-crypto/base64.h"
#include "karvo-parquet/file_writer.h"
#include "plugins/parquet/column_types.h"
#include "plugins/parquet/column_values.h"
#include "plugins/parquet/parquet.h"

namespace karvo_plugin_parquet {

namespace plugin = karvo_protocol::plugin;

namespace {

// Where Arrow readers look for the exact Arrow types of a Parquet file.
constexpr std::string_view kArrowSchemaKey = "ARROW:schema";

karvo::Error one_set_error(size_t count) {
  return fmt::format("parquet writes exactly one result set per file, got {}", count);
}

// Everything the file needs from the schema, settled before it is created.
karvo::Result<karvo_parquet::WriterOptions> writer_options(const karvo_arrow::Schema& schema,
                                                           int64_t row_group_rows) {
  auto message = karvo_arrow::ipc::write_schema_message(schema);
  if (!message) return karvo::unexpected(message.error());
  karvo_parquet::WriterOptions options;
  options.row_group_rows = row_group_rows;
  options.created_by = fmt::format("karvo version {}", KARVO_VERSION_TEXT);
  // The serialized schema is binary, while Parquet metadata values are strings, hence the base64.
  options.key_values.emplace_back(kArrowSchemaKey, karvo_crypto::base64_encode(*message));
  return options;
}

// Columns keep the order of the schema's fields; write_batch relies on this when it uses one index
// for the batch, the schema and the writer.
karvo::Result<std::vector<karvo_parquet::Column>> parquet_columns(
    const karvo_arrow::Schema& schema) {
  if (schema.fields.empty()) {
    return karvo::fail(
        "parquet can't write a result set without columns; readers refuse a Parquet file that has "
        "none");
  }
  std::vector<karvo_parquet::Column> columns;
  for (const auto& field : schema.fields) {
    auto column = parquet_column(field);
    if (!column) return karvo::unexpected(column.error());
    columns.push_back(std::move(*column));
  }
  return columns;
}

// One batch, split where it crosses a row group's limit.
karvo::Result<void> write_batch(const karvo_arrow::RecordBatch& batch,
                                karvo_parquet::FileWriter& writer, uint64_t& rows_before) {
  int64_t offset = 0;
  while (offset < batch.num_rows) {
    // With room for 30 rows and a batch of 50, the first pass takes 30 and the second 20. The room
    // is asked for again each time because add_rows changes it.
    const int64_t rows = std::min(writer.room_in_row_group(), batch.num_rows - offset);
    for (size_t c = 0; c < batch.columns.size(); ++c) {
      // `rows_before + 1` is the number of the batch's row 0 and isn't moved by `offset`, since
      // append_column counts failures from the start of the array.
      auto appended = append_column(batch.columns[c], offset, rows, rows_before + 1,
                                    batch.schema.fields[c].name, writer.column(c));
      if (!appended) return appended;
    }
    // Called only once every column has received the same `rows` values.
    auto added = writer.add_rows(rows);
    if (!added) return added;
    offset += rows;
  }
  // Raised after the whole batch, so all its pieces number their rows from the same base.
  rows_before += static_cast<uint64_t>(batch.num_rows);
  return {};
}

karvo::Result<void> write_rows(plugin::ResultSet& set, karvo_parquet::FileWriter& writer) {
  uint64_t rows_before = 0;
  for (;;) {
    auto batch = set.next_batch();
    if (!batch) return karvo::unexpected(batch.error());
    // An empty optional ends the set. A set without batches gets here at once and still closes the
    // writer.
    if (!*batch) return writer.close();
    auto written = write_batch(**batch, writer, rows_before);
    if (!written) return written;
  }
}

}  // namespace

karvo::Result<std::vector<std::string>> Parquet::write(const plugin::WriteRequest& request,
                                                       plugin::ResultSets& sets) {
  if (request.result_sets.size() != 1)
    return karvo::fail(one_set_error(request.result_sets.size()));
  auto set = sets.next_set();
  if (!set) return karvo::unexpected(set.error());
  // The request can announce one set while the stream delivers none.
  if (!*set) return karvo::fail(one_set_error(0));
  const karvo_arrow::Schema& schema = (*set)->schema();
  auto columns = parquet_columns(schema);
  if (!columns) return karvo::unexpected(columns.error());
  auto options = writer_options(schema, row_group_rows_);
  if (!options) return karvo::unexpected(options.error());

  auto file = karvo::AtomicFile::create(request.path, karvo::Sync::No);
  if (!file)
    return karvo::fail(fmt::format("can't create {}: {}", request.path, file.error().code.message()));
  // The callback holds a reference to `file`, which is declared first and so outlives the writer.
  auto writer = karvo_parquet::FileWriter::open(
      std::move(*columns), std::move(*options),
      [&file](std::string_view bytes) -> karvo::Result<void> {
        if (auto written = file->write(bytes); !written) return karvo::fail(std::move(written).error().message);
        return {};
      });
  if (!writer) return karvo::unexpected(writer.error());
  auto written = write_rows(**set, *writer);
  if (!written) return karvo::unexpected(written.error());
  // Must follow write_rows, whose close can still send bytes through the callback.
  auto committed = file->commit();
  if (!committed) return karvo::fail(std::move(committed).error().message);
  return std::vector<std::string>{request.path};
}

}  // namespace karvo_plugin_parquet
