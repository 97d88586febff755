/*
 * Writes and reads the Arrow IPC file layout, either in memory or through a file descriptor.
 * Writing goes front to back: magic, schema message, batch messages whose places are noted as
 * blocks, end marker, and a footer that lists those blocks. Reading starts at the back: the last
 * ten bytes give the footer's length, and the footer gives the schema and the blocks. Each block
 * is checked against the footer's start when the reader is built, and later fetches by index rely
 * on that check. A FileWriter has to be created, written to and then closed, because close is what
 * writes the footer.
 */
#include "karvo-arrow/ipc/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>

#include "karvo-arrow/ipc/message.h"
#include "karvo-base/write_all.h"

namespace karvo_arrow::ipc {

namespace {

constexpr std::string_view kMagic("ARROW1", 6);
// The leading magic is padded to 8 bytes so that messages stay aligned.
constexpr int64_t kLeadingBytes = 8;
// Footer length (int32) and the trailing magic.
constexpr int64_t kTrailingBytes = 4 + 6;

std::string footer_bytes(const Schema& schema, const std::vector<fb::Block>& blocks) {
  flatbuffers::FlatBufferBuilder builder;
  auto schema_table = detail::build_schema(builder, schema);
  // The dictionary list is always written empty; from_footer refuses a file where it is not.
  auto dictionaries = builder.CreateVectorOfStructs(std::vector<fb::Block>{});
  auto batches = builder.CreateVectorOfStructs(blocks);
  builder.Finish(fb::CreateFooter(builder, fb::MetadataVersion_V5, schema_table, dictionaries, batches));
  std::string out(reinterpret_cast<const char*>(builder.GetBufferPointer()), builder.GetSize());
  // Taken before anything is appended, so it counts the flatbuffer alone. A 190-byte footer gives
  // 200 bytes in all: 190, then 4 for the length and 6 for the magic.
  const auto size = static_cast<int32_t>(out.size());
  out.append(reinterpret_cast<const char*>(&size), 4);
  out.append(kMagic);
  return out;
}

// Six bytes of magic and two zeros make up kLeadingBytes, the lowest offset that from_footer
// accepts for a block.
std::string leading_magic() { return std::string(kMagic) + std::string(2, '\0'); }

}  // namespace

karvo::Result<std::string> write_file(const Schema& schema, const std::vector<RecordBatch>& batches) {
  std::string out = leading_magic();
  // Room for the magic, schema and footer on top of the batches. It only sizes the reservation;
  // the string still grows if this is too little.
  int64_t estimate = 4096;
  for (const auto& batch : batches) estimate += detail::estimated_message_bytes(batch);
  out.reserve(static_cast<size_t>(estimate));
  detail::append_schema_message(schema, out);
  std::vector<fb::Block> blocks;
  for (const auto& batch : batches) {
    // The first batch that doesn't match the schema fails the whole call, and what was built so
    // far is dropped.
    auto matches = check_batch_matches(schema, batch);
    if (!matches) return karvo::unexpected(matches.error());
    const auto written = detail::append_batch_message(batch, out);
    // `out` starts with the file's first byte, so the offset within it is the file offset that the
    // footer needs.
    blocks.emplace_back(written.offset, written.metadata_bytes, written.body_bytes);
  }
  detail::append_end_of_stream(out);
  out += footer_bytes(schema, blocks);
  return out;
}

FileWriter::FileWriter(std::filesystem::path path, karvo::UniqueFd fd, Schema schema)
    : path_(std::move(path)),
      fd_(std::move(fd)),
      schema_(std::move(schema)),
      message_(std::make_unique<detail::BatchMessage>()) {}
// The moves and the destructor are defaulted here, where message.h makes BatchMessage a complete
// type, which unique_ptr needs in order to delete it.
FileWriter::FileWriter(FileWriter&&) noexcept = default;
FileWriter& FileWriter::operator=(FileWriter&&) noexcept = default;
FileWriter::~FileWriter() = default;

karvo::Result<FileWriter> FileWriter::create(const std::filesystem::path& path, Schema schema) {
  // O_TRUNC empties an existing file at once, before the schema or any batch has been written.
  karvo::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.is_open()) return karvo::fail(fmt::format("cannot create `{}`: {}", path.string(), std::strerror(errno)));
  FileWriter writer(path, std::move(fd), std::move(schema));
  // The head goes through append like everything else, so that position_ counts it and the first
  // block's offset falls after the schema message.
  std::string head = leading_magic();
  detail::append_schema_message(writer.schema_, head);
  auto ok = writer.append(head);
  if (!ok) return karvo::unexpected(ok.error());
  return writer;
}

// position_ moves only after write_all reports success, so it equals the file's length as long as
// no write has failed. Block offsets are taken from it.
karvo::Result<void> FileWriter::append(std::span<const std::string_view> pieces) {
  if (!fd_.is_open()) return karvo::fail(fmt::format("`{}` is already closed", path_.string()));
  auto written = karvo::write_all(fd_.get(), pieces);
  if (!written) return karvo::fail(fmt::format("cannot write `{}`: {}", path_.string(), written.error()));
  for (std::string_view piece : pieces) position_ += static_cast<int64_t>(piece.size());
  return {};
}

karvo::Result<void> FileWriter::append(std::string_view bytes) {
  return append(std::span<const std::string_view>(&bytes, 1));
}

// The body goes to the file straight from the batch's buffers.
karvo::Result<void> FileWriter::write(const RecordBatch& batch) {
  auto matches = check_batch_matches(schema_, batch);
  if (!matches) return karvo::unexpected(matches.error());
  // Lays the batch out in the message kept between calls. The views gathered below point into that
  // message and into the batch, so they hold only until this call returns; the next call clears
  // them before use.
  message_->lay_out(batch);
  pieces_.clear();
  pieces_.push_back(message_->metadata());
  for (const detail::BodyPiece& piece : message_->pieces()) {
    // An empty piece adds no view, and its padding is empty too, so the file stays in step with
    // the offsets from lay_out.
    if (piece.size > 0) pieces_.emplace_back(reinterpret_cast<const char*>(piece.data), static_cast<size_t>(piece.size));
    pieces_.push_back(detail::body_padding(piece.size));
  }
  // Read before append, which moves position_ past this message.
  const int64_t offset = position_;
  auto ok = append(pieces_);
  if (!ok) return ok;
  // Recorded only after the write succeeded, so the footer doesn't list a batch whose write
  // failed.
  blocks_.push_back({offset, static_cast<int32_t>(message_->metadata().size()), message_->body_bytes()});
  return {};
}

// The end marker goes before the footer, so that reading the messages in sequence stops ahead of
// the footer bytes. After a successful close, another write or close fails in append, because the
// descriptor is no longer open.
karvo::Result<void> FileWriter::close() {
  std::string tail;
  detail::append_end_of_stream(tail);
  std::vector<fb::Block> blocks;
  for (const auto& block : blocks_) blocks.emplace_back(block.offset, block.metadata_bytes, block.body_bytes);
  tail += footer_bytes(schema_, blocks);
  auto ok = append(tail);
  if (!ok) return ok;
  // The system may report a failed write only at close, so an error here counts as a write error.
  if (const int error = fd_.close(); error != 0) {
    return karvo::fail(fmt::format("cannot write `{}`: {}", path_.string(), std::strerror(error)));
  }
  return {};
}

namespace {

// Reads exactly `size` bytes at `offset`; a short read means the file was
// cut after it was opened.
karvo::Result<void> read_at(const karvo::UniqueFd& fd, const std::string& path, int64_t offset, uint8_t* into,
                            int64_t size) {
  int64_t done = 0;
  while (done < size) {
    // pread takes its offset explicitly and leaves the descriptor's own position alone, so reads
    // don't depend on one another. If 100 bytes are wanted and 60 arrive, the next turn asks for
    // 40 at offset + 60.
    const ssize_t n = ::pread(fd.get(), into + done, static_cast<size_t>(size - done), offset + done);
    // A signal can interrupt the call before any data arrives; the same range is then asked for
    // again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return karvo::fail(fmt::format("cannot read `{}`: {}", path, std::strerror(errno)));
    if (n == 0) return karvo::fail(fmt::format("`{}` ended early: it was cut while being read", path));
    done += n;
  }
  return {};
}

// Where the footer starts, from the file's first six and last ten bytes.
karvo::Result<int64_t> locate_footer(const uint8_t* head, const uint8_t* tail, int64_t size) {
  if (size < kLeadingBytes + kTrailingBytes || std::memcmp(head, kMagic.data(), kMagic.size()) != 0 ||
      std::memcmp(tail + 4, kMagic.data(), kMagic.size()) != 0) {
    return karvo::fail("not an Arrow file: the ARROW1 magic is missing");
  }
  int32_t footer_size;
  std::memcpy(&footer_size, tail, 4);
  // Worked out in 64 bits, so no int32 length can overflow it. For a 1000-byte file with a
  // 190-byte footer, the footer starts at 1000 - 10 - 190 = 800. Zero and negative lengths are
  // refused below, as is a footer that would reach into the leading magic.
  const int64_t footer_start = size - kTrailingBytes - footer_size;
  if (footer_size <= 0 || footer_start < kLeadingBytes) {
    return karvo::fail(fmt::format("the Arrow file's footer length {} does not fit the file", footer_size));
  }
  return footer_start;
}

}  // namespace

karvo::Result<FileReader> FileReader::open(const std::filesystem::path& path) {
  const std::string shown = path.string();
  auto file = std::make_shared<karvo::UniqueFd>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file->is_open()) return karvo::fail(fmt::format("cannot open `{}`: {}", shown, std::strerror(errno)));
  struct stat info;
  if (::fstat(file->get(), &info) != 0) return karvo::fail(fmt::format("cannot read `{}`: {}", shown, std::strerror(errno)));
  const auto size = static_cast<int64_t>(info.st_size);
  // Checked before the tail is read, since for a file under ten bytes the tail's offset would be
  // negative.
  if (size < kLeadingBytes + kTrailingBytes) {
    return karvo::fail(fmt::format("`{}` is not an Arrow file: it has only {} bytes", shown, size));
  }
  uint8_t head[6];
  uint8_t tail[kTrailingBytes];
  if (auto read = read_at(*file, shown, 0, head, 6); !read) return karvo::unexpected(read.error());
  if (auto read = read_at(*file, shown, size - kTrailingBytes, tail, kTrailingBytes); !read) {
    return karvo::unexpected(read.error());
  }
  auto footer_start = locate_footer(head, tail, size);
  if (!footer_start) return karvo::fail(fmt::format("`{}`: {}", shown, footer_start.error()));
  // Gets the length back from the start that locate_footer returned. It fits an int32 because it
  // was read from one.
  const auto footer_size = static_cast<int32_t>(size - kTrailingBytes - *footer_start);
  // Read into 8-byte words so that the flatbuffer is aligned.
  std::vector<uint64_t> footer((static_cast<size_t>(footer_size) + 7) / 8);
  // Reads only the footer's own bytes. A 190-byte footer gets 24 words, or 192 bytes, and the last
  // two stay zero.
  auto read = read_at(*file, shown, *footer_start, reinterpret_cast<uint8_t*>(footer.data()), footer_size);
  if (!read) return karvo::unexpected(read.error());
  auto reader = from_footer(reinterpret_cast<const uint8_t*>(footer.data()), footer_size, *footer_start);
  if (!reader) return karvo::fail(fmt::format("`{}`: {}", shown, reader.error()));
  // Setting file_ is what makes block_bytes and batch_stream read from disk instead of from
  // bytes_.
  reader->file_ = std::move(file);
  reader->path_ = shown;
  return reader;
}

karvo::Result<FileReader> FileReader::from_bytes(std::shared_ptr<const std::string> bytes) {
  // Stays valid when the shared pointer is moved below, because the string itself doesn't move.
  const auto* data = reinterpret_cast<const uint8_t*>(bytes->data());
  const auto size = static_cast<int64_t>(bytes->size());
  if (size < kLeadingBytes + kTrailingBytes) return karvo::fail("not an Arrow file: the ARROW1 magic is missing");
  auto footer_start = locate_footer(data, data + size - kTrailingBytes, size);
  if (!footer_start) return karvo::unexpected(footer_start.error());
  const auto footer_size = static_cast<int32_t>(size - kTrailingBytes - *footer_start);
  // Copied so that the flatbuffer is aligned wherever the footer happens to start.
  std::vector<uint64_t> footer((static_cast<size_t>(footer_size) + 7) / 8);
  std::memcpy(footer.data(), data + *footer_start, static_cast<size_t>(footer_size));
  auto reader = from_footer(reinterpret_cast<const uint8_t*>(footer.data()), footer_size, *footer_start);
  if (!reader) return reader;
  // Covers the file from its first byte, so block offsets index it directly, and ends at the
  // footer, the same limit that from_footer held the blocks to.
  reader->bytes_ = Buffer(std::move(bytes), data, *footer_start);
  return reader;
}

karvo::Result<FileReader> FileReader::from_footer(const uint8_t* footer_bytes, int32_t footer_size,
                                                  int64_t footer_start) {
  // The verifier has to pass before any footer field is read, since the accessors follow offsets
  // stored in the data.
  flatbuffers::Verifier verifier(footer_bytes, static_cast<size_t>(footer_size));
  if (!verifier.VerifyBuffer<fb::Footer>(nullptr)) return karvo::fail("the Arrow file's footer is corrupt");
  const fb::Footer* footer = flatbuffers::GetRoot<fb::Footer>(footer_bytes);
  auto schema = detail::decode_schema(footer->schema());
  if (!schema) return karvo::unexpected(schema.error());
  if (footer->dictionaries() != nullptr && footer->dictionaries()->size() > 0) {
    return karvo::fail("dictionary batches are not supported");
  }
  FileReader reader;
  reader.schema_ = std::move(*schema);
  // Encoded once from the decoded schema, so that batch_stream can copy it for every batch.
  detail::append_schema_message(reader.schema_, reader.stream_head_);
  if (footer->record_batches() != nullptr) {
    for (flatbuffers::uoffset_t i = 0; i < footer->record_batches()->size(); ++i) {
      const fb::Block block = detail::struct_at(footer->record_batches(), i);
      const int64_t offset = block.offset();
      const int64_t metadata = block.metadata_length();
      const int64_t body = block.body_length();
      // Each part is compared with what is left, so large values can't overflow a sum. With the
      // footer at 800, a block at 600 with 120 bytes of metadata may have at most 80 bytes of
      // body. The order matters: each subtraction relies on the tests before it.
      if (offset < kLeadingBytes || metadata <= 0 || body < 0 || offset > footer_start ||
          metadata > footer_start - offset || body > footer_start - offset - metadata) {
        return karvo::fail(fmt::format("a batch block of the Arrow file (offset {}) lies outside the file", offset));
      }
      reader.blocks_.push_back({offset, metadata, body});
    }
  }
  return reader;
}

karvo::Result<Buffer> FileReader::block_bytes(const Block& block) const {
  // The sum can't overflow, because from_footer kept the whole block ahead of the footer.
  const int64_t size = block.metadata_bytes + block.body_bytes;
  if (!file_) return bytes_.slice(block.offset, size);
  // new[] aligns to 16 bytes, more than the 8 the message layout needs.
  std::shared_ptr<uint8_t[]> owned(new uint8_t[static_cast<size_t>(size)]);
  auto read = read_at(*file_, path_, block.offset, owned.get(), size);
  if (!read) return karvo::unexpected(read.error());
  // Taken before `owned` is moved, as the order in which the arguments below are evaluated isn't
  // fixed.
  const uint8_t* data = owned.get();
  // The aliasing shared_ptr keeps the array alive for as long as a Buffer made from it does, so a
  // decoded batch can outlive this call and the reader.
  return Buffer(std::shared_ptr<const void>(std::move(owned), data), data, size);
}

// The index is the caller's duty: out of range it trips an assert and is not reported as an error.
// If the disk read fails, `out` already has its new size but an incomplete message, so its
// contents must not be used.
karvo::Result<void> FileReader::batch_stream(int64_t index, std::string& out) const {
  assert(index >= 0 && index < num_batches() && "FileReader: batch index out of range");
  const Block& block = blocks_[static_cast<size_t>(index)];
  std::string end;
  detail::append_end_of_stream(end);
  const auto head = stream_head_.size();
  const auto message = static_cast<size_t>(block.metadata_bytes + block.body_bytes);
  // Shrinking keeps the old bytes and growing fills only the new part, so a
  // reused buffer is never cleared; every byte is overwritten below.
  out.resize(head + message + end.size());
  std::memcpy(out.data(), stream_head_.data(), head);
  // Computed after the resize, which may move the string's memory.
  auto* place = reinterpret_cast<uint8_t*>(out.data() + head);
  if (file_) {
    auto read = read_at(*file_, path_, block.offset, place, static_cast<int64_t>(message));
    if (!read) return read;
  } else {
    std::memcpy(place, bytes_.data() + block.offset, message);
  }
  std::memcpy(out.data() + head + message, end.data(), end.size());
  return {};
}

karvo::Result<RecordBatch> FileReader::batch(int64_t index) const {
  assert(index >= 0 && index < num_batches() && "FileReader: batch index out of range");
  const Block& block = blocks_[static_cast<size_t>(index)];
  auto message_bytes = block_bytes(block);
  if (!message_bytes) return karvo::unexpected(message_bytes.error());
  // The buffer holds just this block, so its message starts at 0 and not at the block's file
  // offset.
  auto read = detail::read_message(*message_bytes, 0);
  if (!read) return karvo::unexpected(read.error());
  // The footer only says where a block lies, not what it holds, so an empty result or another kind
  // of message is refused here.
  if (!*read || (*read)->message->header_type() != fb::MessageHeader_RecordBatch) {
    return karvo::fail(fmt::format("block {} of the Arrow file is not a record batch", index));
  }
  // Decodes against the schema from the footer; the schema message at the front of the file isn't
  // consulted.
  return detail::decode_batch(schema_, **read);
}

// One unreadable batch fails the whole call, and no partial contents are returned. The reader is
// gone when this returns, but the batches hold on to the copied string through their buffers.
karvo::Result<StreamContents> read_file(std::string_view bytes) {
  auto reader = FileReader::from_bytes(std::make_shared<const std::string>(bytes));
  if (!reader) return karvo::unexpected(reader.error());
  StreamContents contents{reader->schema(), {}};
  for (int64_t i = 0; i < reader->num_batches(); ++i) {
    auto batch = reader->batch(i);
    if (!batch) return karvo::unexpected(batch.error());
    contents.batches.push_back(std::move(*batch));
  }
  return contents;
}

}  // namespace karvo_arrow::ipc
