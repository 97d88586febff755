// Downloading one build of a package version and proving it is the expected
// one: the digest published by the registry (inline or as a checksum file),
// checked against the project's pinned digests before anything is fetched.
// Nothing is written to disk; a refused download leaves no trace.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "karvo-base/result.h"
#include "karvo-core/lock/lock.h"
#include "karvo-core/manager/fetch.h"
#include "karvo-core/manager/index.h"

namespace karvo_core::manager {

struct Download {
  std::string bytes;
  /// Lower-case hex SHA-256 of the bytes.
  std::string digest;
};

/// "plugin package `{}` {}".
std::string install_label(std::string_view package, const semver::Version& version);

/// Fetches the build for `platform_key`. A build with no published or pinned
/// digest is accepted as it is; its digest is returned for pinning.
karvo::Result<Download> download_verified(const IndexPackage& package, const IndexVersion& version,
                                          const std::optional<lock::Checksums>& locked,
                                          std::string_view platform_key,
                                          const FetchSettings& settings);

/// The digests to pin after an install: the published ones, the locked ones
/// for other platforms, and `digest` for this platform.
lock::Checksums digests_to_record(const IndexVersion& version,
                                  const std::optional<lock::Checksums>& locked,
                                  const std::string& platform_key, std::string_view digest);

}  // namespace karvo_core::manager
