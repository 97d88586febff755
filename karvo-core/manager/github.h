// GitHub releases as a plugin source and for the self-update: the first page
// (up to 100) of a repository's releases, read through fetch. Asset URLs are
// API addresses, which fetch asks for as octet streams.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-core/manager/fetch.h"
#include "karvo-core/manager/index.h"
#include "karvo-core/semver/version.h"

namespace karvo_core::manager {

struct GithubAsset {
  std::string name;
  std::string url;
};

struct GithubRelease {
  std::string tag_name;
  bool draft = false;
  std::vector<GithubAsset> assets;
};

struct Release {
  std::string tag;
  semver::Version version;
  /// (name, url) pairs.
  std::vector<std::pair<std::string, std::string>> assets;
};

/// "{api}/repos/{repository}/releases?per_page=100".
std::string releases_url(std::string_view repository, const FetchSettings& settings);
/// Reads a list-releases reply; the error is the reader's message alone.
karvo::Result<std::vector<GithubRelease>> parse_releases(std::string_view text);
/// The one-package index that the releases offer for `package`.
karvo::Result<Index> index_from_releases(const std::vector<GithubRelease>& releases,
                                         std::string_view repository, std::string_view package,
                                         const FetchSettings& settings);
/// Non-draft releases with a version tag, newest first. A listing fetched
/// from the web that names an asset by anything but a web address is refused.
karvo::Result<std::vector<Release>> github_releases(std::string_view repository,
                                                    const FetchSettings& settings);

}  // namespace karvo_core::manager
