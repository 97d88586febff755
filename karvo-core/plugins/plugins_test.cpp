/*
 * Checks the directory rules, the reading and writing of `plugin.json`, and the placing of
 * installed versions by hard link or copy. Path rules and malformed manifests are tested from
 * tables of cases, the rest on real files in temporary directories. Links are told from copies by
 * asking whether two paths are the same file, and the file modes are chosen so that the result
 * shows which way was taken.
 */
#include "karvo-core/plugins/plugins.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "karvo-base/temp_dir.h"

namespace karvo_core::plugins {
namespace {

namespace fs = std::filesystem;
using karvo_protocol::Kind;

// A file that can't be opened reads as an empty string, so a comparison with expected text fails
// instead of throwing.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

TEST(PluginsDir, FollowsTheVariableThenProjectThenHome) {
  const struct {
    const char* name;
    std::optional<std::string> variable;
    std::optional<fs::path> home;
    std::optional<fs::path> project;
    fs::path plugins;
    fs::path cache;
  } cases[] = {
      {"variable wins everywhere", "/x", "/home/u", "/p", "/x", "/x"},
      {"empty variable is unset", "", "/home/u", "/p", "/p/karvo_deps/plugins", "/home/u/.karvo/plugins"},
      {"no project uses the cache", std::nullopt, "/home/u", std::nullopt, "/home/u/.karvo/plugins",
       "/home/u/.karvo/plugins"},
      {"no home", std::nullopt, std::nullopt, std::nullopt, ".karvo/plugins", ".karvo/plugins"},
  };
  for (const auto& c : cases) {
    // Adds the case name to a failure message, as all rows share the same expectations.
    SCOPED_TRACE(c.name);
    const Environment environment{c.variable, c.home};
    // In the second row the empty variable is passed over, so the project gives
    // `/p/karvo_deps/plugins` while the cache, which takes no project, falls to the home folder.
    EXPECT_EQ(plugins_dir(c.project, environment), c.plugins);
    EXPECT_EQ(cache_dir(environment), c.cache);
  }
  // The prerelease part has to survive parsing and printing, as the folder name is made from the
  // printed version.
  EXPECT_EQ(version_dir("/d", "csv", *semver::parse_version("0.3.0-beta.2")), fs::path("/d/csv/0.3.0-beta.2"));
}

TEST(Manifest, WritesPrettyJsonAndReadsItBack) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const Manifest manifest{"karvo-plugin-csv", {{Kind::Format, "csv"}, {Kind::Format, "delimited"}}};
  ASSERT_TRUE(write_manifest(dir->path(), manifest));
  // Comparing the whole text fixes the key order, the two-space indent and the absence of a final
  // newline.
  EXPECT_EQ(read_text(dir->path() / "plugin.json"),
            "{\n  \"executable\": \"karvo-plugin-csv\",\n  \"provides\": [\n    \"format/csv\",\n"
            "    \"format/delimited\"\n  ]\n}");
  EXPECT_EQ(read_manifest(dir->path()), manifest);

  // A program that provides nothing is still a valid manifest, unlike one without the `provides`
  // key.
  const Manifest empty{"karvo-format-x", {}};
  ASSERT_TRUE(write_manifest(dir->path(), empty));
  EXPECT_EQ(read_manifest(dir->path()), empty);

  // The parent folder doesn't exist, so the write fails; the path must appear once in the message,
  // followed by the bare system text.
  auto unwritable = write_manifest(dir->path() / "missing", empty);
  ASSERT_FALSE(unwritable);
  EXPECT_EQ(unwritable.error(),
            "can't write " + (dir->path() / "missing" / "plugin.json").string() + ": No such file or directory");
}

TEST(Manifest, UnreadableFilesCountAsNone) {
  const struct {
    const char* name;
    const char* text;
  } cases[] = {
      {"not json", "{"},
      {"not an object", "[]"},
      {"missing provides", R"({"executable": "x"})"},
      {"missing executable", R"({"provides": []})"},
      {"executable twice", R"({"executable": "x", "executable": "y", "provides": []})"},
      {"provides not a list", R"({"executable": "x", "provides": "format/csv"})"},
      {"bad id", R"({"executable": "x", "provides": ["csv"]})"},
      {"path outside the folder", R"({"executable": "../../bin/sh", "provides": []})"},
  };
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  // Covers the missing file, before the cases below create one.
  EXPECT_FALSE(read_manifest(dir->path()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read.
    std::ofstream(dir->path() / "plugin.json", std::ios::trunc) << c.text;
    EXPECT_FALSE(read_manifest(dir->path()));
  }
  // Counterpart to the refused cases: `executable` occurs twice but in different objects, an
  // unknown key is present, and `provides` comes first. All of this must be accepted.
  std::ofstream(dir->path() / "plugin.json", std::ios::trunc)
      << R"({"provides": ["destination/s3"], "extra": {"executable": 1}, "executable": "p"})";
  EXPECT_EQ(read_manifest(dir->path()), (Manifest{"p", {{Kind::Destination, "s3"}}}));
}

TEST(LinkVersion, PlacesProgramAndManifestAsHardLinks) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const fs::path from = dir->path() / "cache" / "csv" / "1.0.0";
  const fs::path to = dir->path() / "project" / "csv" / "1.0.0";
  fs::create_directories(from);
  std::ofstream(from / "karvo-plugin-csv") << "program";
  // Mode 0700 differs from the 0755 a copy would get, so the permission check further down also
  // shows that the program was linked.
  fs::permissions(from / "karvo-plugin-csv", fs::perms::owner_all);
  ASSERT_TRUE(write_manifest(from, Manifest{"karvo-plugin-csv", {{Kind::Format, "csv"}}}));
  std::ofstream(to.parent_path() / "stale");

  auto linked = link_version(from, to);
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_TRUE(fs::equivalent(from / "karvo-plugin-csv", to / "karvo-plugin-csv"));
  EXPECT_TRUE(fs::equivalent(from / "plugin.json", to / "plugin.json"));
  EXPECT_EQ(fs::status(to / "karvo-plugin-csv").permissions(), fs::perms::owner_all);
  // Linking again replaces what is there.
  EXPECT_TRUE(link_version(from, to));
}

TEST(LinkVersion, FailsBeforeTouchingTheTargetWithoutManifest) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const fs::path from = dir->path() / "from";
  fs::create_directories(from);
  auto linked = link_version(from, dir->path() / "to");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error(), from.string() + " has no plugin.json");
  // Not even the target folder may exist, which holds only if the manifest is read before any
  // directory is made.
  EXPECT_FALSE(fs::exists(dir->path() / "to"));
}

TEST(LinkOrCopy, CopiesAcrossFileSystemsWithMode755) {
  // /dev/shm is a tmpfs of its own on Linux; where it isn't, the link succeeds
  // and there's nothing to check.
  auto source_dir = karvo::TempDir::create("karvo-link-", "/dev/shm");
  auto target_dir = karvo::TempDir::create();
  if (!source_dir) GTEST_SKIP() << "no /dev/shm";
  ASSERT_TRUE(target_dir);
  const fs::path source = source_dir->path() / "program";
  std::ofstream(source) << "program";
  // Mode 0600 has no execute bits, so the 0755 expected below can't have come from the source.
  fs::permissions(source, fs::perms::owner_read | fs::perms::owner_write);
  // The folder `deep` doesn't exist yet, so this also covers creating the parent.
  const fs::path target = target_dir->path() / "deep" / "program";
  ASSERT_TRUE(link_or_copy(source, target));
  if (fs::equivalent(source, target)) GTEST_SKIP() << "same file system";
  EXPECT_EQ(read_text(target), "program");
  EXPECT_EQ(static_cast<unsigned>(fs::status(target).permissions()), 0755u);

  // Link and copy both fail without a source, and the message is the copy's. The earlier target is
  // already removed by then.
  auto missing = link_or_copy(source_dir->path() / "none", target);
  ASSERT_FALSE(missing);
  // Finding the prefix at position 0 means the message starts with it; the system's own wording
  // after it is left open.
  EXPECT_EQ(missing.error().rfind("can't copy " + (source_dir->path() / "none").string() + " to " + target.string() +
                                      ": ",
                                  0),
            0u)
      << missing.error();
}

}  // namespace
}  // namespace karvo_core::plugins
