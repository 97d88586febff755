// AtomicFile: writes a file that nobody ever sees half-written. Bytes go to a
// temporary file in the destination's folder; commit() flushes and renames it
// into place. Without a commit the temporary file is removed.
#pragma once

#include <filesystem>
#include <string_view>

#include "karvo-base/result.h"
#include "karvo-base/unique_fd.h"

namespace karvo {

class AtomicFile {
 public:
  static Result<AtomicFile> create(const std::filesystem::path& destination);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  Result<void> write(std::string_view bytes);
  Result<void> commit();

 private:
  AtomicFile(std::filesystem::path destination, std::filesystem::path temporary, UniqueFd fd)
      : destination_(std::move(destination)), temporary_(std::move(temporary)), fd_(std::move(fd)) {}

  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  UniqueFd fd_;
};

/// Writes a whole file atomically.
Result<void> write_file_atomically(const std::filesystem::path& destination, std::string_view bytes);

}  // namespace karvo
