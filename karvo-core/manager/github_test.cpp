/*
 * Checks how a repository's release list becomes a plugin index without touching the network.
 * Reply texts go straight to parse_releases, and index_from_releases gets releases made by hand.
 * The cases settle which tags and asset names count, how assets are matched to platforms, when a
 * provided plugin can be read from the names, and how the errors are worded.
 */
#include "karvo-core/manager/github.h"

#include <gtest/gtest.h>

namespace karvo_core::manager {
namespace {

// The address of an asset is built from its name, so a test can spell out an expected address as
// the same base plus the name.
GithubRelease release(std::string tag, std::vector<std::string> asset_names, bool draft = false) {
  GithubRelease made{std::move(tag), draft, {}};
  for (std::string& name : asset_names) {
    made.assets.push_back({name, "https://api.example/assets/" + name});
  }
  return made;
}

TEST(ParseReleases, ReadsRepliesAndNamesTheFault) {
  // The second release is an array read by position: tag_name, then draft, with the assets left
  // off. In the first, `id` and `size` are unknown fields that are ignored, and the absent draft
  // reads as false.
  auto releases = parse_releases(R"([
    {"tag_name": "v1.0.0", "id": 5, "assets": [{"name": "a", "url": "https://u/a", "size": 3}]},
    ["v0.9.0", true]])");
  ASSERT_TRUE(releases) << releases.error();
  ASSERT_EQ(releases->size(), 2u);
  EXPECT_FALSE((*releases)[0].draft);
  EXPECT_EQ((*releases)[0].assets[0].url, "https://u/a");
  EXPECT_TRUE((*releases)[1].draft);

  const struct {
    const char* name;
    const char* text;
    const char* error;
  } cases[] = {
      {"not a list", R"({"message": "Not Found"})", "invalid type: map, expected a sequence"},
      {"no tag", R"([{"draft": false}])", "missing field `tag_name`"},
      {"bad asset", R"([{"tag_name": "1.0.0", "assets": [{"name": "a"}]}])", "missing field `url`"},
      {"asset not an object", R"([{"tag_name": "1.0.0", "assets": [null]}])",
       "invalid type: null, expected struct GithubAsset"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto bad = parse_releases(c.text);
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error(), c.error);
  }
}

TEST(IndexFromReleases, ReadsVersionsAndArtifactsFromAssetNames) {
  // Only vv1.2.3 yields a version. The first two releases are drafts, release-1 has no version in
  // its tag, and v1.1.0 offers only an asset named for 1.0.0, which disagrees with its tag.
  const std::vector<GithubRelease> releases = {
      release("draft", {"karvo-plugin-pg-3.0.0-linux-x86_64"}, true),
      release("v3.0.0", {"karvo-plugin-pg-3.0.0-linux-x86_64"}, true),
      release("release-1", {"karvo-plugin-pg-1.0.0-linux-x86_64"}),
      release("vv1.2.3", {"karvo-plugin-pg-1.2.3-macos-x86_64.tar.gz",
                          "karvo-plugin-pg-1.2.3-macos-x86_64.tar.gz.sha256",
                          "karvo-plugin-other-1.2.3-linux-x86_64", "notes.txt",
                          "karvo-plugin-pg-1.2.3-linux-x86_64.tgz",
                          "karvo-plugin-pg-1.2.3-linux-x86_64"}),
      release("v1.1.0", {"karvo-plugin-pg-1.0.0-linux-x86_64"}),
  };
  FetchSettings settings;
  auto index = index_from_releases(releases, "acme/pg", "pg", settings);
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->schema, 2u);
  ASSERT_EQ(index->plugins.size(), 1u);
  const IndexPackage& package = index->plugins[0];
  EXPECT_EQ(package.name, "pg");
  EXPECT_EQ(package.description, "from github.com/acme/pg");
  // `karvo-plugin-pg` names the package but no plugin kind, so the list stays empty, and install
  // then probes the program for it.
  EXPECT_TRUE(package.provides.empty());
  ASSERT_EQ(package.versions.size(), 1u);
  const IndexVersion& version = package.versions[0];
  EXPECT_EQ(semver::to_string(version.version), "1.2.3");
  EXPECT_EQ(version.protocol, 0u);
  // Six assets make two builds: the .sha256 becomes the checksum address of the archive it is
  // named after, the other package's program and notes.txt are skipped, and two assets compete for
  // linux-x86_64.
  ASSERT_EQ(version.artifacts.size(), 2u);
  const std::string base = "https://api.example/assets/";
  EXPECT_EQ(version.artifacts.at("macos-x86_64"),
            (Artifact{base + "karvo-plugin-pg-1.2.3-macos-x86_64.tar.gz", "",
                      base + "karvo-plugin-pg-1.2.3-macos-x86_64.tar.gz.sha256",
                      "karvo-plugin-pg-1.2.3-macos-x86_64.tar.gz"}));
  // The later asset for a platform replaces the earlier one.
  EXPECT_EQ(version.artifacts.at("linux-x86_64"),
            (Artifact{base + "karvo-plugin-pg-1.2.3-linux-x86_64", "", std::nullopt,
                      "karvo-plugin-pg-1.2.3-linux-x86_64"}));
}

TEST(IndexFromReleases, ProvidesOnlyOneSinglePluginName) {
  // The names must agree on one plugin: `karvo-sources-pg` and `karvo-source-pg` both mean
  // source/pg, while a source and a destination together give an empty list.
  const struct {
    const char* name;
    std::vector<std::string> assets;
    std::vector<std::string> provides;
  } cases[] = {
      {"one plugin", {"karvo-source-pg-1.0.0-macos-x86_64"}, {"source/pg"}},
      {"plural kind word", {"karvo-sources-pg-1.0.0-macos-x86_64", "karvo-source-pg-1.0.0-x"},
       {"source/pg"}},
      {"two plugins",
       {"karvo-source-pg-1.0.0-macos-x86_64", "karvo-destination-pg-1.0.0-linux-x86_64"},
       {}},
      {"package program", {"karvo-plugin-pg-1.0.0-macos-x86_64"}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = index_from_releases({release("1.0.0", c.assets)}, "acme/pg", "pg", FetchSettings{});
    ASSERT_TRUE(index) << index.error();
    std::vector<std::string> provides;
    for (const auto& id : index->plugins[0].provides) provides.push_back(id.text());
    EXPECT_EQ(provides, c.provides);
  }
}

TEST(IndexFromReleases, FailsWithoutUsableAssets) {
  // The names fail in turn on another package's name (twice), an empty platform, a dot in the
  // platform, and version 2.0.0 under the tag v1.0.0.
  const std::vector<GithubRelease> releases = {
      release("v1.0.0", {"karvo-plugin-other-1.0.0-macos-x86_64", "karvo-source-other-1.0.0-x",
                         "karvo-plugin-pg-1.0.0-", "karvo-plugin-pg-1.0.0-linux.x86_64",
                         "karvo-plugin-pg-2.0.0-linux-x86_64"}),
  };
  // With nothing usable the result is an error, not a package with an empty version list.
  auto index = index_from_releases(releases, "acme/pg", "pg", FetchSettings{});
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error(),
            "no release of github.com/acme/pg has a `karvo-plugin-pg-<version>-<platform>` asset "
            "for any platform");
}

}  // namespace
}  // namespace karvo_core::manager
