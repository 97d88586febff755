// The plugin registry index (`packages.json`) and its in-memory form, built
// either from a registry document or from a GitHub repository's releases;
// picking versions out of it. Read-only: installing is install.h's job.
// Every failure is an error text; nothing is printed.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-core/lock/lock.h"
#include "karvo-core/manager/fetch.h"
#include "karvo-core/project/records/records.h"
#include "karvo-core/semver/requirement.h"
#include "karvo-core/semver/version.h"
#include "karvo-protocol/plugin_id.h"

namespace karvo_core::manager {

struct Artifact {
  std::string url;
  /// Possibly empty.
  std::string sha256;
  std::optional<std::string> sha256_url;
  /// The published file name when the address doesn't end with it (a GitHub
  /// asset's API address); whether the build is an archive goes by this name.
  std::optional<std::string> file_name;

  friend bool operator==(const Artifact&, const Artifact&) = default;
};

struct IndexVersion {
  semver::Version version;
  /// Platform key -> build.
  std::map<std::string, Artifact> artifacts;
  std::uint32_t protocol = 0;

  friend bool operator==(const IndexVersion&, const IndexVersion&) = default;
};

struct IndexPackage {
  std::string name;
  std::string description;
  std::vector<karvo_protocol::PluginId> provides;
  std::vector<IndexVersion> versions;

  /// The version to install on `platform_key`: protocol 0 with a build there,
  /// chosen by prefer_stable.
  std::optional<IndexVersion> best(const semver::Requirement& requirement,
                                   std::string_view platform_key) const;
  /// The first version equal in every part; no protocol or platform filter.
  std::optional<IndexVersion> exact(const semver::Version& version) const;
};

struct Index {
  std::vector<IndexPackage> plugins;
  std::uint32_t schema = 0;

  /// The index document at a web address, `file://` address or path. A
  /// document fetched from the web may name only web addresses.
  static karvo::Result<Index> load_from(std::string_view address, const FetchSettings& settings);
  /// The system registry (settings.registry_url).
  static karvo::Result<Index> load(const FetchSettings& settings);
  /// A one-package index from the releases of `repository` (owner/name).
  static karvo::Result<Index> from_github(std::string_view repository, std::string_view package,
                                          const FetchSettings& settings);
  /// The index to install the declared package `package` from; a `local:`
  /// source has nothing to install and is an error.
  static karvo::Result<Index> for_source(const project::PluginSource& source, std::string_view package,
                                         const FetchSettings& settings);

  const IndexPackage* package(std::string_view name) const;
  /// Packages providing a plugin of that name, of any kind, in index order.
  std::vector<const IndexPackage*> providers_of_name(std::string_view plugin_name) const;
  std::vector<const IndexPackage*> providers(const karvo_protocol::PluginId& id) const;
};

/// Parses an index document; the error is the reader's message alone
/// ("missing field `url`", "duplicate field `name`", ...).
karvo::Result<Index> parse_index(std::string_view text);

/// The non-empty published digests of a version, by platform key.
lock::Checksums published_checksums(const IndexVersion& version);

/// The packages' names in backticks, joined by ", ": "`a`, `b`".
std::string quoted_names(const std::vector<const IndexPackage*>& packages);

}  // namespace karvo_core::manager
