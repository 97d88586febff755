/*
 * Streams the source block by block into an AtomicFile and commits it once the source is read to
 * its end. Two checks on the destination come before anything is opened, and system errors from
 * reading, writing and committing pass through in_words to become the message of the failed
 * Result.
 */
#include "karvo-core/run/local_copy.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "karvo-base/atomic_file.h"
#include "karvo-base/unique_fd.h"

namespace karvo_core::run {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kCopyBufferBytes = std::size_t{1} << 20;

struct Cause {
  std::errc code;
  const char* words;
};

// The system's own texts ("No space left on device", "Is a directory") read
// like a puzzle at the end of a delivery message.
constexpr std::array kCauses = {
    Cause{std::errc::no_space_on_device, "no space left on the device"},
    Cause{std::errc::permission_denied, "permission denied"},
    Cause{std::errc::operation_not_permitted, "permission denied"},
    Cause{std::errc::is_a_directory, "the destination is a folder"},
    Cause{std::errc::read_only_file_system, "the destination's file system is read-only"},
    Cause{std::errc::file_too_large, "the file is larger than the destination allows"},
};

/// The cause in words; the system's text for causes without a plainer one.
std::string in_words(std::error_code code) {
  // Comparing with std::errc matches by meaning, so a code from the system category is found as
  // well as a generic one.
  for (const Cause& cause : kCauses) {
    if (code == cause.code) return cause.words;
  }
  return code.message();
}

std::string in_words(int error_number) { return in_words(std::error_code(error_number, std::generic_category())); }

}  // namespace

karvo::Result<void> copy_atomically(const fs::path& source, const fs::path& destination) {
  // A destination that doesn't exist yet makes both checks below answer false rather than throw,
  // so a first copy goes ahead.
  std::error_code ignored;
  if (fs::is_directory(destination, ignored)) return karvo::fail("the destination is a folder");
  // This compares the files, not the spelling of their paths, so a link to the source or a detour
  // through `..` is caught too.
  if (fs::equivalent(source, destination, ignored)) return karvo::fail("the file is the source itself");
  karvo::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!in.is_open()) return karvo::fail(fmt::format("can't read {}: {}", source.string(), in_words(errno)));
  auto out = karvo::AtomicFile::create(destination, karvo::Sync::No);
  if (!out) return karvo::fail(in_words(out.error().code));
  std::vector<char> buffer(kCopyBufferBytes);
  for (;;) {
    const ssize_t n = ::read(in.get(), buffer.data(), buffer.size());
    // A signal arrived before any byte was read; nothing is lost by reading again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return karvo::fail(fmt::format("can't read {}: {}", source.string(), in_words(errno)));
    if (n == 0) break;
    // A read may return less than the buffer holds, so just the `n` bytes it delivered are passed
    // on.
    if (auto written = out->write(std::string_view(buffer.data(), static_cast<std::size_t>(n))); !written) {
      return karvo::fail(in_words(written.error().code));
    }
  }
  // Reached only after a read returned 0; each failure above returns without committing.
  if (auto committed = out->commit(); !committed) return karvo::fail(in_words(committed.error().code));
  return {};
}

}  // namespace karvo_core::run
