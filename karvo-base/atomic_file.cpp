/*
 * Writes to a hidden temporary file beside the destination and renames it into place on commit. A
 * non-empty temporary_ means that the object still owns that file, and the destructor then removes
 * it; moving from the object or committing clears the path. Call create, then write as often as
 * needed, then commit once.
 */
#include "karvo-base/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fmt/format.h>

namespace karvo {
namespace {

// Reads errno, so call it straight after the failed system call.
FileError io_error(const char* what, const std::filesystem::path& path) {
  // Saved first, because the formatting below may change errno.
  const int code = errno;
  return {fmt::format("can't {} `{}`: {}", what, path.string(), std::strerror(code)),
          std::error_code(code, std::generic_category())};
}

}  // namespace

Result<AtomicFile, FileError> AtomicFile::create(const std::filesystem::path& destination, Sync sync,
                                                 std::optional<std::filesystem::perms> mode) {
  std::filesystem::path folder = destination.parent_path();
  // A bare file name has no parent path.
  if (folder.empty()) folder = ".";
  // Staying in the same folder keeps the rename within one file system. For out/a.csv the pattern
  // is out/.a.csv.tmp-XXXXXX.
  std::string pattern = (folder / ("." + destination.filename().string() + ".tmp-XXXXXX")).string();
  // mkostemp replaces the X characters in place, so it needs a writable, zero-terminated copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return unexpected(io_error("create a temporary file for", destination));
  // From here on the object owns the file, so a failing fchmod also removes it.
  AtomicFile file(destination, std::filesystem::path(buffer.data()), UniqueFd(fd), sync);
  // mkostemp creates 0600; a finished file should get the usual permissions
  // unless the caller asked for others.
  mode_t bits = 0;
  if (mode) {
    bits = static_cast<mode_t>(*mode & std::filesystem::perms::mask);
  } else {
    // The umask can only be read by setting it, hence the second call to restore it. A umask of
    // 022 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bits = 0666 & ~mask;
  }
  if (::fchmod(fd, bits) != 0) return unexpected(io_error("set the permissions of", destination));
  return file;
}

AtomicFile::AtomicFile(AtomicFile&& other) noexcept
    : destination_(std::move(other.destination_)),
      temporary_(std::move(other.temporary_)),
      fd_(std::move(other.fd_)),
      sync_(other.sync_) {
  other.temporary_.clear();
}

AtomicFile::~AtomicFile() {
  if (temporary_.empty()) return;
  fd_.reset();
  ::unlink(temporary_.c_str());
}

Result<void, FileError> AtomicFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return unexpected(io_error("write", destination_));
    // write may take only part of the bytes; the loop sends the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void, FileError> AtomicFile::commit() {
  // The sync has to precede the rename, or the final name could point at bytes that never reached
  // the disk.
  if (sync_ == Sync::OnCommit && ::fsync(fd_.get()) != 0) return unexpected(io_error("flush", destination_));
  if (const int code = fd_.close(); code != 0) {
    // close returns its error code, but io_error reads errno.
    errno = code;
    return unexpected(io_error("close", destination_));
  }
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    return unexpected(io_error("move into place", destination_));
  }
  temporary_.clear();
  return {};
}

Result<void> write_file_atomically(const std::filesystem::path& destination, std::string_view bytes) {
  auto file = AtomicFile::create(destination);
  if (!file) return fail(std::move(file).error().message);
  if (auto written = file->write(bytes); !written) return fail(std::move(written).error().message);
  if (auto committed = file->commit(); !committed) return fail(std::move(committed).error().message);
  return {};
}

}  // namespace karvo
