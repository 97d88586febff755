/*
 * Installs plugin packages from a local test registry into a temporary project and checks the
 * files, lock entries and error texts that result. A typical test serves a program, publishes an
 * index with its digest, and calls `install_from_index`, which loads that index afresh and
 * installs the first version listed. Serving other bytes between two calls is how tampering,
 * pinning and reuse are exercised, so the order of steps within a test matters. Later tests call
 * `install`, `install_linked` and `install_one` directly, with an index loaded from the registry,
 * made from GitHub releases or built by hand.
 */
#include <unistd.h>

#include <cctype>

#include "fixture.h"
#include "karvo-crypto/digest.h"
#include "karvo-core/manager/index.h"
#include "karvo-core/semver/version.h"

namespace karvo_core::manager {
namespace {

using karvo_crypto::sha256_hex;

namespace fs = std::filesystem;
using karvo::test::read_file;

// For literals known to parse: the result is dereferenced without a check.
semver::Version version(std::string_view text) { return *semver::parse_version(text); }

// The cast to unsigned char is needed because std::toupper is undefined for negative char values.
std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

class Install : public karvo::test::InstallTest {
 protected:
  // Loads the index on each call, so a test can serve a new one and install again. `name` must be
  // a package in the served index. The checks are EXPECTs because gtest's fatal ASSERTs can't be
  // used in a function that returns a value; a failed load is therefore also returned as the
  // error.
  karvo::Result<lock::Locked> install_from_index(const std::optional<lock::Checksums>& locked = std::nullopt,
                                                 const std::string& name = "csv") {
    auto index = Index::load(settings_.fetch);
    EXPECT_TRUE(index) << index.error();
    if (!index) return karvo::fail(index.error());
    const IndexPackage* found = index->package(name);
    EXPECT_NE(found, nullptr);
    return install(project_plugins(), *found, found->versions.front(), locked, settings_, cache_);
  }

  fs::path version_dir(const std::string& name = "csv", const std::string& text = "1.0.0") const {
    return project_plugins() / name / text;
  }
};

TEST_F(Install, PlacesVerifiedProgramWithManifest) {
  serve("csv-bin", "program bytes");
  serve_index({package("csv", "1.0.0", "csv-bin", sha256_hex("program bytes"), {"format/csv"})});
  auto entry = install_from_index();
  ASSERT_TRUE(entry) << entry.error();
  // The file is named after the plugin it provides, not after the download: `format/csv` becomes
  // `karvo-format-csv` although the registry served `csv-bin`.
  EXPECT_EQ(read_file(version_dir() / "karvo-format-csv"), "program bytes");
  // A plain download carries no file mode, so the installer itself has to make the program
  // executable.
  EXPECT_EQ(fs::status(version_dir() / "karvo-format-csv").permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(read_file(version_dir() / "plugin.json"),
            "{\n  \"executable\": \"karvo-format-csv\",\n  \"provides\": [\n    \"format/csv\"\n  ]\n}");
  EXPECT_EQ(entry->version, version("1.0.0"));
  EXPECT_EQ(entry->sha256.entries(), (std::map<std::string, std::string>{{"linux-x86_64", sha256_hex("program bytes")}}));
  EXPECT_FALSE(entry->from);
}

TEST_F(Install, RefusesTamperedDownloadWithoutTouchingTheInstalledProgram) {
  serve("csv-bin", "good bytes");
  serve_index({package("csv", "1.0.0", "csv-bin", sha256_hex("good bytes"), {"format/csv"})});
  ASSERT_TRUE(install_from_index());
  // Just the program changes; the index still publishes the digest of "good bytes", so the second
  // download can't match it.
  serve("csv-bin", "tampered bytes");
  auto refused = install_from_index();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "checksum mismatch for plugin package `csv` 1.0.0 (expected " + sha256_hex("good bytes") +
                                 ", got " + sha256_hex("tampered bytes") + "); the download was discarded");
  EXPECT_EQ(read_file(version_dir() / "karvo-format-csv"), "good bytes");
  // The temporary download name ends in the process id. The installer runs inside this test
  // process, so getpid() gives the name it would have left behind.
  EXPECT_FALSE(fs::exists(version_dir() / (".download-" + std::to_string(getpid()))));
}

TEST_F(Install, ChecksDigestsFromChecksumFilesAndTheLock) {
  const std::string digest = sha256_hex("bytes");
  serve("bin", "bytes");
  // An empty `error` means the install must succeed. The cases show that blanks around the digest,
  // a file name after it and upper case are tolerated. An empty checksum file is a mismatch with
  // an empty expected digest, not a package without a checksum. The last case has a correct
  // published digest, yet the lock's differing one refuses the install.
  const struct {
    const char* name;
    std::string checksum_file;
    std::optional<lock::Checksums> locked;
    std::string error;
  } cases[] = {
      {"digest then file name", "  " + digest + "  karvo-format-csv\n", std::nullopt, ""},
      {"upper case digest", upper(digest), std::nullopt, ""},
      {"empty checksum file", "", std::nullopt,
       "checksum mismatch for plugin package `csv` 1.0.0 (expected , got " + digest + "); the download was discarded"},
      {"lock disagrees with registry", digest, lock::Checksums::from_map({{"linux-x86_64", sha256_hex("other")}}),
       "plugin package `csv` 1.0.0: the registry's checksum doesn't match karvo.lock; refusing to install"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    serve("bin.sha256", c.checksum_file);
    // The inline digest is left empty and `sha256_url` added, so the expected digest has to come
    // from the checksum file.
    nlohmann::json entry = package("csv", "1.0.0", "bin", "", {"format/csv"});
    entry["versions"][0]["artifacts"]["linux-x86_64"]["sha256_url"] = url("bin.sha256");
    serve_index({entry});
    auto installed = install_from_index(c.locked);
    if (c.error.empty()) {
      EXPECT_TRUE(installed) << installed.error();
    } else {
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error(), c.error);
    }
  }
}

TEST_F(Install, PinsUnverifiedDownloadsOnFirstUse) {
  serve("bin", "first bytes");
  // With an empty digest and no checksum file the registry vouches for nothing, so the first
  // download is accepted and its own digest goes into the returned entry.
  serve_index({package("csv", "1.0.0", "bin", "", {"format/csv"})});
  auto first = install_from_index();
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->sha256.entries().at("linux-x86_64"), sha256_hex("first bytes"));

  serve("bin", "changed bytes");
  // Passing the first entry's checksums plays the part of karvo.lock: the registry still publishes
  // no digest, but now the pinned one has to match.
  auto later = install_from_index(first->sha256);
  ASSERT_FALSE(later);
  EXPECT_EQ(later.error(), "checksum mismatch for plugin package `csv` 1.0.0 (expected " + sha256_hex("first bytes") +
                               ", got " + sha256_hex("changed bytes") + "); the download was discarded");
  EXPECT_EQ(read_file(version_dir() / "karvo-format-csv"), "first bytes");
}

TEST_F(Install, UnpacksArchivesAndRefusesBadOnes) {
  // An empty `error` here doesn't mean success: just the first case installs. For the last three
  // cases the refusal is checked but not its wording.
  const struct {
    const char* name;
    const char* file;
    std::vector<karvo::test::ArchiveEntry> entries;
    std::string error;
  } cases[] = {
      {"program in a folder", "a.tgz", {{"README", "read me", ""}, {"bin/karvo-format-csv", "from archive", ""}}, ""},
      {"no program", "b.tar.gz", {{"bin/karvo-format-other", "x", ""}}, "the archive doesn't contain `karvo-plugin-csv`"},
      {"parent folder entry", "c.tgz", {{"../karvo-format-csv", "evil", ""}}, ""},
      {"absolute entry", "d.tgz", {{"/tmp/karvo-format-csv", "evil", ""}}, ""},
      {"program is a link", "e.tgz", {{"karvo-format-csv", "", "/bin/sh"}}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The published digest is that of the finished archive, so a refusal comes from its contents
    // and not from a checksum mismatch.
    const std::string archive = karvo::test::tar_gz(c.entries);
    serve(c.file, archive);
    serve_index({package("csv", "1.0.0", c.file, sha256_hex(archive), {"format/csv"})});
    // The cases share one project folder. Without this, the program installed by the first case
    // would still be there and fail the absence checks of the later ones.
    fs::remove_all(project_plugins());
    auto installed = install_from_index();
    // The good case is told apart by its name because an empty `error` also marks refused ones.
    if (std::string(c.name) == "program in a folder") {
      ASSERT_TRUE(installed) << installed.error();
      EXPECT_EQ(read_file(version_dir() / "karvo-format-csv"), "from archive");
      continue;
    }
    ASSERT_FALSE(installed);
    if (!c.error.empty()) {
      EXPECT_EQ(installed.error(), c.error);
    }
    EXPECT_FALSE(fs::exists(version_dir() / "karvo-format-csv"));
    EXPECT_FALSE(fs::exists(project_plugins().parent_path() / "karvo-format-csv"));
  }
}

TEST_F(Install, RefusesPackageNamesThatAreNoFolderNames) {
  serve("bin", "bytes");
  // The name is checked at two points. Loading the index refuses it, so `install` is then called
  // with a package built by hand to reach the second check.
  serve_index({package("../escape", "1.0.0", "bin", sha256_hex("bytes"), {"format/csv"})});
  auto index = Index::load(settings_.fetch);
  ASSERT_FALSE(index);
  EXPECT_EQ(index.error(), "the plugin registry at " + url("packages.json") +
                               " isn't a valid index: `../escape` isn't a valid package name");
  // However an index came to be, installing checks the name before it becomes a folder.
  IndexVersion listed{version("1.0.0"), {{"linux-x86_64", Artifact{url("bin"), sha256_hex("bytes"), {}, {}}}}, 0};
  const IndexPackage hostile{"../escape", "", {}, {listed}};
  auto installed = install(project_plugins(), hostile, listed, std::nullopt, settings_, cache_);
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error(), "the registry's plugin package name `../escape` isn't a valid name");
  // Joined to the plugins folder, `../escape` would land beside it as `karvo_deps/escape`, which
  // is the path tested here.
  EXPECT_FALSE(fs::exists(project_plugins().parent_path() / "escape"));
}

TEST_F(Install, ProbesProgramsWhosePackageListsNoPlugins) {
  const std::string program = karvo::test::plugin_program();
  serve("multi", program);
  // An empty `provides` makes the installer run the program and ask what it offers, so this test
  // needs the real plugin program; made-up bytes couldn't answer.
  serve_index({package("multi", "0.2.0", "multi", sha256_hex(program), {})});
  auto entry = install_from_index(std::nullopt, "multi");
  ASSERT_TRUE(entry) << entry.error();
  ASSERT_EQ(entry->provides.size(), 2u);
  EXPECT_EQ(entry->provides[0].text(), "format/alpha");
  EXPECT_EQ(entry->provides[1].text(), "destination/beta");
  // With no listed plugin to name the file after, it takes the package's name:
  // `karvo-plugin-multi`.
  EXPECT_TRUE(fs::exists(version_dir("multi", "0.2.0") / "karvo-plugin-multi"));
}

TEST_F(Install, LinkedInstallFillsTheCacheAndTheProject) {
  serve("bin", "bytes");
  serve_index({package("csv", "1.0.0", "bin", sha256_hex("bytes"), {"format/csv"})});
  auto index = Index::load(settings_.fetch);
  ASSERT_TRUE(index);
  // A reference into `index`, which has to outlive it.
  const IndexPackage& csv = index->plugins[0];
  auto entry = install_linked(project_plugins(), csv, csv.versions[0], std::nullopt, settings_, cache_);
  ASSERT_TRUE(entry) << entry.error();
  // The program must be readable under the cache in HOME as well as under the project. How the two
  // are linked isn't checked.
  EXPECT_EQ(read_file(cache_dir() / "csv" / "1.0.0" / "karvo-format-csv"), "bytes");
  EXPECT_EQ(read_file(version_dir() / "karvo-format-csv"), "bytes");
  EXPECT_TRUE(fs::exists(version_dir() / "plugin.json"));
}

TEST_F(Install, InstallOneChoosesReusesAndExplains) {
  serve("bin", "bytes");
  nlohmann::json csv = package("csv", "1.0.0", "bin", sha256_hex("bytes"), {"format/csv"});
  // `tables` provides `destination/csv_drop`, which lets the "plugin name" case below ask for a
  // plugin as if it were a package and get a hint naming its package.
  serve_index({csv, package("tables", "1.0.0", "bin", "", {"format/csv", "destination/csv_drop"})});
  auto index = Index::load(settings_.fetch);
  ASSERT_TRUE(index);
  const auto requirement = [](std::string name, std::string constraint) {
    return project::PluginRequirement{std::move(name), std::move(constraint), {}, {}};
  };
  // `current` is the lock's entry for the package. In the last case the constraint `*` would
  // accept the listed 1.0.0, yet the pin to 0.9.0 wins and the install fails instead of moving to
  // another version.
  const struct {
    const char* name;
    project::PluginRequirement requirement;
    std::optional<lock::Locked> current;
    std::string error;
  } failures[] = {
      {"unknown package", requirement("nothing", "*"), std::nullopt, "the registry has no plugin package `nothing`"},
      {"plugin name", requirement("csv_drop", "*"), std::nullopt,
       "the registry has no plugin package `csv_drop`; `csv_drop` is a plugin in `tables`: declare that under "
       "`plugins:` instead"},
      {"pinned version gone", requirement("csv", "*"), lock::Locked{version("0.9.0"), {}, std::nullopt, {}},
       "karvo.lock pins plugin package `csv` 0.9.0, which the registry doesn't list"},
  };
  for (const auto& c : failures) {
    SCOPED_TRACE(c.name);
    auto result = install_one(project_plugins(), *index, c.requirement, c.current, settings_, cache_);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
  }
  // The index lists just 1.0.0, which `^2` excludes and the `^1` below accepts.
  auto unmatched = install_one(project_plugins(), *index, requirement("csv", "^2"), std::nullopt, settings_, cache_);
  ASSERT_FALSE(unmatched);
  EXPECT_EQ(unmatched.error(), "no version of the plugin package `csv` matches `^2` for linux-x86_64");

  auto first = install_one(project_plugins(), *index, requirement("csv", "^1"), std::nullopt, settings_, cache_);
  ASSERT_TRUE(first) << first.error();
  EXPECT_TRUE(first->downloaded);
  // The installed file carries the published digest: nothing is fetched again.
  serve("bin", "would fail the digest");
  // No lock entry is passed this time either, so reuse rests on the installed file matching the
  // digest in the index loaded earlier.
  auto again = install_one(project_plugins(), *index, requirement("csv", "^1"), std::nullopt, settings_, cache_);
  ASSERT_TRUE(again) << again.error();
  EXPECT_FALSE(again->downloaded);
  // A reused install must still return a complete entry, including what the package provides.
  EXPECT_EQ(again->entry.provides, first->entry.provides);
}

TEST_F(Install, GithubAssetsAreArchivesByTheirNames) {
  const std::string archive = karvo::test::tar_gz({{"karvo-plugin-pg", "pg program", ""}});
  // The address ends in `asset-1`, with no archive suffix. That the download must be unpacked can
  // be told only from the asset's name in the release below, which ends in `.tar.gz`.
  serve("asset-1", archive);
  serve("asset-2", sha256_hex(archive) + "  karvo-plugin-pg-1.0.0-linux-x86_64.tar.gz\n");
  const std::string base = server_->base() + "/api/files/";
  // The mock server answers the releases request for `acme/pg` from this file. The tag `v1.0.0`
  // becomes version 1.0.0, as the folder checked after the install shows.
  serve("acme_pg_releases.json", R"([{"tag_name": "v1.0.0", "assets": [
      {"name": "karvo-plugin-pg-1.0.0-linux-x86_64.tar.gz", "url": ")" + base + R"(asset-1"},
      {"name": "karvo-plugin-pg-1.0.0-linux-x86_64.tar.gz.sha256", "url": ")" + base + R"(asset-2"}]}])");
  project::PluginSource source{project::PluginSource::Github{"acme/pg"}};
  auto index = Index::for_source(source, "pg", settings_.fetch);
  ASSERT_TRUE(index) << index.error();
  const IndexPackage& pg = index->plugins[0];
  ASSERT_TRUE(pg.provides.empty());
  // The package names no plugin, so the program is probed: give it one that answers.
  const std::string program = karvo::test::plugin_program();
  const std::string real = karvo::test::tar_gz({{"karvo-plugin-pg", program, ""}});
  // Archive and checksum are replaced together, since the installer compares one with the other.
  // The index built above stays valid because it refers to them by address.
  serve("asset-1", real);
  serve("asset-2", sha256_hex(real));
  auto entry = install(project_plugins(), pg, pg.versions[0], std::nullopt, settings_, cache_);
  ASSERT_TRUE(entry) << entry.error();
  EXPECT_EQ(read_file(version_dir("pg") / "karvo-plugin-pg"), program);
  EXPECT_EQ(entry->provides.size(), 2u);

  serve("acme_evil_releases.json",
        R"([{"tag_name": "1.0.0", "assets": [{"name": "karvo-plugin-evil-1.0.0-linux-x86_64", "url": "file:///etc/passwd"}]}])");
  // An asset address that isn't a web address is refused while the index is built, before anything
  // could be read from the local file.
  auto evil = Index::for_source(project::PluginSource{project::PluginSource::Github{"acme/evil"}}, "evil",
                                settings_.fetch);
  ASSERT_FALSE(evil);
  EXPECT_EQ(evil.error(), settings_.fetch.github_api +
                              "/repos/acme/evil/releases?per_page=100: unexpected reply from GitHub: `file:///etc/passwd` "
                              "isn't a web address");

  // A local source is used where it lies, so asking for an index of it is an error that names the
  // path.
  auto local = Index::for_source(project::PluginSource{project::PluginSource::Local{"bin/tool"}}, "tool",
                                 settings_.fetch);
  ASSERT_FALSE(local);
  EXPECT_EQ(local.error(), "plugin package `tool` is used from bin/tool; there's nothing to install");
}

}  // namespace
}  // namespace karvo_core::manager
