/*
 * Builds a plugins folder in a temporary directory and checks how packages in it are listed,
 * probed, chosen by version and matched to a wanted plugin. Helpers lay out loose programs and
 * `<package>/<version>` folders with manifests; the tests then call the lookup functions on that
 * tree and compare the results. Shell scripts that just exit with 3 play programs that can't
 * answer a probe, while copies of the probe plugin answer and log each start beside themselves.
 * Calls within one test share a probe cache, so their order matters where starts are counted.
 */
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "karvo-base/temp_dir.h"
#include "karvo-core/plugins/locate.h"
#include "karvo-core/plugins/plugins.h"

namespace karvo_core::plugins {
namespace {

namespace fs = std::filesystem;
using karvo_protocol::Kind;
using karvo_protocol::PluginId;

constexpr auto kExecutable = fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read;
// With no execute bit for anyone, a program in the right place must still be left out of a scan.
constexpr auto kNotExecutable = fs::perms::owner_read | fs::perms::owner_write;

// Writes a script that can be started but never speaks the plugin protocol. What a test learns
// about such a program therefore comes from its file name or its manifest.
void put_script(const fs::path& path, fs::perms mode = kExecutable) {
  fs::create_directories(path.parent_path());
  // The unnamed stream is closed at the end of this statement, so the text is on file before the
  // mode changes and nothing holds the script open for writing when it is started.
  std::ofstream(path) << "#!/bin/sh\nexit 3\n";
  fs::permissions(path, mode);
}

// The target's file name decides what the copy serves: a name containing "solo" gives the one
// format `solo`, other names give `alpha` and `beta`.
void put_probe_program(const fs::path& path) {
  fs::create_directories(path.parent_path());
  // It has to be a real copy. The program finds its own path through /proc/self/exe, and a
  // symbolic link would resolve to the built program, with the wrong name and a shared start log.
  fs::copy_file(KARVO_PROBE_PLUGIN_PATH, path, fs::copy_options::overwrite_existing);
  fs::permissions(path, kExecutable);
}

// Counts the lines the probe program has appended to its log. If the program was never started
// there is no log, the stream fails to open and the count stays 0.
int starts(const fs::path& program) {
  std::ifstream in(program.string() + ".starts");
  int count = 0;
  for (std::string line; std::getline(in, line);) ++count;
  return count;
}

// The parse result is dereferenced unchecked, so pass only text that is a valid version.
semver::Version version(std::string_view text) { return *semver::parse_version(text); }

// Installs `<dir>/<package>/<version>` with a stand-in program and its manifest.
fs::path add_version(const fs::path& dir, const std::string& package, const std::string& version_text,
                     std::vector<PluginId> provides, fs::perms mode = kExecutable, bool with_program = true) {
  const fs::path folder = dir / package / version_text;
  fs::create_directories(folder);
  const std::string executable = "karvo-plugin-" + package;
  if (with_program) put_script(folder / executable, mode);
  // The manifest is written even when the program is left out, which gives a folder that names a
  // program it lacks. EXPECT is used because ASSERT can't return from a function that has a
  // result.
  EXPECT_TRUE(write_manifest(folder, Manifest{executable, std::move(provides)}));
  return folder / executable;
}

// A flat, comparable and printable form of a package, so that a failed comparison of two lists
// shows readable entries.
struct Summary {
  std::string name;
  std::string version;
  std::string executable;
  std::string provides;
  friend bool operator==(const Summary&, const Summary&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Summary& s) {
    return out << s.name << " " << s.version << " " << s.executable << " [" << s.provides << "]";
  }
};

// Keeps the order of the packages, since the tests check it. Paths become relative to `dir` to
// keep the temporary folder's name out of the expected values, a package without a version shows
// "-", and ids are joined as in "format/alpha,destination/beta".
std::vector<Summary> summarize(const std::vector<InstalledPackage>& packages, const fs::path& dir) {
  std::vector<Summary> out;
  for (const auto& package : packages) {
    std::string provides;
    for (const auto& id : package.provides) provides += (provides.empty() ? "" : ",") + id.text();
    out.push_back({package.name, package.version ? semver::to_string(*package.version) : "-",
                   package.executable.lexically_relative(dir).string(), provides});
  }
  return out;
}

// The temporary folder doubles as the project root, with the plugins folder inside it. GoogleTest
// builds a new fixture for each test, so neither files nor cached probes carry over.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = karvo::TempDir::create("karvo-installed-");
    // A fatal failure in SetUp keeps the test body from running, so the tests can use `temp_`
    // without checking it.
    ASSERT_TRUE(made);
    temp_.emplace(std::move(*made));
    dir_ = temp_->path() / "plugins";
    fs::create_directories(dir_);
    environment_.plugins_dir = dir_.string();
  }

  std::optional<karvo::TempDir> temp_;
  fs::path dir_;
  Environment environment_;
  ProbeCache cache_;
};

TEST_F(Installed, ScanListsLooseProgramsThenVersionsInOrder) {
  put_script(dir_ / "karvo-format-csv");
  put_script(dir_ / "karvo-format-noexec", kNotExecutable);
  put_script(dir_ / "karvo-plugin-broken");
  put_script(dir_ / "notes.txt");
  put_probe_program(dir_ / "karvo-plugin-multi");
  // Added out of order on purpose: the scan must sort by number, giving 1.2.0, 1.9.0, 1.10.0,
  // where sorting as text would put 1.10.0 first.
  for (const char* v : {"1.2.0", "1.10.0", "1.9.0"}) add_version(dir_, "csv", v, {{Kind::Format, "csv"}});
  // Complete installs, but neither folder name counts as a version, so both are skipped.
  for (const char* v : {"latest", "v1.2.0"}) add_version(dir_, "csv", v, {{Kind::Format, "csv"}});
  // Versions 2.0.0 to 4.0.0 are each unusable in another way: no program, a program that can't be
  // executed, and an empty folder. None may appear in the result.
  add_version(dir_, "csv", "2.0.0", {}, kExecutable, false);
  add_version(dir_, "csv", "3.0.0", {}, kNotExecutable);
  fs::create_directories(dir_ / "csv" / "4.0.0");
  // The package name alone keeps this one out; its empty list of plugins doesn't, as `empty` below
  // is listed with the same.
  add_version(dir_, "My-Plugin", "1.0.0", {});
  add_version(dir_, "empty", "0.1.0", {});

  // Loose programs come first, without a version. `broken` can't answer its probe yet stays in the
  // list, providing nothing.
  const std::vector<Summary> expected = {
      {"csv", "-", "karvo-format-csv", "format/csv"},
      {"broken", "-", "karvo-plugin-broken", ""},
      {"multi", "-", "karvo-plugin-multi", "format/alpha,destination/beta"},
      {"csv", "1.2.0", "csv/1.2.0/karvo-plugin-csv", "format/csv"},
      {"csv", "1.9.0", "csv/1.9.0/karvo-plugin-csv", "format/csv"},
      {"csv", "1.10.0", "csv/1.10.0/karvo-plugin-csv", "format/csv"},
      {"empty", "0.1.0", "empty/0.1.0/karvo-plugin-empty", ""},
  };
  EXPECT_EQ(summarize(discover(dir_, cache_), dir_), expected);

  // The filter goes by package name, so the loose `karvo-format-csv` is kept along with the three
  // versions.
  const std::vector<Summary> only_csv = {expected[0], expected[3], expected[4], expected[5]};
  EXPECT_EQ(summarize(scan(dir_, "csv", cache_), dir_), only_csv);
  EXPECT_TRUE(scan(temp_->path() / "missing", std::nullopt, cache_).empty());
  EXPECT_TRUE(scan(dir_ / "notes.txt", std::nullopt, cache_).empty());
}

TEST_F(Installed, ProbeStartsAProgramOncePerModification) {
  const fs::path program = dir_ / "karvo-plugin-multi";
  put_probe_program(program);
  const std::vector<PluginId> both = {{Kind::Format, "alpha"}, {Kind::Destination, "beta"}};
  EXPECT_EQ(*probe(program, cache_), both);
  EXPECT_EQ(*probe(program, cache_), both);
  EXPECT_EQ(starts(program), 1);

  // Only the modification time moves, and the cached answer must be dropped for it. Five seconds
  // is a clear step even where file times are coarse.
  fs::last_write_time(program, fs::last_write_time(program) + std::chrono::seconds(5));
  EXPECT_EQ(*probe(program, cache_), both);
  EXPECT_EQ(starts(program), 2);

  // The log outlives the cache, so a new cache adds a third start to the two already counted.
  ProbeCache fresh;
  EXPECT_EQ(*probe(program, fresh), both);
  EXPECT_EQ(starts(program), 3);
}

TEST_F(Installed, ProbeAnswersFromNamesAndReportsFailures) {
  const fs::path solo = dir_ / "karvo-plugin-solo";
  put_probe_program(solo);
  // This program's hello lists no provides, so the answer is the single format it serves.
  EXPECT_EQ(*probe(solo, cache_), (std::vector<PluginId>{{Kind::Format, "solo"}}));

  // Never started: the name says it all, even with no file behind it.
  EXPECT_EQ(*probe(dir_ / "karvo-destination-s3", cache_), (std::vector<PluginId>{{Kind::Destination, "s3"}}));

  const fs::path missing = dir_ / "karvo-plugin-missing";
  auto failed = probe(missing, cache_);
  ASSERT_FALSE(failed);
  // rfind from position 0 tests for a prefix; the cause after it is left open.
  EXPECT_EQ(failed.error().rfind("can't ask " + missing.string() + " what it provides: ", 0), 0u) << failed.error();

  // A failed probe isn't remembered: the program is asked again once it works.
  put_probe_program(missing);
  EXPECT_TRUE(probe(missing, cache_));
}

TEST_F(Installed, FindPrefersStableVersionsThenLoosePrograms) {
  for (const char* v : {"1.0.0", "1.1.0", "2.0.0-rc.1"}) add_version(dir_, "pkg", v, {{Kind::Format, "pkg"}});
  put_script(dir_ / "karvo-format-pkg");
  // Stable versions beat a higher pre-release: without a requirement 1.1.0 wins over 2.0.0-rc.1,
  // which is taken only when nothing stable fits. An exact version overrides the requirement, and
  // the loose program is used only when no version folder fits.
  const struct {
    const char* name;
    std::optional<std::string> requirement;
    std::optional<std::string> exact;
    std::vector<std::string> expected;
  } cases[] = {
      {"caret one", "^1", std::nullopt, {"pkg/1.1.0/karvo-plugin-pkg"}},
      {"no requirement", std::nullopt, std::nullopt, {"pkg/1.1.0/karvo-plugin-pkg"}},
      {"only a pre-release fits", ">=2.0.0", std::nullopt, {"pkg/2.0.0-rc.1/karvo-plugin-pkg"}},
      {"nothing fits", ">=3.0.0", std::nullopt, {"karvo-format-pkg"}},
      {"exact", "^1", "1.0.0", {"pkg/1.0.0/karvo-plugin-pkg"}},
      {"exact missing", "^1", "1.0.1", {"karvo-format-pkg"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<semver::Requirement> requirement;
    if (c.requirement) requirement = *semver::parse_requirement(*c.requirement);
    std::optional<semver::Version> exact;
    if (c.exact) exact = version(*c.exact);
    std::vector<std::string> got;
    for (const auto& s : summarize(find(dir_, "pkg", requirement, exact, cache_), dir_)) got.push_back(s.executable);
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(Installed, InstalledHonoursPinsOnlyFromTheSameSource) {
  add_version(dir_, "pkg", "1.1.0", {{Kind::Format, "pkg"}});
  lock::Lock lock;
  // The lock pins 1.0.0 while only 1.1.0 is on disk.
  lock.plugins["pkg"] = lock::Locked{version("1.0.0"), lock::Checksums::legacy_only("ab"), std::nullopt, {}};
  const fs::path root = temp_->path();

  // Pinned to a version that isn't installed: no fallback to 1.1.0.
  auto pinned = installed(root, lock, Declared{"pkg", "^1", std::nullopt, std::nullopt}, environment_, cache_);
  ASSERT_TRUE(pinned);
  EXPECT_TRUE(pinned->empty());

  lock.plugins["pkg"].from = "github:owner/pkg";
  // The lock entry now names a source the declaration doesn't, so its pin is ignored. The
  // unreadable constraint is no error either: 1.1.0 is still found.
  auto other_source = installed(root, lock, Declared{"pkg", "not a constraint", std::nullopt, std::nullopt},
                                environment_, cache_);
  ASSERT_TRUE(other_source);
  ASSERT_EQ(other_source->size(), 1u);
  EXPECT_EQ(other_source->front().version, version("1.1.0"));

  auto same_source = installed(root, lock, Declared{"pkg", "^1", "github:owner/pkg", std::nullopt}, environment_,
                               cache_);
  ASSERT_TRUE(same_source);
  EXPECT_TRUE(same_source->empty());
}

TEST_F(Installed, LocalPackagesAreProbedWhereTheyAre) {
  const fs::path root = temp_->path();
  put_probe_program(root / "bin" / "tool");
  // The path is resolved against the project root, not the plugins folder. The package name comes
  // from the declaration, and there is no version to report.
  auto found = installed(root, {}, Declared{"tool", "*", std::nullopt, "bin/tool"}, environment_, cache_);
  ASSERT_TRUE(found) << found.error();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_EQ(found->front().name, "tool");
  EXPECT_FALSE(found->front().version);
  EXPECT_EQ(found->front().executable, root / "bin" / "tool");
  EXPECT_EQ(found->front().provides.size(), 2u);

  // A missing local file is an error, whereas a package that isn't installed gives an empty list.
  auto missing = installed(root, {}, Declared{"gone", "*", std::nullopt, "bin/gone"}, environment_, cache_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the plugin package `gone` is declared `local: bin/gone`, but there's no file at " +
                                 (root / "bin" / "gone").string());
}

TEST_F(Installed, LocateInFindsTheFirstProviderOrExplains) {
  const fs::path root = temp_->path();
  add_version(dir_, "a", "1.0.0", {{Kind::Format, "csv"}});
  add_version(dir_, "b", "1.0.0", {{Kind::Format, "csv"}, {Kind::Destination, "s3"}});
  const Declared a{"a", "*", std::nullopt, std::nullopt};
  const Declared b{"b", "*", std::nullopt, std::nullopt};
  const Declared c{"c", "*", std::nullopt, std::nullopt};
  const Declared d{"d", "*", std::nullopt, std::nullopt};
  const Declared local_missing{"l", "*", std::nullopt, "bin/tool"};
  const PluginId csv{Kind::Format, "csv"};
  const PluginId s3{Kind::Destination, "s3"};
  const PluginId postgres{Kind::Source, "postgres"};

  // Both packages provide `csv`; the one declared first wins.
  auto first = locate_in(root, {a, b}, csv, environment_, cache_);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->package, "a");
  EXPECT_EQ(first->executable, dir_ / "a" / "1.0.0" / "karvo-plugin-a");
  EXPECT_EQ(first->plugin, csv);

  // The error is NotInstalled when a declared package is missing and no installed one has the
  // plugin. In the last case `b` does provide `s3`, but the broken local declaration before it
  // ends the search.
  const struct {
    const char* name;
    std::vector<Declared> declared;
    PluginId id;
    bool not_installed;
    std::string message;
  } failures[] = {
      {"no declarations", {}, csv, false, "no plugin package the project declares provides the format plugin `csv`"},
      {"installed but not provided", {a, b}, postgres, false,
       "no plugin package the project declares provides the source plugin `postgres`"},
      {"one missing", {a, c}, s3, true,
       "the destination plugin `s3` isn't installed: the plugin package `c` isn't installed (looked in " +
           dir_.string() + "); run `karvo deps` to install the project's plugins"},
      {"several missing", {c, a, d}, postgres, true,
       "the source plugin `postgres` isn't installed: the plugin packages `c`, `d` aren't installed (looked in " +
           dir_.string() + "); run `karvo deps` to install the project's plugins"},
      {"local file missing stops the walk", {local_missing, b}, s3, true,
       "the plugin package `l` is declared `local: bin/tool`, but there's no file at " +
           (root / "bin" / "tool").string()},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.name);
    auto located = locate_in(root, f.declared, f.id, environment_, cache_);
    ASSERT_FALSE(located);
    EXPECT_EQ(std::holds_alternative<NotInstalled>(located.error()), f.not_installed);
    EXPECT_EQ(text(located.error()), f.message);
  }
}

TEST_F(Installed, LocateInUsesPinsAndIgnoresABrokenLockFile) {
  const fs::path root = temp_->path();
  add_version(dir_, "a", "1.0.0", {{Kind::Format, "csv"}});
  add_version(dir_, "a", "2.0.0", {{Kind::Format, "csv"}});
  const Declared a{"a", "*", std::nullopt, std::nullopt};
  const PluginId csv{Kind::Format, "csv"};

  lock::Lock lock;
  lock.plugins["a"] = lock::Locked{version("1.0.0"), lock::Checksums::legacy_only("ab"), std::nullopt, {}};
  // locate_in takes no lock argument; it reads the pins from the file under the root, so the lock
  // must be saved first.
  ASSERT_TRUE(lock.save(root));
  auto pinned = locate_in(root, {a}, csv, environment_, cache_);
  ASSERT_TRUE(pinned);
  EXPECT_EQ(pinned->executable, dir_ / "a" / "1.0.0" / "karvo-plugin-a");

  // Overwrites the lock with an unclosed list. The lookup still succeeds, but without the pin it
  // moves from 1.0.0 to the newest version, 2.0.0.
  std::ofstream(root / "karvo.lock") << "plugins: [\n";
  auto unpinned = locate_in(root, {a}, csv, environment_, cache_);
  ASSERT_TRUE(unpinned);
  EXPECT_EQ(unpinned->executable, dir_ / "a" / "2.0.0" / "karvo-plugin-a");
}

}  // namespace
}  // namespace karvo_core::plugins
