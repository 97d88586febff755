/*
 * Joins arrays by building new buffers in the order the array layout expects: validity, then
 * either values or offsets and data. The array version checks that the types match and adds up the
 * rows, since the helpers size their output from that total. The batch version checks the schemas
 * and runs the array version once per column. Inputs may be slices, so the helpers take each
 * array's offset into account.
 */
#include "karvo-arrow/compute/concatenate.h"

#include <fmt/format.h>

#include <limits>

namespace karvo_arrow::compute {

namespace {

Buffer joined_validity(const std::vector<Array>& arrays, int64_t total) {
  int64_t nulls = 0;
  for (const auto& array : arrays) nulls += array.null_count();
  // An empty buffer stands for a column without nulls, so no bitmap is allocated. Otherwise the
  // bitmap starts as zeros, meaning null, and each array has to fill in its own stretch.
  if (nulls == 0) return Buffer();
  std::vector<uint8_t> bitmap(static_cast<size_t>(bits::bytes_for(total)), 0);
  int64_t at = 0;
  for (const auto& array : arrays) {
    // An array without nulls may have no bitmap to copy from, so its bits are set one by one.
    if (array.null_count() == 0) {
      for (int64_t i = 0; i < array.length(); ++i) bits::set(bitmap.data(), at + i, true);
    } else {
      bits::copy(array.buffers()[0].data(), array.offset(), array.length(), bitmap.data(), at);
    }
    at += array.length();
  }
  return Buffer::from_vector(std::move(bitmap));
}

template <typename Offset>
karvo::Result<std::vector<Buffer>> joined_bytes(const std::vector<Array>& arrays, int64_t total) {
  // There is one offset more than there are rows, and the first stays 0. Joining "ab", null and
  // "c" gives 0, 2, 2, 3.
  std::vector<uint8_t> offsets((static_cast<size_t>(total) + 1) * sizeof(Offset), 0);
  std::vector<uint8_t> data;
  int64_t row = 0;
  for (const auto& array : arrays) {
    for (int64_t i = 0; i < array.length(); ++i) {
      // A null adds no bytes and repeats the previous end, so whatever the source holds under it
      // isn't carried over.
      const auto value = array.is_null(i) ? std::string_view() : array.bytes_value(i);
      data.insert(data.end(), value.begin(), value.end());
      // This must come before the narrowing below: with 32-bit offsets, an end past 2,147,483,647
      // would turn into a wrong offset.
      if (data.size() > static_cast<size_t>(std::numeric_limits<Offset>::max())) {
        return karvo::fail(fmt::format("the joined {} values hold more bytes than {} offsets can address",
                                       display_name(array.type()), sizeof(Offset) * 8));
      }
      const auto end = static_cast<Offset>(data.size());
      std::memcpy(offsets.data() + (row + 1) * static_cast<int64_t>(sizeof(Offset)), &end, sizeof end);
      ++row;
    }
  }
  std::vector<Buffer> buffers;
  buffers.push_back(Buffer::from_vector(std::move(offsets)));
  buffers.push_back(Buffer::from_vector(std::move(data)));
  return buffers;
}

std::vector<uint8_t> joined_fixed(const std::vector<Array>& arrays, int64_t total, int width) {
  // Booleans are packed eight to a byte and a slice may start in the middle of one, so they are
  // copied as bits. The wider types can be copied as whole bytes.
  if (width == 1) {
    std::vector<uint8_t> out(static_cast<size_t>(bits::bytes_for(total)), 0);
    int64_t at = 0;
    for (const auto& array : arrays) {
      bits::copy(array.buffers()[1].data(), array.offset(), array.length(), out.data(), at);
      at += array.length();
    }
    return out;
  }
  const int64_t bytes = width / 8;
  std::vector<uint8_t> out;
  out.reserve(static_cast<size_t>(total * bytes));
  for (const auto& array : arrays) {
    // The offset counts rows, so an Int32 slice starting at row 3 begins 12 bytes in.
    const uint8_t* start = array.buffers()[1].data() + array.offset() * bytes;
    out.insert(out.end(), start, start + array.length() * bytes);
  }
  return out;
}

}  // namespace

karvo::Result<Array> concatenate(const std::vector<Array>& arrays) {
  if (arrays.empty()) return karvo::fail("there are no arrays to concatenate");
  const DataType& type = arrays[0].type();
  int64_t total = 0;
  for (const auto& array : arrays) {
    // Types are compared in full, so timestamps that differ only in unit or zone are refused, not
    // converted.
    if (array.type() != type) {
      return karvo::fail(fmt::format("cannot concatenate {} and {} arrays", display_name(type), display_name(array.type())));
    }
    total += array.length();
  }
  // Null arrays have no value buffer, so they must leave before the helpers that read one.
  if (type.id == TypeId::Null) return Array(type, total, {});
  std::vector<Buffer> buffers{joined_validity(arrays, total)};
  if (is_binary_like(type.id)) {
    auto joined = has_large_offsets(type.id) ? joined_bytes<int64_t>(arrays, total) : joined_bytes<int32_t>(arrays, total);
    if (!joined) return karvo::unexpected(joined.error());
    buffers.insert(buffers.end(), joined->begin(), joined->end());
  } else {
    buffers.push_back(Buffer::from_vector(joined_fixed(arrays, total, bit_width(type.id))));
  }
  return Array(type, total, std::move(buffers));
}

karvo::Result<RecordBatch> concatenate(const Schema& schema, const std::vector<RecordBatch>& batches) {
  RecordBatch out{schema, {}, 0};
  for (const auto& batch : batches) {
    // Only the fields are compared. Batches may differ in schema metadata, and the result carries
    // that of the schema argument.
    if (batch.schema.fields != schema.fields) return karvo::fail("cannot concatenate batches of different schemas");
    out.num_rows += batch.num_rows;
  }
  for (size_t c = 0; c < schema.fields.size(); ++c) {
    std::vector<Array> parts;
    for (const auto& batch : batches) parts.push_back(batch.columns[c]);
    // With no batches there are no parts, which the array version rejects, so an empty column is
    // made here and the result still matches the schema.
    if (parts.empty()) {
      out.columns.push_back(empty_array(schema.fields[c].type));
      continue;
    }
    auto joined = concatenate(parts);
    if (!joined) return karvo::unexpected(joined.error());
    out.columns.push_back(std::move(*joined));
  }
  return out;
}

}  // namespace karvo_arrow::compute
