/*
 * Encodes the two kinds of Parquet metadata in Thrift's compact protocol: the header in front of
 * each data page and the footer that describes the whole file. The footer is built top down, with
 * the schema first, then the row groups with their chunks, then the key-value pairs and the
 * creator. Helpers append to one shared CompactWriter, so the order of calls is the order of
 * bytes, and whatever a helper opens it has to close before it returns.
 */
#include "karvo-parquet/metadata.h"

#include <cassert>
#include <cstdint>

#include "karvo-parquet/thrift_compact.h"

namespace karvo_parquet {

namespace {

using thrift::CompactWriter;
using thrift::ElementType;

// Format numbers this writer uses.
constexpr int32_t kDataPage = 0;
constexpr int32_t kPlain = 0;
constexpr int32_t kRle = 3;
constexpr int32_t kSnappy = 1;
constexpr int32_t kOptional = 1;
// Readers treat 1 and 2 alike; 1 is what every reader accepts.
constexpr int32_t kFileVersion = 1;

// Field ids of the structs written here, named as the format names them.
namespace page_header {
// Id 4 is the optional checksum, which is not written.
constexpr int16_t kType = 1, kUncompressedPageSize = 2, kCompressedPageSize = 3,
                  kDataPageHeader = 5;
}
namespace data_page_header {
constexpr int16_t kNumValues = 1, kEncoding = 2, kDefinitionLevelEncoding = 3,
                  kRepetitionLevelEncoding = 4;
}
namespace schema_element {
// Fields are written in rising id order, so the compact protocol can store an id as a small step
// from the one before.
constexpr int16_t kType = 1, kTypeLength = 2, kRepetitionType = 3, kName = 4, kNumChildren = 5,
                  kConvertedType = 6, kScale = 7, kPrecision = 8, kLogicalType = 10;
}
namespace logical_type {
constexpr int16_t kString = 1, kDecimal = 5, kDate = 6, kTime = 7, kTimestamp = 8, kInteger = 10,
                  kUnknown = 11, kFloat16 = 15;
}
namespace file_metadata {
constexpr int16_t kVersion = 1, kSchema = 2, kNumRows = 3, kRowGroups = 4, kKeyValueMetadata = 5,
                  kCreatedBy = 6;
}
namespace row_group {
constexpr int16_t kColumns = 1, kTotalByteSize = 2, kNumRows = 3, kFileOffset = 5,
                  kTotalCompressedSize = 6, kOrdinal = 7;
}
namespace column_chunk {
constexpr int16_t kFileOffset = 2, kMetaData = 3;
}
namespace column_metadata {
constexpr int16_t kType = 1, kEncodings = 2, kPathInSchema = 3, kCodec = 4, kNumValues = 5,
                  kTotalUncompressedSize = 6, kTotalCompressedSize = 7, kDataPageOffset = 9,
                  kStatistics = 12;
}
namespace statistics {
constexpr int16_t kNullCount = 3;
}

// Writes a union member that has no parameters: the field id alone carries the meaning.
void empty_struct(CompactWriter& out, int16_t id) {
  out.begin_struct_field(id);
  out.end_struct();
}

// Writes the unit as a union nested in field `id`: microseconds become a struct whose one field,
// 2, is an empty struct.
void time_unit(CompactWriter& out, int16_t id, TimeUnit unit) {
  out.begin_struct_field(id);
  switch (unit) {
    case TimeUnit::Millis:
      empty_struct(out, 1);
      break;
    case TimeUnit::Micros:
      empty_struct(out, 2);
      break;
    case TimeUnit::Nanos:
      empty_struct(out, 3);
      break;
  }
  out.end_struct();
}

// LogicalType is a union: a struct with exactly one field set.
void write_logical_type(CompactWriter& out, const LogicalType& type) {
  out.begin_struct_field(schema_element::kLogicalType);
  // std::visit needs an overload for each alternative of LogicalType, so a new alternative has to
  // be given its field here as well.
  struct Visitor {
    CompactWriter& out;
    void operator()(const StringType&) const { empty_struct(out, logical_type::kString); }
    void operator()(const DecimalType& decimal) const {
      out.begin_struct_field(logical_type::kDecimal);
      // Scale is field 1 and precision field 2, the reverse of their order in DecimalType:
      // DecimalType{38, 4} writes 4 and then 38.
      out.field_i32(1, decimal.scale);
      out.field_i32(2, decimal.precision);
      out.end_struct();
    }
    void operator()(const DateType&) const { empty_struct(out, logical_type::kDate); }
    void operator()(const TimeType& time) const {
      out.begin_struct_field(logical_type::kTime);
      out.field_bool(1, time.adjusted_to_utc);
      time_unit(out, 2, time.unit);
      out.end_struct();
    }
    void operator()(const TimestampType& timestamp) const {
      out.begin_struct_field(logical_type::kTimestamp);
      out.field_bool(1, timestamp.adjusted_to_utc);
      time_unit(out, 2, timestamp.unit);
      out.end_struct();
    }
    void operator()(const IntType& integer) const {
      out.begin_struct_field(logical_type::kInteger);
      // The width is a one-byte integer in the format, unlike the 32-bit fields elsewhere.
      out.field_i8(1, integer.bit_width);
      out.field_bool(2, integer.is_signed);
      out.end_struct();
    }
    void operator()(const NullType&) const { empty_struct(out, logical_type::kUnknown); }
    void operator()(const Float16Type&) const { empty_struct(out, logical_type::kFloat16); }
  };
  std::visit(Visitor{out}, type);
  out.end_struct();
}

// Writes the schema tree as a flat list, parent before children. The root takes one element and
// each column one more, so five columns make a list of six.
void write_schema(CompactWriter& out, const std::vector<Column>& columns) {
  out.begin_list_field(file_metadata::kSchema, ElementType::Struct,
                       static_cast<int64_t>(columns.size()) + 1);
  out.begin_struct_element();
  out.field_binary(schema_element::kName, "schema");
  // The child count is how a reader tells which of the following elements belong to the root.
  out.field_i32(schema_element::kNumChildren, static_cast<int32_t>(columns.size()));
  out.end_struct();
  for (const Column& column : columns) {
    out.begin_struct_element();
    // The enum's value goes into the file unchanged, so the enumerators of PhysicalType have to
    // keep the format's numbers. The same holds for ConvertedType below.
    out.field_i32(schema_element::kType, static_cast<int32_t>(column.physical));
    if (column.physical == PhysicalType::FixedLenByteArray) {
      out.field_i32(schema_element::kTypeLength, column.type_length);
    }
    // Has to agree with ColumnWriter, which stores a definition level for each value, null or not.
    // Declared as required, the column would be read without levels and the page bytes misread.
    out.field_i32(schema_element::kRepetitionType, kOptional);
    out.field_binary(schema_element::kName, column.name);
    if (column.converted)
      out.field_i32(schema_element::kConvertedType, static_cast<int32_t>(*column.converted));
    // Older readers find a decimal's parameters here, not in the logical type.
    if (const auto* decimal =
            column.logical ? std::get_if<DecimalType>(&*column.logical) : nullptr) {
      out.field_i32(schema_element::kScale, decimal->scale);
      out.field_i32(schema_element::kPrecision, decimal->precision);
    }
    if (column.logical) write_logical_type(out, *column.logical);
    out.end_struct();
  }
}

// Writes one column's part of a row group: the type and name come from the column, the sizes,
// counts and offset from what the file writer recorded.
void write_chunk(CompactWriter& out, const Column& column, const ChunkMeta& chunk) {
  out.begin_struct_element();
  // Deprecated and read by nobody; 0 says no metadata lies outside the footer.
  out.field_i64(column_chunk::kFileOffset, 0);
  out.begin_struct_field(column_chunk::kMetaData);
  out.field_i32(column_metadata::kType, static_cast<int32_t>(column.physical));
  // PLAIN is for the values and RLE for the definition levels. The size given here goes out ahead
  // of the elements, so it has to match the number of element calls that follow.
  out.begin_list_field(column_metadata::kEncodings, ElementType::I32, 2);
  out.element_i32(kPlain);
  out.element_i32(kRle);
  // The path has a single part because no column is nested.
  out.begin_list_field(column_metadata::kPathInSchema, ElementType::Binary, 1);
  out.element_binary(column.name);
  out.field_i32(column_metadata::kCodec, kSnappy);
  out.field_i64(column_metadata::kNumValues, chunk.num_values);
  // Both totals include the page headers, as added up in finish_page.
  out.field_i64(column_metadata::kTotalUncompressedSize, chunk.uncompressed_bytes);
  out.field_i64(column_metadata::kTotalCompressedSize, chunk.compressed_bytes);
  // Counted from the start of the file, and it points at the first page's header, not at its data.
  out.field_i64(column_metadata::kDataPageOffset, chunk.data_page_offset);
  out.begin_struct_field(column_metadata::kStatistics);
  out.field_i64(statistics::kNullCount, chunk.null_count);
  // The three calls close the statistics, the metadata and the list element, innermost first.
  out.end_struct();
  out.end_struct();
  out.end_struct();
}

// Writes the row groups in file order, pairing chunks with columns by index.
void write_row_groups(CompactWriter& out, const std::vector<Column>& columns,
                      const std::vector<RowGroupMeta>& row_groups) {
  out.begin_list_field(file_metadata::kRowGroups, ElementType::Struct,
                       static_cast<int64_t>(row_groups.size()));
  for (size_t ordinal = 0; ordinal < row_groups.size(); ++ordinal) {
    const RowGroupMeta& group = row_groups[ordinal];
    assert(group.chunks.size() == columns.size() && "encode_file_metadata: one chunk per column");
    out.begin_struct_element();
    out.begin_list_field(row_group::kColumns, ElementType::Struct,
                         static_cast<int64_t>(columns.size()));
    // The totals have higher field ids than the column list, so they can be summed while the
    // chunks are written.
    int64_t uncompressed = 0;
    int64_t compressed = 0;
    for (size_t i = 0; i < columns.size(); ++i) {
      write_chunk(out, columns[i], group.chunks[i]);
      uncompressed += group.chunks[i].uncompressed_bytes;
      compressed += group.chunks[i].compressed_bytes;
    }
    out.field_i64(row_group::kTotalByteSize, uncompressed);
    out.field_i64(row_group::kNumRows, group.num_rows);
    // A group without columns has no first chunk to take the offset from, so the field is left
    // out.
    if (!group.chunks.empty())
      out.field_i64(row_group::kFileOffset, group.chunks.front().data_page_offset);
    out.field_i64(row_group::kTotalCompressedSize, compressed);
    // The ordinal is an optional 16-bit field. Group 32767 is the last that fits; later groups go
    // without one instead of wrapping to a negative number.
    if (ordinal <= static_cast<size_t>(INT16_MAX))
      out.field_i16(row_group::kOrdinal, static_cast<int16_t>(ordinal));
    out.end_struct();
  }
}

}  // namespace

// Encodes the header that goes directly before a page's compressed bytes. Neither size counts the
// header itself, and num_values includes nulls.
std::string encode_data_page_header(int32_t num_values, int32_t uncompressed_bytes,
                                    int32_t compressed_bytes) {
  CompactWriter out;
  out.field_i32(page_header::kType, kDataPage);
  out.field_i32(page_header::kUncompressedPageSize, uncompressed_bytes);
  out.field_i32(page_header::kCompressedPageSize, compressed_bytes);
  out.begin_struct_field(page_header::kDataPageHeader);
  out.field_i32(data_page_header::kNumValues, num_values);
  out.field_i32(data_page_header::kEncoding, kPlain);
  out.field_i32(data_page_header::kDefinitionLevelEncoding, kRle);
  // No repetition levels are written, but the field is required.
  out.field_i32(data_page_header::kRepetitionLevelEncoding, kRle);
  out.end_struct();
  // Closes the page header itself, the outermost struct, which has no begin call of its own.
  out.end_struct();
  return out.take();
}

// Encodes the footer. Both row_groups and the chunks in them have to be in the order written, with
// one chunk per column in schema order.
std::string encode_file_metadata(const std::vector<Column>& columns,
                                 const std::vector<RowGroupMeta>& row_groups,
                                 const KeyValues& key_values, std::string_view created_by) {
  CompactWriter out;
  out.field_i32(file_metadata::kVersion, kFileVersion);
  write_schema(out, columns);
  // The file's row count has a lower field id than the row groups, so it is summed in a pass of
  // its own before they are written.
  int64_t rows = 0;
  for (const auto& group : row_groups) rows += group.num_rows;
  out.field_i64(file_metadata::kNumRows, rows);
  write_row_groups(out, columns, row_groups);
  // The list is optional in the format, so without pairs the field is left out.
  if (!key_values.empty()) {
    out.begin_list_field(file_metadata::kKeyValueMetadata, ElementType::Struct,
                         static_cast<int64_t>(key_values.size()));
    for (const auto& [key, value] : key_values) {
      out.begin_struct_element();
      // Fields 1 and 2 of a pair are its key and its value.
      out.field_binary(1, key);
      out.field_binary(2, value);
      out.end_struct();
    }
  }
  out.field_binary(file_metadata::kCreatedBy, created_by);
  out.end_struct();
  return out.take();
}

}  // namespace karvo_parquet
