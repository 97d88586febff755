// Record batch bodies: laying out the buffers of each column on write (sliced
// arrays are rebased so the written buffers start at row 0), and rebuilding
// arrays that alias the message body on read.
#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>

#include "karvo-arrow/ipc/message.h"

namespace karvo_arrow::ipc::detail {

namespace {

constexpr int64_t kBodyAlignment = 64;
constexpr int64_t kMaxBatchRows = std::numeric_limits<int32_t>::max();

// Rounds up to the next multiple of 64: 0 stays 0, 1 and 64 both give 64, and 65 gives 128. An
// empty buffer therefore takes no room in the body.
int64_t padded(int64_t size) { return (size + kBodyAlignment - 1) / kBodyAlignment * kBodyAlignment; }

}  // namespace

// The address is taken after the move, from the vector as it sits in owned_, so the piece points
// at bytes that last until lay_out clears owned_. Taking it from the parameter's place in the
// container order matters: push first, then point.
void BatchMessage::add_owned(std::vector<uint8_t> bytes) {
  owned_.push_back(std::move(bytes));
  pieces_.push_back({owned_.back().data(), static_cast<int64_t>(owned_.back().size())});
}

// A bitmap can only be shared when its first row starts on a byte boundary. With offset 16 the
// piece starts at byte 2 of the buffer. With offset 3 the bits are copied so that row 3 lands at
// bit 0 of a new buffer, which owned_ keeps alive.
void BatchMessage::add_bits(const Buffer& buffer, int64_t offset, int64_t length) {
  if ((offset & 7) == 0) return add(buffer.data() + offset / 8, bits::bytes_for(length));
  std::vector<uint8_t> copy(static_cast<size_t>(bits::bytes_for(length)), 0);
  bits::copy(buffer.data(), offset, length, copy.data(), 0);
  add_owned(std::move(copy));
}

// Needs at least one row, because the value range of row 0 and of the last row are both read;
// add_column deals with empty arrays before calling this. It adds two pieces, offsets first and
// then value bytes. For a slice whose offsets are 5, 8, 12 it writes 0, 3, 7 and only value bytes
// 5 up to 12.
template <typename Offset>
void BatchMessage::add_offsets(const Array& array) {
  const auto* first = array.buffers()[1].data() + array.offset() * static_cast<int64_t>(sizeof(Offset));
  const auto count = array.length() + 1;
  Offset start;
  std::memcpy(&start, first, sizeof start);
  // Offsets that already start at 0 fit the written values as they are, so they are shared instead
  // of copied.
  if (start == 0) {
    add(first, count * static_cast<int64_t>(sizeof(Offset)));
  } else {
    std::vector<uint8_t> rebased(static_cast<size_t>(count) * sizeof(Offset));
    for (int64_t i = 0; i < count; ++i) {
      Offset value;
      std::memcpy(&value, first + i * static_cast<int64_t>(sizeof(Offset)), sizeof value);
      value -= start;
      std::memcpy(rebased.data() + i * static_cast<int64_t>(sizeof(Offset)), &value, sizeof value);
    }
    add_owned(std::move(rebased));
  }
  // The same start that was subtracted from the offsets is where the value bytes begin, so the two
  // pieces must be cut from the same row range.
  const int64_t begin = array.value_range(0).first;
  const int64_t end = array.value_range(array.length() - 1).second;
  add(array.buffers()[2].data() + begin, end - begin);
}

// The number and order of pieces per type is a contract with BodyReader::read_column: none for
// Null, validity and values for fixed widths, and validity, offsets and values for variable
// widths. A skipped or extra piece would shift every later column's buffers on read.
void BatchMessage::add_column(const Array& array) {
  const TypeId id = array.type().id;
  if (id == TypeId::Null) return;
  // Without nulls the bitmap is left out, but an empty piece still holds its slot.
  if (array.null_count() > 0) add_bits(array.buffers()[0], array.offset(), array.length());
  else add(nullptr, 0);
  const int width = bit_width(id);
  if (width == 1) return add_bits(array.buffers()[1], array.offset(), array.length());
  if (width > 0) {
    const int64_t bytes = width / 8;
    return add(array.buffers()[1].data() + array.offset() * bytes, array.length() * bytes);
  }
  // An empty array still writes one zero offset, 4 or 8 bytes wide. It can't go through
  // add_offsets, which would ask for the value range of row -1.
  if (array.length() == 0) {
    const uint8_t zeros[8] = {};
    add_owned(std::vector<uint8_t>(zeros, zeros + (has_large_offsets(id) ? 8 : 4)));
    return add(nullptr, 0);
  }
  if (has_large_offsets(id)) return add_offsets<int64_t>(array);
  add_offsets<int32_t>(array);
}

// The pieces point into the batch's buffers or into owned_, so the batch must stay alive until
// they are written, and the next call makes earlier pieces invalid.
void BatchMessage::lay_out(const RecordBatch& batch) {
  pieces_.clear();
  owned_.clear();
  std::vector<fb::FieldNode> nodes;
  nodes.reserve(batch.columns.size());
  for (const auto& column : batch.columns) {
    nodes.emplace_back(column.length(), column.null_count());
    add_column(column);
  }
  std::vector<fb::Buffer> buffers;
  buffers.reserve(pieces_.size());
  body_bytes_ = 0;
  // The recorded size is the unpadded one, while the running offset moves by the padded size.
  // Pieces of 10 and 100 bytes get offsets 0 and 64, and the body is 64 + 128 = 192 bytes.
  for (const auto& piece : pieces_) {
    buffers.emplace_back(body_bytes_, piece.size);
    body_bytes_ += padded(piece.size);
  }
  builder_.Clear();
  auto batch_table = fb::CreateRecordBatch(builder_, batch.num_rows, builder_.CreateVectorOfStructs(nodes),
                                           builder_.CreateVectorOfStructs(buffers));
  // The body length is part of the message, so all pieces have to be summed before the metadata is
  // built.
  builder_.Finish(fb::CreateMessage(builder_, fb::MetadataVersion_V5, fb::MessageHeader_RecordBatch,
                                    batch_table.Union(), body_bytes_));
  metadata_.clear();
  append_framed_metadata(builder_, metadata_);
}

// The gap is at most 63 bytes, so kZeros is long enough. The view refers to static storage and may
// be kept after the call, as FileWriter::write does in its piece list.
std::string_view body_padding(int64_t size) {
  static constexpr char kZeros[kBodyAlignment] = {};
  return std::string_view(kZeros, static_cast<size_t>(padded(size) - size));
}

// Used to reserve memory ahead of writing. The validity bitmap is counted even for columns without
// nulls, and a low result costs a reallocation, not a wrong file.
int64_t estimated_message_bytes(const RecordBatch& batch) {
  constexpr int64_t kMetadataAllowance = 1024;
  int64_t bytes = kMetadataAllowance;
  for (const auto& column : batch.columns) {
    const TypeId id = column.type().id;
    const int64_t rows = column.length();
    bytes += bits::bytes_for(rows) + 2 * kBodyAlignment;
    const int width = bit_width(id);
    if (width == 1) bytes += bits::bytes_for(rows) + kBodyAlignment;
    else if (width > 0) bytes += rows * (width / 8) + kBodyAlignment;
    else if (id != TypeId::Null) {
      bytes += (rows + 1) * (has_large_offsets(id) ? 8 : 4) + 2 * kBodyAlignment;
      if (rows > 0) bytes += column.value_range(rows - 1).second - column.value_range(0).first;
    }
  }
  return bytes;
}

// The returned offset counts from the start of `out`, so it is a file offset only if `out` holds
// the file from its first byte.
WrittenMessage append_batch_message(const RecordBatch& batch, std::string& out) {
  BatchMessage message;
  message.lay_out(batch);
  WrittenMessage written;
  written.offset = static_cast<int64_t>(out.size());
  const size_t needed = out.size() + message.metadata().size() + static_cast<size_t>(message.body_bytes());
  // Growing to at least twice the capacity keeps a long run of appends from copying the whole
  // string for each batch. With capacity 100 and 110 needed, it reserves 200.
  if (out.capacity() < needed) out.reserve(std::max(needed, out.capacity() * 2));
  out += message.metadata();
  written.metadata_bytes = static_cast<int32_t>(message.metadata().size());
  written.body_bytes = message.body_bytes();
  // Appended piece by piece rather than zero-filled first: each body byte is written once.
  for (const BodyPiece& piece : message.pieces()) {
    if (piece.size > 0) out.append(reinterpret_cast<const char*>(piece.data), static_cast<size_t>(piece.size));
    out += body_padding(piece.size);
  }
  return written;
}

namespace {

// Walks the field nodes and buffers of a batch message in schema order.
class BodyReader {
 public:
  BodyReader(const fb::RecordBatch* batch, Buffer body) : batch_(batch), body_(std::move(body)) {}

  karvo::Result<Array> read_column(const Field& field, int64_t rows);

  // Meaningful once every field has been read; a false result then means that the message and the
  // schema disagree.
  bool consumed_all() const {
    return node_ == batch_->nodes()->size() && buffer_ == batch_->buffers()->size();
  }

 private:
  karvo::Result<Buffer> next_buffer(const Field& field);

  const fb::RecordBatch* batch_;
  Buffer body_;
  flatbuffers::uoffset_t node_ = 0;
  flatbuffers::uoffset_t buffer_ = 0;
};

karvo::Result<Buffer> BodyReader::next_buffer(const Field& field) {
  if (buffer_ >= batch_->buffers()->size()) {
    return karvo::fail(fmt::format("column `{}` lacks buffers in the batch", field.name));
  }
  const fb::Buffer buffer = struct_at(batch_->buffers(), buffer_++);
  const int64_t offset = buffer.offset();
  const int64_t length = buffer.length();
  // The length is compared with what remains after the offset, since adding two large values from
  // the message could overflow. In a 100-byte body, offset 60 with length 50 fails because only 40
  // bytes remain.
  if (offset < 0 || length < 0 || offset > body_.size() || length > body_.size() - offset) {
    return karvo::fail(fmt::format("a buffer of column `{}` (offset {}, {} bytes) lies outside the {}-byte body",
                                   field.name, offset, length, body_.size()));
  }
  return body_.slice(offset, length);
}

// Takes one field node and then the type's buffers, moving both cursors, so columns have to be
// read in schema order and each only once.
karvo::Result<Array> BodyReader::read_column(const Field& field, int64_t rows) {
  if (node_ >= batch_->nodes()->size()) return karvo::fail(fmt::format("column `{}` has no field node in the batch", field.name));
  const fb::FieldNode node = struct_at(batch_->nodes(), node_++);
  if (node.length() != rows) {
    return karvo::fail(fmt::format("column `{}` has {} rows but the batch has {}", field.name, node.length(), rows));
  }
  if (node.null_count() < 0 || node.null_count() > rows) {
    return karvo::fail(fmt::format("column `{}` claims {} nulls in {} rows", field.name, node.null_count(), rows));
  }
  const TypeId id = field.type.id;
  // A Null column has a node but no buffers, so the buffer cursor must stay where it is.
  if (id == TypeId::Null) return Array(field.type, rows, {});
  std::vector<Buffer> buffers;
  const int count = is_binary_like(id) ? 3 : 2;
  for (int i = 0; i < count; ++i) {
    auto buffer = next_buffer(field);
    if (!buffer) return karvo::unexpected(buffer.error());
    buffers.push_back(std::move(*buffer));
  }
  // With no nulls, a bitmap that was sent anyway is dropped.
  if (node.null_count() == 0) buffers[0] = Buffer();
  else if (buffers[0].is_empty()) return karvo::fail(fmt::format("column `{}` has nulls but no validity bitmap", field.name));
  // An empty variable-width column may come without its single zero offset.
  if (is_binary_like(id) && rows == 0 && buffers[1].is_empty()) {
    // Eight zero bytes serve as one offset of either width, 4 or 8.
    const uint8_t zeros[8] = {};
    buffers[1] = Buffer::from_vector(std::vector<uint8_t>(zeros, zeros + 8));
  }
  Array array(field.type, rows, std::move(buffers), node.null_count());
  auto valid = validate(array);
  if (!valid) return karvo::fail(fmt::format("column `{}`: {}", field.name, valid.error()));
  return array;
}

}  // namespace

karvo::Result<RecordBatch> decode_batch(const Schema& schema, const MessageRead& read) {
  const fb::RecordBatch* batch = read.message->header_as_RecordBatch();
  if (batch == nullptr) return karvo::fail("a record batch message has no batch");
  if (batch->compression() != nullptr) return karvo::fail("compressed Arrow record batches are not supported");
  // The reader dereferences both vectors, so they may be missing only when there are no fields, in
  // which case the function returns before a reader is made.
  if (batch->nodes() == nullptr || batch->buffers() == nullptr) {
    if (!schema.fields.empty()) return karvo::fail("a record batch lacks its field nodes or buffers");
  }
  const int64_t rows = batch->length();
  // Columns without buffers (Null, or none at all) don't bound the row count,
  // so a few bytes could otherwise announce rows beyond any real batch.
  if (rows < 0 || rows > kMaxBatchRows) return karvo::fail(fmt::format("a record batch claims {} rows", rows));
  RecordBatch out{schema, {}, rows};
  if (schema.fields.empty()) return out;
  BodyReader reader(batch, read.body);
  for (const auto& field : schema.fields) {
    auto column = reader.read_column(field, rows);
    if (!column) return karvo::unexpected(column.error());
    out.columns.push_back(std::move(*column));
  }
  if (!reader.consumed_all()) return karvo::fail("a record batch has more field nodes or buffers than its schema needs");
  return out;
}

karvo::Result<Schema> decode_schema_message(const MessageRead& read) {
  if (read.message->header_type() != fb::MessageHeader_Schema) {
    return karvo::fail("the stream does not start with a schema message");
  }
  return decode_schema(read.message->header_as_Schema());
}

}  // namespace karvo_arrow::ipc::detail
