/*
 * Replaces the running program's file with the one from a release archive whose digest matches.
 * replace drives the steps: it downloads SHA256SUMS, has expected_checksum pick out the archive's
 * digest, downloads the archive and compares, then passes the bytes to from_tar_gz and the result
 * to swap. The archive and its contents are held in memory until swap writes them, so a failure in
 * an earlier step leaves the installed file as it was. The order matters: unpacking comes after
 * the digest check.
 */
#include "karvo-cli/system/replace.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "karvo-base/atomic_file.h"
#include "karvo-cli/system/detect.h"
#include "karvo-core/manager/archive.h"
#include "karvo-core/manager/same_digest.h"
#include "karvo-core/semver/version.h"
#include "karvo-crypto/digest.h"
#include "karvo-text/lossy_utf8.h"
#include "karvo-text/unicode.h"

namespace karvo::system {
namespace {

namespace fs = std::filesystem;
namespace manager = karvo_core::manager;

constexpr std::string_view kSumsName = "SHA256SUMS";
constexpr std::string_view kProgramName = "karvo";
/// Owner read, write and execute; group and others read and execute.
constexpr fs::perms kProgramMode = static_cast<fs::perms>(0755);

std::optional<std::string> asset_url(const manager::Release& release, std::string_view name) {
  for (const auto& [asset, url] : release.assets) {
    if (asset == name) return url;
  }
  return std::nullopt;
}

// The position of the first white space in `text`, or its size.
std::size_t first_white_space(std::string_view text) {
  // Steps by whole code points, not bytes, so a multi-byte white space is recognised and the
  // returned position falls on the start of a character.
  for (std::size_t at = 0; at < text.size();) {
    const auto decoded = karvo_text::unicode::decode_at(text, at);
    if (karvo_text::unicode::is_white_space(decoded.scalar)) return at;
    at += decoded.length_bytes;
  }
  return text.size();
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return out;
}

Error write_error(const fs::path& folder, const std::error_code& code) {
  // Both codes mean missing rights (EACCES and EPERM on POSIX), so they share the advice to
  // re-run; other codes show the system's own message.
  if (code == std::errc::permission_denied || code == std::errc::operation_not_permitted) {
    return fmt::format(
        "the update failed: can't write to {} (permission denied); re-run with the permissions needed to change it "
        "(for example with sudo)",
        folder.string());
  }
  return fmt::format("the update failed: can't write to {}: {}", folder.string(), code.message());
}

Result<std::string> download(std::string_view url, const manager::FetchSettings& fetch) {
  auto bytes = manager::fetch(url, fetch);
  if (!bytes) return fail(fmt::format("the update failed: {}", bytes.error()));
  return bytes;
}

}  // namespace

std::string archive_name(const manager::Release& release) {
  return fmt::format("karvo-{}-{}.{}", karvo_core::semver::to_string(release.version), manager::platform(), "tar.gz");
}

std::optional<std::string> expected_checksum(std::string_view sums, std::string_view file_name) {
  // This copy has to live as long as the loop, because rest, line and name are views into it.
  const std::string text = karvo_text::lossy_utf8(sums);
  std::string_view rest = text;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    // On a last line without a newline, find gives npos and end becomes rest.size(). Capping end +
    // 1 at the size keeps remove_prefix in bounds and empties rest, which ends the loop.
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.ends_with('\r')) line.remove_suffix(1);
    line = karvo_text::unicode::trim(line);
    // For "AB12  *karvo.tar.gz" split is 4: the digest part is "AB12", returned as "ab12", and the
    // name is the trimmed remainder without its "*". A line with no white space gives its own
    // size, so its name is empty.
    const std::size_t split = first_white_space(line);
    std::string_view name = karvo_text::unicode::trim(line.substr(split));
    while (name.starts_with('*')) name.remove_prefix(1);
    if (name == file_name) return ascii_lower(line.substr(0, split));
  }
  return std::nullopt;
}

Result<Unpacked> from_tar_gz(std::string_view archive) {
  auto files = manager::find_files(archive, {kProgramName, kReceiptName});
  if (!files) return fail(fmt::format("the update failed: bad archive: {}", files.error()));
  const auto program = files->find(kProgramName);
  if (program == files->end()) return fail(fmt::format("the update failed: the archive has no {}", kProgramName));
  // The program's bytes are moved out of the local map, not copied. The receipt starts as none and
  // stays so when the archive lacks one, which isn't an error.
  Unpacked unpacked{std::move(program->second), std::nullopt};
  if (const auto receipt = files->find(kReceiptName); receipt != files->end()) unpacked.receipt = std::move(receipt->second);
  return unpacked;
}

Result<void> swap(const fs::path& folder, const fs::path& exe, std::string_view executable,
                  const std::optional<std::string>& receipt) {
  // The new bytes go to a separate file until commit, so a failed create or write returns with exe
  // still holding the old program.
  auto file = AtomicFile::create(exe, Sync::OnCommit, kProgramMode);
  if (!file) return fail(write_error(folder, file.error().code));
  auto written = file->write(executable);
  if (!written) return fail(write_error(folder, written.error().code));
  auto committed = file->commit();
  if (!committed) return fail(write_error(folder, committed.error().code));
  // The program is in place; a receipt that can't be written only costs the next detection.
  if (receipt) (void)write_file_atomically(folder / kReceiptName, *receipt);
  return {};
}

Result<void> replace(const fs::path& exe, const manager::Release& release, const manager::FetchSettings& fetch) {
  const std::string archive = archive_name(release);
  const std::optional<std::string> sums_url = asset_url(release, kSumsName);
  if (!sums_url) return fail(fmt::format("release {} has no {}", release.tag, kSumsName));
  auto sums = download(*sums_url, fetch);
  if (!sums) return fail(sums.error());
  const std::optional<std::string> expected = expected_checksum(*sums, archive);
  if (!expected) {
    return fail(fmt::format("the update failed: {} of {} has no entry for {}", kSumsName, release.tag, archive));
  }
  // The archive is fetched after its checksum entry has been found, so a release without a usable
  // entry ends before the archive download.
  const std::optional<std::string> archive_url = asset_url(release, archive);
  if (!archive_url) return fail(fmt::format("release {} has no {}", release.tag, archive));
  auto bytes = download(*archive_url, fetch);
  if (!bytes) return fail(bytes.error());
  // The digest covers the archive as downloaded, still compressed, since the entry in SHA256SUMS
  // names the archive and not the program inside it.
  const std::string computed = karvo_crypto::sha256_hex(*bytes);
  if (!manager::same_digest(*expected, computed)) {
    return fail(fmt::format("the update failed: {} doesn't match its {} entry (expected {}, got {})", archive,
                            kSumsName, *expected, computed));
  }
  auto unpacked = from_tar_gz(*bytes);
  if (!unpacked) return fail(unpacked.error());
  // swap needs a folder to write in. "/" has no relative path and a bare "karvo" has an empty
  // parent, so both are refused here.
  if (!exe.has_relative_path() || exe.parent_path().empty()) return fail("the running karvo has no directory");
  return swap(exe.parent_path(), exe, unpacked->executable, unpacked->receipt);
}

}  // namespace karvo::system
