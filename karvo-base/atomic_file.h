// AtomicFile: writes a file that nobody ever sees half-written. Bytes go to a
// temporary file in the destination's folder, created exclusively (never
// through an existing name or link); commit() renames it into place, after
// forcing the bytes to disk unless the file is bulk output that can be
// written again. Without a commit the temporary file is removed. Failures
// carry the system error, for callers whose message depends on the cause.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <system_error>

#include "karvo-base/result.h"
#include "karvo-base/unique_fd.h"

namespace karvo {

/// Whether commit() waits for the bytes to reach the disk. State that a
/// later run reads back (locks, manifests, snapshots) is synced; a large
/// output file is not, since a sync costs about as much as writing it and a
/// rerun makes it again.
enum class Sync { OnCommit, No };

/// A failed file operation: the whole message, and the system error behind it.
struct FileError {
  Error message;
  std::error_code code;
};

class AtomicFile {
 public:
  /// Without a mode the file gets the usual permissions (0666 less the
  /// umask); with one it gets exactly those bits, whatever the umask.
  static Result<AtomicFile, FileError> create(const std::filesystem::path& destination, Sync sync = Sync::OnCommit,
                                              std::optional<std::filesystem::perms> mode = std::nullopt);

  AtomicFile(AtomicFile&& other) noexcept;
  AtomicFile& operator=(AtomicFile&&) = delete;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  Result<void, FileError> write(std::string_view bytes);
  /// Where the bytes go until commit(), for a writer that opens the file by
  /// name itself; whatever it wrote there is what commit() moves into place.
  const std::filesystem::path& temporary_path() const { return temporary_; }
  Result<void, FileError> commit();

 private:
  AtomicFile(std::filesystem::path destination, std::filesystem::path temporary, UniqueFd fd, Sync sync)
      : destination_(std::move(destination)), temporary_(std::move(temporary)), fd_(std::move(fd)), sync_(sync) {}

  std::filesystem::path destination_;
  std::filesystem::path temporary_;
  UniqueFd fd_;
  Sync sync_;
};

/// Writes a whole file atomically, with the usual permissions.
Result<void> write_file_atomically(const std::filesystem::path& destination, std::string_view bytes);

}  // namespace karvo
