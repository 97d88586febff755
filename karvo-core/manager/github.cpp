/*
 * Reads a GitHub repository's release listing and turns it into either a plugin package index or a
 * sorted list of releases. Both paths start with fetch_releases, which fetches one page and parses
 * the JSON, and both skip drafts and tags that aren't versions. For an index, match_asset then
 * reads the platform, and perhaps a plugin id, out of each asset's file name, and checksum_url
 * pairs the asset with its checksum file. Github_releases keeps all assets and orders the releases
 * by version.
 */
#include "karvo-core/manager/github.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>

#include "karvo-core/manager/json_record.h"
#include "karvo-core/manager/version_order.h"
#include "karvo-protocol/plugin_id.h"

namespace karvo_core::manager {
namespace {

using json_record::Record;
using nlohmann::json;

karvo::Result<GithubAsset> read_asset(const json& value) {
  auto record = Record::open(value, "GithubAsset", {"name", "url"});
  if (!record) return karvo::fail(record.error());
  auto name = record->text("name");
  if (!name) return karvo::fail(name.error());
  auto url = record->text("url");
  if (!url) return karvo::fail(url.error());
  return GithubAsset{*name, *url};
}

karvo::Result<GithubRelease> read_release(const json& value) {
  auto record = Record::open(value, "GithubRelease", {"tag_name", "draft", "assets"});
  if (!record) return karvo::fail(record.error());
  GithubRelease release;
  auto tag = record->text("tag_name");
  if (!tag) return karvo::fail(tag.error());
  release.tag_name = *tag;
  auto draft = record->optional_bool("draft");
  if (!draft) return karvo::fail(draft.error());
  // A release without a draft flag counts as published.
  release.draft = draft->value_or(false);
  const json* assets = record->find("assets");
  // Missing or null assets mean a release with none; any other value that isn't an array is an
  // error.
  if (assets == nullptr || assets->is_null()) return release;
  if (!assets->is_array()) return karvo::fail(json_record::invalid_type(*assets, "a sequence"));
  for (const json& item : *assets) {
    auto asset = read_asset(item);
    if (!asset) return karvo::fail(asset.error());
    release.assets.push_back(*asset);
  }
  return release;
}

// Strips each leading "v", so "v1.2.0" and "1.2.0" give the same version. A tag that still doesn't
// parse gives nullopt, which callers take as a release to skip, not as an error.
std::optional<semver::Version> tag_version(std::string_view tag) {
  while (tag.starts_with('v')) tag.remove_prefix(1);
  auto version = semver::parse_version(tag);
  if (!version) return std::nullopt;
  return *version;
}

std::string web_host(const FetchSettings& settings) {
  std::string_view web = settings.github_web;
  const auto scheme_end = web.find("://");
  if (scheme_end != std::string_view::npos) web.remove_prefix(scheme_end + 3);
  return std::string(web);
}

// Removes repeated suffixes too. The suffix must not be empty, because every string ends with an
// empty one and the loop would not end.
void strip_suffixes(std::string& rest, std::string_view suffix) {
  while (rest.ends_with(suffix)) rest.resize(rest.size() - suffix.size());
}

// What an asset's name reveals. The plugin is set when the name is that of a single plugin's
// executable, and left empty when it is the package's own executable name.
struct AssetMatch {
  std::string platform_key;
  std::optional<karvo_protocol::PluginId> plugin;
};

// Splits the name around the version pattern. With "-1.2.0-", the name
// "tool-1.2.0-linux-x86_64.tar.gz" has the prefix "tool", which must name this package or a plugin
// called like it, and the rest "linux-x86_64.tar.gz", which becomes the platform key
// "linux-x86_64".
std::optional<AssetMatch> match_asset(std::string_view asset_name, std::string_view pattern,
                                      std::string_view package) {
  const auto at = asset_name.find(pattern);
  if (at == std::string_view::npos) return std::nullopt;
  const std::string_view prefix = asset_name.substr(0, at);
  AssetMatch match;
  if (prefix != karvo_protocol::package_executable_name(package)) {
    auto single = karvo_protocol::parse_executable_name(prefix);
    if (!single || single->second != package) return std::nullopt;
    match.plugin = karvo_protocol::PluginId{single->first, single->second};
  }
  std::string rest(asset_name.substr(at + pattern.size()));
  // Archive suffixes go before ".exe", so "windows-x86_64.exe.tar.gz" is reduced to
  // "windows-x86_64".
  strip_suffixes(rest, ".tar.gz");
  strip_suffixes(rest, ".tgz");
  strip_suffixes(rest, ".exe");
  // A dot left over marks some other kind of file. This keeps "linux-x86_64.tar.gz.sha256" from
  // being taken for a build of its own.
  if (rest.empty() || rest.find('.') != std::string::npos) return std::nullopt;
  match.platform_key = rest;
  return match;
}

std::optional<std::string> checksum_url(const GithubRelease& release, std::string_view asset) {
  // The checksum file is named after the full asset name, archive suffix included: "a.tar.gz" goes
  // with "a.tar.gz.sha256".
  const std::string wanted = fmt::format("{}.sha256", asset);
  for (const GithubAsset& candidate : release.assets) {
    if (candidate.name == wanted) return candidate.url;
  }
  return std::nullopt;
}

}  // namespace

std::string releases_url(std::string_view repository, const FetchSettings& settings) {
  // 100 is the largest page size GitHub's API allows.
  return fmt::format("{}/repos/{}/releases?per_page=100", settings.github_api, repository);
}

karvo::Result<std::vector<GithubRelease>> parse_releases(std::string_view text) {
  auto document = json_record::parse(text);
  if (!document) return karvo::fail(document.error());
  if (!document->is_array()) return karvo::fail(json_record::invalid_type(*document, "a sequence"));
  std::vector<GithubRelease> releases;
  for (const json& item : *document) {
    auto release = read_release(item);
    // One malformed release fails the whole listing instead of being left out.
    if (!release) return karvo::fail(release.error());
    releases.push_back(*release);
  }
  return releases;
}

namespace {

// One page of the repository's release listing, read strictly.
karvo::Result<std::vector<GithubRelease>> fetch_releases(std::string_view repository, const FetchSettings& settings) {
  const std::string url = releases_url(repository, settings);
  auto reply = fetch(url, settings);
  if (!reply) return karvo::fail(reply.error());
  auto releases = parse_releases(*reply);
  if (!releases) {
    return karvo::fail(fmt::format("{}: unexpected reply from GitHub: {}", url, releases.error()));
  }
  return releases;
}

}  // namespace

karvo::Result<Index> index_from_releases(const std::vector<GithubRelease>& releases,
                                         std::string_view repository, std::string_view package,
                                         const FetchSettings& settings) {
  IndexPackage entry{std::string(package), fmt::format("from {}/{}", web_host(settings), repository),
                     {}, {}};
  // Collected over all releases, without duplicates, so a plugin that appears in ten releases
  // still counts as one below.
  std::vector<karvo_protocol::PluginId> plugins;
  for (const GithubRelease& release : releases) {
    if (release.draft) continue;
    const auto version = tag_version(release.tag_name);
    if (!version) continue;
    // Built from the parsed version, not the tag, so a tag "v1.2.0" looks for "-1.2.0-" in the
    // asset names.
    const std::string pattern = fmt::format("-{}-", semver::to_string(*version));
    IndexVersion indexed{*version, {}, 0};
    for (const GithubAsset& asset : release.assets) {
      const auto match = match_asset(asset.name, pattern, package);
      if (!match) continue;
      if (match->plugin && std::find(plugins.begin(), plugins.end(), *match->plugin) == plugins.end()) {
        plugins.push_back(*match->plugin);
      }
      // If two assets give the same platform key, the later one in the listing wins. The inline
      // digest stays empty because the listing is read for names and addresses alone; the checksum
      // address takes its place.
      indexed.artifacts[match->platform_key] =
          Artifact{asset.url, "", checksum_url(release, asset.name), asset.name};
    }
    // Releases with no matching asset are dropped, so the index holds just versions with at least
    // one build.
    if (!indexed.artifacts.empty()) entry.versions.push_back(std::move(indexed));
  }
  if (entry.versions.empty()) {
    return karvo::fail(fmt::format(
        "no release of {}/{} has a `{}-<version>-<platform>` asset for any platform",
        web_host(settings), repository, karvo_protocol::package_executable_name(package)));
  }
  // Several plugins (or none) are left for the program itself to name when probed.
  if (plugins.size() == 1) entry.provides = plugins;
  Index index;
  index.schema = 2;
  index.plugins.push_back(std::move(entry));
  return index;
}

karvo::Result<Index> Index::from_github(std::string_view repository, std::string_view package,
                                        const FetchSettings& settings) {
  auto releases = fetch_releases(repository, settings);
  if (!releases) return karvo::fail(releases.error());
  return index_from_releases(*releases, repository, package, settings);
}

karvo::Result<std::vector<Release>> github_releases(std::string_view repository,
                                                    const FetchSettings& settings) {
  auto releases = fetch_releases(repository, settings);
  if (!releases) return karvo::fail(releases.error());
  std::vector<Release> found;
  for (const GithubRelease& release : *releases) {
    if (release.draft) continue;
    const auto version = tag_version(release.tag_name);
    if (!version) continue;
    Release entry{release.tag_name, *version, {}};
    for (const GithubAsset& asset : release.assets) {
      // A listing read from the web must not make the update read files of this machine.
      if (is_web_address(settings.github_api) && !is_web_address(asset.url)) {
        // One such address refuses the whole listing, not just its asset.
        return karvo::fail(fmt::format("{}: unexpected reply from GitHub: `{}` isn't a web address",
                                       releases_url(repository, settings), asset.url));
      }
      entry.assets.emplace_back(asset.name, asset.url);
    }
    found.push_back(std::move(entry));
  }
  // Puts the highest version first. The comparison must stay strict, as sorting requires; releases
  // that compare equal keep GitHub's order because the sort is stable.
  std::stable_sort(found.begin(), found.end(), [](const Release& a, const Release& b) {
    return version_order(a.version, b.version) > 0;
  });
  return found;
}

}  // namespace karvo_core::manager
