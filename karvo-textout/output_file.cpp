#include "karvo-textout/output_file.h"

#include <fmt/format.h>

namespace karvo_textout {

namespace {

// The operating system's reason at the end of a base-library error text.
std::string reason_of(const std::string& error) {
  const size_t colon = error.rfind(": ");
  return colon == std::string::npos ? error : error.substr(colon + 2);
}

}  // namespace

karvo::Result<OutputFile> OutputFile::create(const std::string& path) {
  auto file = karvo::AtomicFile::create(path, karvo::Sync::No);
  if (!file) return karvo::fail(fmt::format("can't create {}: {}", path, reason_of(file.error())));
  return OutputFile(std::move(*file));
}

karvo::Result<void> OutputFile::write(std::string_view bytes) {
  if (buffer_.size() + bytes.size() > kBufferBytes) {
    auto flushed = flush();
    if (!flushed) return flushed;
  }
  if (bytes.size() >= kBufferBytes) return file_.write(bytes);
  buffer_.append(bytes);
  return {};
}

karvo::Result<void> OutputFile::flush() {
  if (buffer_.empty()) return {};
  auto written = file_.write(buffer_);
  buffer_.clear();
  return written;
}

karvo::Result<void> OutputFile::commit() {
  auto flushed = flush();
  if (!flushed) return flushed;
  return file_.commit();
}

}  // namespace karvo_textout
