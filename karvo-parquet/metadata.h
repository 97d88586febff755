// Parquet's own metadata in the Thrift compact protocol: the header before
// each data page and the footer (FileMetaData) with the schema, the row
// groups' column chunks and the key-value pairs. Sizes and offsets are
// whatever the caller measured; nothing here checks them against the bytes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "karvo-parquet/schema.h"

namespace karvo_parquet {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

/// One column's chunk of one row group: PLAIN values, RLE levels, Snappy pages.
struct ChunkMeta {
  int64_t data_page_offset = 0;
  int64_t num_values = 0;
  int64_t null_count = 0;
  /// Page headers included, as the footer counts them.
  int64_t uncompressed_bytes = 0;
  int64_t compressed_bytes = 0;
};

struct RowGroupMeta {
  std::vector<ChunkMeta> chunks;
  int64_t num_rows = 0;
};

/// A DATA_PAGE header: PLAIN values, RLE definition levels.
std::string encode_data_page_header(int32_t num_values, int32_t uncompressed_bytes,
                                    int32_t compressed_bytes);

/// The FileMetaData of a file whose row groups hold one chunk per column.
std::string encode_file_metadata(const std::vector<Column>& columns,
                                 const std::vector<RowGroupMeta>& row_groups,
                                 const KeyValues& key_values, std::string_view created_by);

}  // namespace karvo_parquet
