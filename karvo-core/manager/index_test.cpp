/*
 * Covers the index from text to chosen version. Documents go through parse_index, mostly put
 * together by one_package and version_entry, and the lookups are then tried on the result. The
 * load tests write files to a temporary folder, so no network is needed. Error texts are compared
 * in full where the wording is part of the behaviour.
 */
#include "karvo-core/manager/index.h"

#include <gtest/gtest.h>

#include "karvo-base/temp_dir.h"
#include "karvo-base/atomic_file.h"

namespace karvo_core::manager {
namespace {

// These two dereference the parse result unchecked, so they are only for texts known to be valid.
semver::Version v(std::string_view text) { return *semver::parse_version(text); }
semver::Requirement req(std::string_view text) { return *semver::parse_requirement(text); }

// The fields are pasted in just before `"versions"`, so package_fields must be empty or end with a
// comma. The versions text is a comma-separated list of objects and may be empty.
std::string one_package(std::string_view package_fields, std::string_view versions) {
  return std::string(R"({"schema": 1, "plugins": [{"name": "csv", )") + std::string(package_fields) +
         R"("versions": [)" + std::string(versions) + "]}]}";
}

// As in one_package, extra must be empty or end with a comma, for example `"protocol": 1, `.
std::string version_entry(std::string_view version, std::string_view platform_key,
                          std::string_view extra = "") {
  return std::string(R"({"version": ")") + std::string(version) + R"(", )" + std::string(extra) +
         R"("artifacts": {")" + std::string(platform_key) + R"(": {"url": "https://x/a"}}})";
}

TEST(ParseIndex, ReadsDocumentWithDefaults) {
  // Mixes both ways to write a record. The macOS build and the pg package are arrays whose
  // elements follow the field order, so pg reads as name, kind, description, provides, versions.
  // The unknown `extra` is ignored.
  auto index = parse_index(R"({"schema": 3, "extra": true, "plugins": [
    {"name": "csv", "kind": "format", "versions": [
      {"version": "1.0.0", "artifacts": {"linux-x86_64": {"url": "https://x/c", "sha256": "AB"},
                                         "macos-x86_64": ["https://x/m", "", "https://x/m.sha256"]}}]},
    ["pg", "source", "Postgres", ["sources/pg", "destination/pg"], []]]})");
  ASSERT_TRUE(index) << index.error();
  EXPECT_EQ(index->schema, 3u);
  ASSERT_EQ(index->plugins.size(), 2u);
  const IndexPackage& csv = index->plugins[0];
  EXPECT_EQ(csv.description, "");
  ASSERT_EQ(csv.provides.size(), 1u);
  // The package gives no list, so its kind and name make up the id.
  EXPECT_EQ(csv.provides[0].text(), "format/csv");
  ASSERT_EQ(csv.versions.size(), 1u);
  EXPECT_EQ(csv.versions[0].protocol, 0u);
  EXPECT_EQ(csv.versions[0].artifacts.at("linux-x86_64"), (Artifact{"https://x/c", "AB", {}}));
  EXPECT_EQ(csv.versions[0].artifacts.at("macos-x86_64"),
            (Artifact{"https://x/m", "", "https://x/m.sha256"}));
  const IndexPackage& pg = index->plugins[1];
  EXPECT_EQ(pg.description, "Postgres");
  ASSERT_EQ(pg.provides.size(), 2u);  // an explicit list wins over `kind`
  // The document says `sources/pg`; the plural kind is accepted and comes out in the singular.
  EXPECT_EQ(pg.provides[0].text(), "source/pg");
  EXPECT_EQ(pg.provides[1].text(), "destination/pg");
  // The digest "AB" comes back in lower case, and the macOS build has no entry because its digest
  // is empty.
  EXPECT_EQ(published_checksums(csv.versions[0]).entries(),
            (std::map<std::string, std::string>{{"linux-x86_64", "ab"}}));
}

TEST(ParseIndex, RefusesBadDocuments) {
  const struct {
    const char* name;
    // These are std::string because one_package builds some texts at run time, and a pointer into
    // such a temporary would dangle. The repeated nested key works by adding a second `name` after
    // the helper's own. The three-element array is refused because Index has just two fields.
    std::string text;
    std::string error;
  } cases[] = {
      {"missing plugins", R"({"schema": 1})", "missing field `plugins`"},
      {"missing schema", R"({"plugins": []})", "missing field `schema`"},
      {"repeated key", R"({"schema": 1, "plugins": [], "schema": 2})", "duplicate field `schema`"},
      {"repeated nested key", one_package(R"("name": "x", )", ""), "duplicate field `name`"},
      {"missing url", one_package("", R"({"version": "1.0.0", "artifacts": {"a": {}}})"),
       "missing field `url`"},
      {"artifact not an object",
       one_package("", R"({"version": "1.0.0", "artifacts": {"a": 3}})"),
       "invalid type: number 3, expected struct Artifact"},
      {"package not an object", R"({"schema": 1, "plugins": ["csv"]})",
       "invalid type: string \"csv\", expected struct RawPackage"},
      {"index not an object", "[1, [], 3]", "invalid length 3, expected struct Index with 2 elements"},
      {"bad provides", one_package(R"("provides": ["widget/x"], )", ""),
       "`widget/x` isn't `<kind>/<name>` (e.g. `destination/s3`)"},
      {"unsafe name", R"({"schema": 1, "plugins": [{"name": "../x", "versions": []}]})",
       "`../x` isn't a valid package name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = parse_index(c.text);
    ASSERT_FALSE(index);
    EXPECT_EQ(index.error(), c.error);
  }
  // Broken JSON only has to fail; its wording is not compared.
  EXPECT_FALSE(parse_index("{not json"));
}

TEST(IndexPackageBest, ChoosesInstallableVersions) {
  const std::string here = "linux-x86_64";
  // In the first case ^1 admits 1.2.0 and 1.3.0-beta.1 but not 2.0.0, and the stable 1.2.0 wins
  // although the beta is newer. Without 1.2.0 the beta is taken. The two cases with `*` show that
  // a newer version is passed over for its protocol or for lack of a build on this platform.
  const struct {
    const char* name;
    std::string versions;
    std::string requirement;
    std::optional<std::string> chosen;
  } cases[] = {
      {"stable wins over newer pre-release",
       version_entry("1.2.0", here) + "," + version_entry("1.3.0-beta.1", here) + "," +
           version_entry("2.0.0", here),
       "^1", "1.2.0"},
      {"pre-release when no stable fits",
       version_entry("1.3.0-beta.1", here) + "," + version_entry("2.0.0", here), "^1",
       "1.3.0-beta.1"},
      {"newer protocol never chosen",
       version_entry("1.0.0", here) + "," + version_entry("1.1.0", here, R"("protocol": 1, )"), "*",
       "1.0.0"},
      {"no build for this platform",
       version_entry("1.0.0", here) + "," + version_entry("1.1.0", "macos-x86_64"), "*", "1.0.0"},
      {"nothing fits", version_entry("1.0.0", here), "^2", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto index = parse_index(one_package("", c.versions));
    ASSERT_TRUE(index) << index.error();
    const auto best = index->plugins[0].best(req(c.requirement), here);
    // Compared first, and fatally, so that c.chosen surely holds a value when it is dereferenced
    // below.
    ASSERT_EQ(best.has_value(), c.chosen.has_value());
    if (best) {
      EXPECT_EQ(semver::to_string(best->version), *c.chosen);
    }
  }
}

// The two entries differ only in their address, which shows which one was picked. exact, in
// contrast, returns the first of equal versions.
TEST(IndexPackageBest, LaterOfEqualVersionsWins) {
  auto index = parse_index(one_package(
      "", R"({"version": "1.0.0", "artifacts": {"linux-x86_64": {"url": "https://x/first"}}},
             {"version": "1.0.0", "artifacts": {"linux-x86_64": {"url": "https://x/second"}}})"));
  ASSERT_TRUE(index) << index.error();
  const auto best = index->plugins[0].best(req("*"), "linux-x86_64");
  ASSERT_TRUE(best);
  EXPECT_EQ(best->artifacts.at("linux-x86_64").url, "https://x/second");
}

TEST(IndexPackageExact, MatchesEveryPartWithoutFilters) {
  // The protocol numbers tell the two entries apart. If build metadata were ignored, asking for
  // 1.0.0 would return the first entry, with protocol 7. Neither that protocol nor a macOS-only
  // build keeps exact from finding a version.
  auto index = parse_index(one_package(
      "", version_entry("1.0.0+b1", "macos-x86_64", R"("protocol": 7, )") + "," +
              version_entry("1.0.0", "macos-x86_64")));
  ASSERT_TRUE(index) << index.error();
  const IndexPackage& package = index->plugins[0];
  ASSERT_TRUE(package.exact(v("1.0.0+b1")));
  EXPECT_EQ(package.exact(v("1.0.0+b1"))->protocol, 7u);
  ASSERT_TRUE(package.exact(v("1.0.0")));
  EXPECT_EQ(package.exact(v("1.0.0"))->protocol, 0u);
  EXPECT_FALSE(package.exact(v("1.0.1")));
}

TEST(Index, FindsPackagesAndProviders) {
  // Two packages are called csv on purpose: package returns the first, while the provider lookups
  // report packages by what they provide.
  auto index = parse_index(R"({"schema": 1, "plugins": [
    {"name": "csv", "kind": "format", "versions": []},
    {"name": "files", "provides": ["format/csv", "destination/sftp"], "versions": []},
    {"name": "csv", "provides": ["source/csv"], "versions": []}]})");
  ASSERT_TRUE(index) << index.error();
  ASSERT_NE(index->package("csv"), nullptr);
  EXPECT_EQ(index->package("csv"), &index->plugins[0]);
  EXPECT_EQ(index->package("sftp"), nullptr);
  const auto by_name = index->providers_of_name("csv");
  // The first csv matches through its kind, files through format/csv and the last through
  // source/csv, since the kind plays no part in this lookup.
  ASSERT_EQ(by_name.size(), 3u);
  const auto format_csv = index->providers(*karvo_protocol::PluginId::parse("format/csv"));
  ASSERT_EQ(format_csv.size(), 2u);
  EXPECT_EQ(format_csv[1]->name, "files");
  EXPECT_TRUE(index->providers(*karvo_protocol::PluginId::parse("destination/csv")).empty());
}

TEST(IndexLoadFrom, ReadsLocalFilesAndReportsFailures) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const auto good = dir->path() / "packages.json";
  const auto bad = dir->path() / "bad.json";
  ASSERT_TRUE(karvo::write_file_atomically(good, one_package("", version_entry("1.0.0", "a"))));
  ASSERT_TRUE(karvo::write_file_atomically(bad, R"({"plugins": []})"));
  const FetchSettings settings;
  auto plain = Index::load_from(good.string(), settings);
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->plugins[0].name, "csv");
  EXPECT_TRUE(Index::load_from("file://" + good.string(), settings));

  auto invalid = Index::load_from(bad.string(), settings);
  ASSERT_FALSE(invalid);
  // The file could be read but not used, so the message names the address and then gives the
  // reader's reason.
  EXPECT_EQ(invalid.error(), "the plugin registry at " + bad.string() +
                                 " isn't a valid index: missing field `schema`");
  const auto missing = dir->path() / "none.json";
  auto unreadable = Index::load_from("file://" + missing.string(), settings);
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error(), "can't read " + missing.string() + ": No such file or directory");
}

}  // namespace
}  // namespace karvo_core::manager
