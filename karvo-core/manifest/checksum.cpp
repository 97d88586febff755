/*
 * Hashes files under the project root, lists the files a report draws on, and assigns error
 * diagnostics to the reports that own those files. report_files() supplies the ownership test in
 * report_errors(), and its paths go through slash() so that they compare as plain strings. A file
 * that can't be read is hashed as such and doesn't fail the call.
 */
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <set>

#include "karvo-base/unique_fd.h"
#include "karvo-core/manifest/manifest.h"
#include "karvo-core/slash.h"
#include "karvo-crypto/digest.h"

namespace karvo_core::manifest {
namespace {

namespace fs = std::filesystem;

/// The whole file, or none when it can't be opened or read (a folder, say).
std::optional<std::string> read_whole(const fs::path& path) {
  karvo::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  std::string content;
  std::array<char, 65536> buffer;
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) return content;
    content.append(buffer.data(), static_cast<size_t>(n));
  }
}

std::string little_endian_u64(std::uint64_t value) {
  std::string bytes(8, '\0');
  // Lowest byte first whatever the host's byte order: 258 becomes 02 01 and six zero bytes.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xff);
  return bytes;
}

bool is_file(const fs::path& path) {
  std::error_code error;
  return fs::is_regular_file(path, error);
}

}  // namespace

std::string checksum(const fs::path& root, const std::vector<std::string>& paths) {
  std::set<std::string> ordered(paths.begin(), paths.end());
  karvo_crypto::Sha256 digest;
  for (const std::string& path : ordered) {
    digest.update(path);
    // The length is given because a bare "\0" would convert to an empty view and add nothing.
    digest.update(std::string_view("\0", 1));
    std::optional<std::string> content = read_whole(root / path);
    if (!content) {
      digest.update(std::string_view("\0", 1));
      continue;
    }
    digest.update("\x01");
    // The length marks where the content ends, so bytes inside one file can't pass for the next
    // path's entry.
    digest.update(little_endian_u64(content->size()));
    digest.update(*content);
  }
  return karvo_crypto::hex(digest.finish());
}

std::vector<std::string> report_files(const project::Project& project, const project::Report& report) {
  std::set<std::string> files;
  files.insert(slash(report.file));
  for (const project::QueryEntry& entry : report.queries) files.insert(slash(entry.file));
  for (const project::Binding& binding : report.bindings) {
    for (const project::QueryEntry& entry : binding.queries) files.insert(slash(entry.file));
    if (!binding.output.template_) continue;
    const std::string& written = binding.output.template_->file;
    // The project root wins over templates/. When neither has the file, the path stays as written,
    // so the checksum still records the template and changes once it appears.
    if (is_file(project.root / written)) {
      files.insert(slash(written));
    } else if (is_file(project.root / "templates" / written)) {
      files.insert("templates/" + slash(written));
    } else {
      files.insert(slash(written));
    }
  }
  return {files.begin(), files.end()};
}

ReportErrors report_errors(const project::Project& project, const diag::Diagnostics& diagnostics) {
  std::vector<const diag::Diagnostic*> ordered = diagnostics.sorted();
  ReportErrors errors;
  for (const project::Report& report : project.reports) {
    std::vector<std::string> files = report_files(project, report);
    std::set<std::string> owned(files.begin(), files.end());
    for (const diag::Diagnostic* found : ordered) {
      if (found->severity != diag::Severity::Error || !found->file) continue;
      // Ownership is tested per report, so an error in a file two reports share is listed under
      // both.
      if (!owned.contains(slash(*found->file))) continue;
      errors[report.name].push_back(diag::to_text(*found));
    }
  }
  return errors;
}

}  // namespace karvo_core::manifest
