// Test support for format plugins: runs a write in-process on given batches, the
// frames fed through the runtime's own ResultSets reader, and gives back the
// outcome and the bytes of the file it left (if any).
#pragma once

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "karvo-arrow/builder.h"
#include "karvo-base/temp_dir.h"
#include "karvo-protocol/frame/arrow.h"
#include "karvo-protocol/frame/frame.h"
#include "karvo-protocol/plugin/plugin.h"

namespace karvo_write_fixture {

// What one write returned and left on disk. An empty `bytes` can mean no file or an empty one;
// file_exists tells the two apart.
struct WriteOutcome {
  karvo::Result<std::vector<std::string>> result;
  bool file_exists = false;
  std::string bytes;
};

// Each field takes its type from its own array, so schema and columns can't disagree on types. The
// result of make_batch is dereferenced unchecked, so callers must pass columns that form a valid
// batch.
inline karvo_arrow::RecordBatch batch_of(std::vector<std::pair<std::string, karvo_arrow::Array>> columns) {
  karvo_arrow::Schema schema;
  std::vector<karvo_arrow::Array> arrays;
  for (auto& [name, array] : columns) {
    schema.fields.push_back({name, array.type(), true, {}});
    arrays.push_back(array);
  }
  return *karvo_arrow::make_batch(schema, arrays);
}

// A missing optional becomes a null, which is distinct from an empty string: {"", nullopt} gives
// one empty value and one null.
inline karvo_arrow::Array strings(const std::vector<std::optional<std::string>>& values) {
  karvo_arrow::ArrayBuilder builder(karvo_arrow::DataType::utf8());
  for (const auto& value : values) {
    if (value) EXPECT_TRUE(builder.append_bytes(*value));
    else builder.append_null();
  }
  return builder.finish();
}

inline karvo_arrow::Array ints(const std::vector<std::optional<int64_t>>& values,
                               karvo_arrow::DataType type = karvo_arrow::DataType::int64()) {
  karvo_arrow::ArrayBuilder builder(type);
  for (const auto& value : values) value ? builder.append_int(*value) : builder.append_null();
  return builder.finish();
}

inline karvo_arrow::Array floats(const std::vector<double>& values,
                                 karvo_arrow::DataType type = karvo_arrow::DataType::float64()) {
  karvo_arrow::ArrayBuilder builder(type);
  for (double value : values) builder.append_float(value);
  return builder.finish();
}

/// Writes `batches` as one result set (or `set_count` declared sets) with `format`.
inline WriteOutcome run_write(karvo_protocol::plugin::Format& format, const std::string& format_name,
                              karvo_protocol::msg::Json options,
                              const std::vector<karvo_arrow::RecordBatch>& batches, size_t set_count = 1) {
  namespace frame = karvo_protocol::frame;
  // The folder belongs to this call and goes away on return, which is why the file's bytes are
  // copied into the outcome.
  auto folder = karvo::TempDir::create();
  const std::filesystem::path path = folder->path() / "out.txt";
  frame::StringWriter writer;
  for (const auto& batch : batches) {
    EXPECT_TRUE(frame::write_arrow(writer, *frame::encode_batch(batch)));
  }
  // One end frame follows all the batches, so two batches still form one result set. With a
  // set_count of 2 the second set is declared in the metas but has no frames in the input.
  EXPECT_TRUE(frame::write_json_text(writer, R"({"type":"result_set_end"})"));
  // All frames are in memory before the reader is made, so the write needs no second thread or
  // process to feed it.
  frame::StringReader reader(writer.bytes());
  karvo_protocol::plugin::Input input(reader);
  std::vector<karvo_protocol::msg::ResultSetMeta> metas(set_count);
  for (auto& meta : metas) meta.name = "rows";
  karvo_protocol::plugin::WriteRequest request{path.string(), format_name, std::move(options), metas, std::nullopt};
  karvo_protocol::plugin::ResultSets sets(metas, input);
  WriteOutcome outcome{format.write(request, sets)};
  // The file is looked for whether or not the write succeeded, so a test can also see what a
  // failed write left behind.
  outcome.file_exists = std::filesystem::exists(path);
  if (outcome.file_exists) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    outcome.bytes = bytes.str();
  }
  // Nothing but the output may be left in the folder: no temporary files.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder->path())) ++entries;
  // One entry is expected when out.txt exists and none otherwise, so out.txt plus a leftover file
  // counts 2 and fails the calling test.
  EXPECT_EQ(entries, outcome.file_exists ? 1u : 0u);
  return outcome;
}

}  // namespace karvo_write_fixture
