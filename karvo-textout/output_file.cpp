/*
 * Small blocks collect in buffer_ and reach the AtomicFile in the order written, while large ones
 * bypass the buffer. A failed flush ends commit before the file's own commit runs, so the
 * destination isn't replaced.
 */
#include "karvo-textout/output_file.h"

#include <fmt/format.h>

namespace karvo_textout {
namespace {

karvo::Result<void> write_to(karvo::AtomicFile& file, std::string_view bytes) {
  if (auto written = file.write(bytes); !written) return karvo::fail(std::move(written).error().message);
  return {};
}

}  // namespace

karvo::Result<OutputFile> OutputFile::create(const std::string& path) {
  auto file = karvo::AtomicFile::create(path, karvo::Sync::No);
  if (!file) return karvo::fail(fmt::format("can't create {}: {}", path, file.error().code.message()));
  return OutputFile(std::move(*file));
}

karvo::Result<void> OutputFile::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kBufferBytes) {
    auto flushed = flush();
    if (!flushed) return flushed;
  }
  // The buffer is empty whenever this branch is taken, which keeps the order: with 1 byte
  // buffered, a block of 262144 exceeds the limit and flushes it first.
  if (bytes.size() >= kBufferBytes) return write_to(file_, bytes);
  buffer_.append(bytes);
  return {};
}

karvo::Result<void> OutputFile::flush() {
  if (buffer_.empty()) return {};
  auto written = write_to(file_, buffer_);
  buffer_.clear();
  return written;
}

karvo::Result<void> OutputFile::commit() {
  auto flushed = flush();
  if (!flushed) return flushed;
  if (auto committed = file_.commit(); !committed) return karvo::fail(std::move(committed).error().message);
  return {};
}

}  // namespace karvo_textout
