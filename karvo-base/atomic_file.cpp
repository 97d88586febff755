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

Error io_error(const char* what, const std::filesystem::path& path) {
  return fmt::format("can't {} `{}`: {}", what, path.string(), std::strerror(errno));
}

}  // namespace

Result<AtomicFile> AtomicFile::create(const std::filesystem::path& destination, Sync sync) {
  std::filesystem::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  std::string pattern = (folder / ("." + destination.filename().string() + ".tmp-XXXXXX")).string();
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  int fd = ::mkostemp(buffer.data(), O_CLOEXEC);
  if (fd < 0) return fail(io_error("create a temporary file for", destination));
  // mkostemp creates 0600; a finished file should get the usual permissions.
  mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  return AtomicFile(destination, std::filesystem::path(buffer.data()), UniqueFd(fd), sync);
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

Result<void> AtomicFile::write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(io_error("write", destination_));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<void> AtomicFile::commit() {
  if (sync_ == Sync::OnCommit && ::fsync(fd_.get()) != 0) return fail(io_error("flush", destination_));
  if (fd_.close() != 0) return fail(io_error("close", destination_));
  if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
    return fail(io_error("move into place", destination_));
  }
  temporary_.clear();
  return {};
}

Result<void> write_file_atomically(const std::filesystem::path& destination, std::string_view bytes) {
  auto file = AtomicFile::create(destination);
  if (!file) return unexpected(std::move(file).error());
  auto written = file->write(bytes);
  if (!written) return written;
  return file->commit();
}

}  // namespace karvo
