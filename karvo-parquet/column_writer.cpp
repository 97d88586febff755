/*
 * Turns appended values into Snappy-compressed pages. An append adds one definition level and,
 * unless it is a null, the value's PLAIN bytes; when those bytes reach the limit, finish_page
 * joins levels and values, compresses them and adds the page to the chunk. take_chunk closes the
 * last page, which may be short, and readies the writer for the next row group.
 */
#include "karvo-parquet/column_writer.h"

#include <fmt/format.h>
#include <snappy.h>

#include "karvo-parquet/metadata.h"
#include "karvo-parquet/rle_hybrid.h"

namespace karvo_parquet {

namespace {

constexpr size_t kLengthBytes = 4;
// Flat schema, every column OPTIONAL: definition levels are 0 or 1.
constexpr int kLevelBitWidth = 1;

}  // namespace

karvo::Result<void> ColumnWriter::append_bytes(std::string_view value) {
  if (static_cast<int64_t>(value.size()) > kMaxByteArrayBytes) {
    return karvo::fail(fmt::format(
        "column `{}`: a value of {} bytes is longer than Parquet can store (at most {})",
        column_.name, value.size(), kMaxByteArrayBytes));
  }
  // A large value starts a page of its own, so no page outgrows the limit.
  if (!values_.empty() &&
      static_cast<int64_t>(values_.size() + kLengthBytes + value.size()) > page_bytes_) {
    finish_page();
  }
  // Pushed after the possible finish_page, so the level shares a page with its value.
  levels_.push_back(1);
  const auto length = static_cast<uint32_t>(value.size());
  char prefix[kLengthBytes];
  // Least significant byte first: a length of 300 becomes 2C 01 00 00.
  for (size_t b = 0; b < kLengthBytes; ++b)
    prefix[b] = static_cast<char>((length >> (8 * b)) & 0xFF);
  values_.append(prefix, kLengthBytes);
  values_.append(value);
  if (static_cast<int64_t>(values_.size()) >= page_bytes_) finish_page();
  return {};
}

void ColumnWriter::finish_page() {
  // No page is open when take_chunk follows an append that closed one. A page of nulls alone has
  // levels and is still written.
  if (levels_.empty()) return;
  page_.clear();
  append_rle_hybrid(page_, levels_, kLevelBitWidth);
  page_.append(values_);
  compressed_.resize(snappy::MaxCompressedLength(page_.size()));
  size_t compressed_size = 0;
  snappy::RawCompress(page_.data(), page_.size(), compressed_.data(), &compressed_size);
  const std::string header = encode_data_page_header(static_cast<int32_t>(levels_.size()),
                                                     static_cast<int32_t>(page_.size()),
                                                     static_cast<int32_t>(compressed_size));
  std::string& page = chunk_.pages.emplace_back();
  page.reserve(header.size() + compressed_size);
  page.append(header);
  page.append(compressed_.data(), compressed_size);
  chunk_.compressed_bytes += static_cast<int64_t>(page.size());
  // The header is not compressed, so its full size counts in both totals.
  chunk_.uncompressed_bytes += static_cast<int64_t>(header.size() + page_.size());
  chunk_.num_values += static_cast<int64_t>(levels_.size());
  chunk_.null_count += page_nulls_;
  chunk_values_ += static_cast<int64_t>(levels_.size());
  levels_.clear();
  values_.clear();
  page_nulls_ = 0;
  // At 0 the next append_bool starts a fresh byte instead of calling back() on the emptied
  // values_.
  bool_bits_ = 0;
}

Chunk ColumnWriter::take_chunk() {
  finish_page();
  Chunk chunk = std::move(chunk_);
  chunk_ = Chunk{};
  chunk_values_ = 0;
  return chunk;
}

}  // namespace karvo_parquet
