// The file a text-writing plugin produces: bytes collect in a 256 KiB buffer
// (a 100 MB file in a few hundred writes) and go to a temporary file beside
// the destination, which `commit` flushes and renames into place. A write
// that fails or is dropped before `commit` leaves the destination as it
// was, never half-written.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "karvo-base/atomic_file.h"
#include "karvo-base/result.h"

namespace karvo_textout {

class OutputFile {
 public:
  static constexpr size_t kBufferBytes = 256 * 1024;

  /// Fails with "can't create {path}: {reason}".
  static karvo::Result<OutputFile> create(const std::string& path);

  karvo::Result<void> write(std::string_view bytes);
  /// Flushes the buffer and puts the file in place.
  karvo::Result<void> commit();

 private:
  explicit OutputFile(karvo::AtomicFile file) : file_(std::move(file)) { buffer_.reserve(kBufferBytes); }
  karvo::Result<void> flush();

  karvo::AtomicFile file_;
  std::string buffer_;
};

}  // namespace karvo_textout
