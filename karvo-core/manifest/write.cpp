#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "karvo-base/unique_fd.h"
#include "karvo-crypto/digest.h"
#include "karvo-core/manifest/manifest.h"
#include "karvo-core/secrets/secrets.h"
#include "karvo-core/target/target.h"

namespace karvo_core::manifest {
namespace {

namespace fs = std::filesystem;

constexpr int kIndent = 2;
constexpr mode_t kFileMode = 0666;

/// Writes, flushes and closes; the system's error text on failure.
karvo::Result<void> write_and_sync(const fs::path& path, std::string_view bytes) {
  karvo::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, kFileMode));
  if (fd.get() < 0) return karvo::fail(std::strerror(errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return karvo::fail(std::strerror(errno));
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  if (::fdatasync(fd.get()) != 0) return karvo::fail(std::strerror(errno));
  if (int error = fd.close(); error != 0) return karvo::fail(std::strerror(error));
  return {};
}

}  // namespace

std::string render(const Json& document) {
  // Masked value by value before serialising: a secret that JSON writes with
  // escapes would survive masking of the finished text. Masked keys may move,
  // hence sorting again.
  Json masked = sorted(secrets::mask_json(document));
  return masked.dump(kIndent, ' ', false, Json::error_handler_t::replace) + "\n";
}

karvo::Result<std::string> write(const project::Project& project, const ReportErrors& errors) {
  const std::string text = render(build(project, errors));
  const fs::path& folder = project.target_path;
  auto ensured = target::ensure(folder);
  if (!ensured) return karvo::fail(fmt::format("can't create {}: {}", folder.string(), ensured.error()));
  const fs::path destination = folder / kFileName;
  // The process id keeps two processes writing into one target folder apart.
  const fs::path temporary = folder / fmt::format(".manifest.json.{}.tmp", ::getpid());
  auto written = write_and_sync(temporary, text);
  if (written && ::rename(temporary.c_str(), destination.c_str()) != 0) {
    written = karvo::fail(std::strerror(errno));
  }
  if (!written) {
    ::unlink(temporary.c_str());
    return karvo::fail(fmt::format("can't write {}: {}", destination.string(), written.error()));
  }
  return karvo_crypto::sha256_hex(text);
}

karvo::Result<void> remove(const fs::path& target_path) {
  std::error_code error;
  if (!fs::remove(target_path / kFileName, error)) {
    return karvo::fail(error ? error.message() : std::strerror(ENOENT));
  }
  return {};
}

}  // namespace karvo_core::manifest
