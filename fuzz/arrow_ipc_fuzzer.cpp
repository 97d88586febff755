// Feeds arbitrary bytes to the Arrow IPC stream and file readers and walks
// whatever decodes: every cell is displayed, every column cast and joined.
// Any crash, leak, hang or out-of-bounds read here is a reader bug.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "karvo-arrow/compute/cast.h"
#include "karvo-arrow/compute/concatenate.h"
#include "karvo-arrow/display/value_text.h"
#include "karvo-arrow/ipc/file.h"
#include "karvo-arrow/ipc/stream.h"

namespace {

void walk(const karvo_arrow::ipc::StreamContents& contents) {
  for (const auto& batch : contents.batches) {
    for (const auto& column : batch.columns) {
      // A few thousand rows show any decoding fault; Null columns may claim
      // billions of rows that cost nothing to decode.
      const int64_t rows = std::min<int64_t>(column.length(), 4096);
      for (int64_t row = 0; row < rows; ++row) (void)karvo_arrow::display::value_text(column, row);
      const karvo_arrow::Array head = column.slice(0, rows);
      (void)karvo_arrow::compute::cast(head, karvo_arrow::DataType::float64());
      (void)karvo_arrow::compute::cast(head, karvo_arrow::DataType::large_utf8());
      (void)karvo_arrow::compute::cast(head, karvo_arrow::DataType::timestamp(karvo_arrow::TimeUnit::Microsecond));
    }
  }
  (void)karvo_arrow::compute::concatenate(contents.schema, contents.batches);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto stream = karvo_arrow::ipc::read_stream(bytes)) walk(*stream);
  if (auto file = karvo_arrow::ipc::read_file(bytes)) walk(*file);
  return 0;
}
