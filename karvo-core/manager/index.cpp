/*
 * Loads a registry index and answers questions about it. Loading fetches the document, parses it
 * with parse_index and, when it came from the web, checks the addresses inside it before handing
 * it out. The lookups are plain scans in index order; those that return packages give pointers
 * into the Index, which stay valid only while it lives and its plugin list is unchanged. The
 * version lookups return copies.
 */
#include "karvo-core/manager/index.h"

#include <fmt/format.h>

#include "karvo-core/manager/version_order.h"

namespace karvo_core::manager {
namespace {

// A remote index must not make the installer read files of this machine.
karvo::Result<void> check_remote_addresses(const Index& index) {
  // Builds for all platforms are checked, not just the one in use, so a single bad address refuses
  // the whole index.
  for (const IndexPackage& package : index.plugins) {
    for (const IndexVersion& version : package.versions) {
      for (const auto& [platform_key, artifact] : version.artifacts) {
        if (!is_web_address(artifact.url)) {
          return karvo::fail(fmt::format("`{}` isn't a web address", artifact.url));
        }
        if (artifact.sha256_url && !is_web_address(*artifact.sha256_url)) {
          return karvo::fail(fmt::format("`{}` isn't a web address", *artifact.sha256_url));
        }
      }
    }
  }
  return {};
}

}  // namespace

karvo::Result<Index> Index::load_from(std::string_view address, const FetchSettings& settings) {
  auto bytes = fetch(address, settings);
  // A fetch failure is passed on as it is; only a document that was read but is unusable gets the
  // "isn't a valid index" wording below.
  if (!bytes) return karvo::fail(bytes.error());
  auto index = parse_index(*bytes);
  if (index && is_web_address(address)) {
    auto checked = check_remote_addresses(*index);
    if (!checked) index = karvo::fail(checked.error());
  }
  if (!index) {
    return karvo::fail(
        fmt::format("the plugin registry at {} isn't a valid index: {}", address, index.error()));
  }
  return index;
}

karvo::Result<Index> Index::load(const FetchSettings& settings) {
  return load_from(settings.registry_url, settings);
}

const IndexPackage* Index::package(std::string_view name) const {
  for (const IndexPackage& candidate : plugins) {
    // When two packages share a name, the first one in the index wins.
    if (candidate.name == name) return &candidate;
  }
  return nullptr;
}

std::vector<const IndexPackage*> Index::providers_of_name(std::string_view plugin_name) const {
  std::vector<const IndexPackage*> found;
  for (const IndexPackage& candidate : plugins) {
    for (const karvo_protocol::PluginId& id : candidate.provides) {
      if (id.name == plugin_name) {
        found.push_back(&candidate);
        // One match is enough: a package that provides both source/csv and format/csv must be
        // listed once.
        break;
      }
    }
  }
  return found;
}

std::vector<const IndexPackage*> Index::providers(const karvo_protocol::PluginId& id) const {
  std::vector<const IndexPackage*> found;
  for (const IndexPackage& candidate : plugins) {
    for (const karvo_protocol::PluginId& provided : candidate.provides) {
      if (provided == id) {
        found.push_back(&candidate);
        break;
      }
    }
  }
  return found;
}

std::optional<IndexVersion> IndexPackage::best(const semver::Requirement& requirement,
                                               std::string_view platform_key) const {
  std::vector<IndexVersion> installable;
  for (const IndexVersion& candidate : versions) {
    // Filtering comes before the choice, so a newer version without a build for this platform
    // can't hide an older one that has it.
    if (candidate.protocol == 0 && candidate.artifacts.contains(std::string(platform_key))) {
      installable.push_back(candidate);
    }
  }
  // The explicit reference return type lets versions be compared in place instead of being copied.
  return prefer_stable(installable, requirement,
                       [](const IndexVersion& item) -> const semver::Version& {
                         return item.version;
                       });
}

std::optional<IndexVersion> IndexPackage::exact(const semver::Version& version) const {
  for (const IndexVersion& candidate : versions) {
    if (candidate.version == version) return candidate;
  }
  return std::nullopt;
}

std::string quoted_names(const std::vector<const IndexPackage*>& packages) {
  std::string joined;
  for (const IndexPackage* package : packages) {
    if (!joined.empty()) joined += ", ";
    joined += fmt::format("`{}`", package->name);
  }
  return joined;
}

}  // namespace karvo_core::manager
