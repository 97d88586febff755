/*
 * Reads a whole file into a string, in pieces of up to 64 KiB, and returns the system's error text
 * when opening or reading fails.
 */
#include "karvo-base/read_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "karvo-base/unique_fd.h"

namespace karvo {

Result<std::string> read_file(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.is_open()) return fail(std::strerror(errno));
  std::string text;
  struct stat info;
  // The size only reserves room; the loop decides where the end is, so a file that grows is still
  // read.
  if (::fstat(fd.get(), &info) == 0 && S_ISREG(info.st_mode)) text.reserve(static_cast<std::size_t>(info.st_size));
  char buffer[1 << 16];
  while (true) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail(std::strerror(errno));
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace karvo
