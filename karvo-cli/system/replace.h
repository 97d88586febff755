// Replacing the running program with a release's archive: download the
// release's SHA256SUMS and archive, check the digest, unpack in memory, and
// only then swap the program's file in one rename. Every failure is a
// finished text ("the update failed: ..."); before the swap nothing on disk
// has changed, and a failed swap leaves no temporary file behind.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "karvo-base/result.h"
#include "karvo-core/manager/fetch.h"
#include "karvo-core/manager/github.h"

namespace karvo::system {

/// What a release archive holds for us: the program and, optionally, its receipt.
struct Unpacked {
  std::string executable;
  std::optional<std::string> receipt;
};

/// "karvo-{version}-{platform}.tar.gz".
std::string archive_name(const karvo_core::manager::Release& release);

/// The checksum SHA256SUMS gives for `file_name`, lower-cased: the first line
/// naming it (a leading "*" on the name allowed); none when no line does.
std::optional<std::string> expected_checksum(std::string_view sums, std::string_view file_name);

Result<Unpacked> from_tar_gz(std::string_view archive);

/// Writes `executable` under a fresh name in `folder` (mode 0755, flushed)
/// and renames it onto `exe`; then puts the receipt, if any, beside it,
/// ignoring a failure there.
Result<void> swap(const std::filesystem::path& folder, const std::filesystem::path& exe, std::string_view executable,
                  const std::optional<std::string>& receipt);

/// Download, verify, unpack and swap; `exe` is the running program, canonical.
Result<void> replace(const std::filesystem::path& exe, const karvo_core::manager::Release& release,
                     const karvo_core::manager::FetchSettings& fetch);

}  // namespace karvo::system
