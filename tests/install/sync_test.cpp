/*
 * Drives `sync`, which brings a project's declared plugin packages into place and pins them, and
 * the check for plugins that are used but not declared. Tests fill a project in memory with
 * `declare`, may write a karvo.lock by hand, then call `run`; its result is either a list of what
 * was found or downloaded, or a list of error texts. The lock is loaded again from disk to see
 * what was saved. Several tests call `run` more than once on the same root, so the state left by
 * one call is the input of the next.
 */
#include "fixture.h"
#include "karvo-core/lock/lock.h"
#include "karvo-crypto/digest.h"
#include "karvo-core/manager/sync.h"
#include "karvo-core/plugins/declaration.h"

namespace karvo_core::manager {
namespace {

using karvo_crypto::sha256_hex;

namespace fs = std::filesystem;
using karvo::test::read_file;
using karvo::test::write_file;

semver::Version version(std::string_view text) { return *semver::parse_version(text); }

class Sync : public karvo::test::InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    project_.root = root();
    serve("csv-1", "csv one");
    serve("csv-2", "csv two");
    nlohmann::json csv = package("csv", "1.0.0", "csv-1", sha256_hex("csv one"), {"format/csv"});
    // 1.1.0 points to `csv-2` and 1.0.0 to `csv-1`, so the content on disk tells the versions
    // apart. `xlsx` reuses `csv-1`, which is why a failed `xlsx` download reports the digest of
    // `csv one`.
    csv["versions"].push_back({{"version", "1.1.0"},
                               {"artifacts", {{"linux-x86_64", {{"url", url("csv-2")}, {"sha256", sha256_hex("csv two")}}}}}});
    serve_index({csv, package("xlsx", "2.0.0", "csv-1", "", {"format/xlsx"})});
  }

  // Declarations keep their order in the vector; the test of a failed package declares `xlsx`
  // before `csv` to show that the second is still handled.
  void declare(std::string name, std::string constraint, project::PluginSource source = {}) {
    project_.plugins.push_back({std::move(name), std::move(constraint), std::move(source), {"dependencies.yml"}});
  }

  karvo::Result<std::vector<Synced>, std::vector<std::string>> run(bool auto_install, bool resolve_unlocked) {
    return sync(project_, auto_install, resolve_unlocked,
                [this](std::string_view text) { installed_.emplace_back(text); }, settings_, cache_);
  }

  project::Project project_;
  std::vector<std::string> installed_;
};

TEST_F(Sync, InstallsPinsAndThenLeavesThingsAlone) {
  declare("csv", "^1");
  // With no lock yet, `^1` resolves to the newest match, 1.1.0.
  auto first = run(true, true);
  ASSERT_TRUE(first) << first.error()[0];
  EXPECT_EQ(*first, (std::vector<Synced>{Downloaded{"csv", version("1.1.0")}}));
  EXPECT_EQ(installed_, (std::vector<std::string>{"installed plugin package `csv` 1.1.0"}));
  auto lock = lock::Lock::load(root());
  ASSERT_TRUE(lock);
  ASSERT_TRUE(lock->get("csv"));
  EXPECT_EQ(lock->get("csv")->version, version("1.1.0"));
  EXPECT_EQ(lock->get("csv")->sha256.entries().at("linux-x86_64"), sha256_hex("csv two"));
  EXPECT_EQ(read_file(cache_dir() / "csv" / "1.1.0" / "karvo-format-csv"), "csv two");

  // The raw text is kept to show that a run with nothing to do leaves the lock byte for byte as it
  // was.
  const std::string written = read_file(root() / "karvo.lock");
  installed_.clear();
  auto second = run(true, false);
  ASSERT_TRUE(second);
  EXPECT_EQ(*second, (std::vector<Synced>{Present{"csv", version("1.1.0")}}));
  EXPECT_TRUE(installed_.empty());
  EXPECT_EQ(read_file(root() / "karvo.lock"), written);
}

TEST_F(Sync, RestoresPinnedVersionFromTheCache) {
  declare("csv", "^1");
  ASSERT_TRUE(run(true, true));
  fs::remove_all(project_plugins());
  // The project copy is gone and the served file no longer matches its digest, so a download
  // couldn't succeed. A `Present` result with `csv two` on disk therefore shows that the copy came
  // from the cache.
  serve("csv-2", "the registry would now fail the digest");
  auto again = run(true, false);
  ASSERT_TRUE(again) << again.error()[0];
  EXPECT_EQ(*again, (std::vector<Synced>{Present{"csv", version("1.1.0")}}));
  EXPECT_EQ(read_file(project_plugins() / "csv" / "1.1.0" / "karvo-format-csv"), "csv two");
}

TEST_F(Sync, ReportsWhatIsMissingWithAutoInstallOff) {
  declare("csv", "^1.2");
  declare("xlsx", "*");
  lock::Lock lock;
  // `xlsx` has a pin and `csv` has none: the message for `csv` then names the declared constraint,
  // the one for `xlsx` the locked version.
  lock.plugins["xlsx"] = lock::Locked{version("1.4.0"), lock::Checksums::legacy_only("ab"), std::nullopt, {}};
  ASSERT_TRUE(lock.save(root()));
  auto result = run(false, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(),
            (std::vector<std::string>{
                "the plugin package `csv` (^1.2) isn't installed and auto-install is off; run `karvo deps`",
                "the plugin package `xlsx` (locked at 1.4.0) isn't installed and auto-install is off; run `karvo deps`"}));
}

TEST_F(Sync, KeepsGoingPastAFailedPackageAndSavesTheRest) {
  declare("xlsx", "*");
  declare("csv", "=1.0.0");
  lock::Lock lock;
  // The pin's digest is that of `x`, while the served file holds `csv one`, so `xlsx` fails its
  // check. `csv` comes after it and still gets pinned at 1.0.0, and the old `xlsx` entry survives
  // the save unchanged.
  lock.plugins["xlsx"] = lock::Locked{version("2.0.0"), lock::Checksums::from_map({{"linux-x86_64", sha256_hex("x")}}),
                                      std::nullopt, {}};
  ASSERT_TRUE(lock.save(root()));
  auto result = run(true, false);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), (std::vector<std::string>{"checksum mismatch for plugin package `xlsx` 2.0.0 (expected " +
                                                      sha256_hex("x") + ", got " + sha256_hex("csv one") +
                                                      "); the download was discarded"}));
  auto saved = lock::Lock::load(root());
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->get("xlsx"), lock.get("xlsx"));
  ASSERT_TRUE(saved->get("csv"));
  EXPECT_EQ(saved->get("csv")->version, version("1.0.0"));
}

TEST_F(Sync, EndsAtOnceOnUnreadableLockOrRegistry) {
  declare("csv", "^1");
  write_file(root() / "karvo.lock", "plugins: [not, a, map\n");
  auto broken_lock = run(true, false);
  ASSERT_FALSE(broken_lock);
  ASSERT_EQ(broken_lock.error().size(), 1u);
  EXPECT_TRUE(broken_lock.error()[0].starts_with("karvo.lock: ")) << broken_lock.error()[0];
  EXPECT_EQ(read_file(root() / "karvo.lock"), "plugins: [not, a, map\n");

  // Removing the broken lock lets the second run get as far as the registry, whose index address
  // now gives 404.
  fs::remove(root() / "karvo.lock");
  settings_.fetch.registry_url = url("missing.json");
  auto no_registry = run(true, false);
  ASSERT_FALSE(no_registry);
  EXPECT_EQ(no_registry.error(),
            (std::vector<std::string>{"the plugin package `csv` (^1) isn't installed in " + project_plugins().string() +
                                      ", and the registry couldn't be reached to install it: can't download " +
                                      url("missing.json") + ": The requested URL returned error: 404"}));
  EXPECT_FALSE(fs::exists(root() / "karvo.lock"));
}

// A program under the package's name that lacks its execute bit counts as
// missing; the message says so instead of only blaming the registry.
TEST_F(Sync, NamesAProgramThatCantBeRun) {
  declare("csv", "^1");
  const fs::path program = project_plugins() / "karvo-format-csv";
  write_file(program, "#!/bin/sh\n");
  fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
  const std::string cant_run = "the plugin package `csv` (^1) can't be run: " + program.string() +
                               " isn't executable; make it executable (chmod +x)";
  // With auto-install off the message ends after the chmod advice; with it on and the registry out
  // of reach, the download error is added to the same message.
  auto offline = run(false, false);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error(), std::vector<std::string>{cant_run});

  settings_.fetch.registry_url = url("missing.json");
  auto no_registry = run(true, false);
  ASSERT_FALSE(no_registry);
  EXPECT_EQ(no_registry.error(),
            std::vector<std::string>{cant_run + "; the registry couldn't be reached for another copy: can't download " +
                                     url("missing.json") + ": The requested URL returned error: 404"});
}

TEST_F(Sync, LocalPackagesAreRecordedNotInstalled) {
  declare("tool", "*", project::PluginSource{project::PluginSource::Local{"bin/karvo-format-tool"}});
  auto missing = run(true, false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), (std::vector<std::string>{
                                 "the plugin package `tool` is declared `local: bin/karvo-format-tool`, but there's no "
                                 "file there"}));
  write_file(root() / "bin" / "karvo-format-tool", "#!/bin/sh\n");
  auto present = run(true, false);
  ASSERT_TRUE(present);
  // A local package has no version here, hence nullopt; the lock keeps its path under `local`,
  // apart from the pinned plugins.
  EXPECT_EQ(*present, (std::vector<Synced>{Present{"tool", std::nullopt}}));
  EXPECT_EQ(lock::Lock::load(root())->local.at("tool"), "bin/karvo-format-tool");
}

TEST_F(Sync, AnotherSourcesPinIsReplaced) {
  declare("csv", "^1");
  lock::Lock lock;
  // 1.0.0 would satisfy `^1`, but this pin came from `github:a/b` while the project declares no
  // such source. It's dropped, the version is resolved anew to 1.1.0, and the new entry has no
  // `from`.
  lock.plugins["csv"] = lock::Locked{version("1.0.0"), {}, "github:a/b", {}};
  ASSERT_TRUE(lock.save(root()));
  auto result = run(true, false);
  ASSERT_TRUE(result) << result.error()[0];
  const auto entry = lock::Lock::load(root())->get("csv");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->version, version("1.1.0"));
  EXPECT_FALSE(entry->from);
}

TEST_F(Sync, UndeclaredPluginsGetTheRegistrysHint) {
  declare("csv", "^1");
  // Installing `csv` first lets the check learn what the package provides. Without that it reports
  // nothing, as the next test shows.
  ASSERT_TRUE(run(true, true));
  const auto use = [](karvo_protocol::Kind kind, std::string name) {
    return project::PluginUse{3, std::move(name), kind, "report `sales` uses it", "reports/sales.yml"};
  };
  // The `csv` format is covered, so four uses give three diagnostics. The others bring out three
  // different hints: a package to add, a name that exists with another kind, and a name the
  // registry doesn't know.
  project_.plugin_uses = {use(karvo_protocol::Kind::Format, "csv"), use(karvo_protocol::Kind::Format, "xlsx"),
                          use(karvo_protocol::Kind::Source, "xlsx"), use(karvo_protocol::Kind::Source, "nope")};
  diag::Diagnostics diagnostics;
  plugins::check_uses(project_, diagnostics, settings_.environment, cache_);
  ASSERT_EQ(diagnostics.size(), 3u);
  EXPECT_EQ(diagnostics.begin()->message,
            "report `sales` uses it, but no plugin package the project declares provides it — add the package with "
            "the `xlsx` format under `plugins:` in dependencies.yml, then run `karvo deps`");
  EXPECT_EQ(diagnostics.begin()->line, 3u);
  // Replaces the advice after the dash in the existing diagnostics with what the registry says;
  // their number and the beginning of each message stay.
  explain_undeclared(diagnostics, settings_.fetch);
  std::vector<std::string> messages;
  for (const auto& item : diagnostics) messages.push_back(item.message);
  EXPECT_EQ(messages,
            (std::vector<std::string>{
                "report `sales` uses it, but no plugin package the project declares provides it — add `xlsx` under "
                "`plugins:` in dependencies.yml, then run `karvo deps`",
                "report `sales` uses it, but no plugin package the project declares provides it — `xlsx` in KARVO's "
                "plugin registry is a format plugin, not a source",
                "report `sales` uses it, but no plugin package the project declares provides it — KARVO's plugin "
                "registry has no source plugin called `nope`; check the spelling"}));
}

// `csv` is declared but not installed here, so it can't be ruled out that it provides `xlsx`; the
// check stays silent rather than report a use that may be covered.
TEST_F(Sync, UseCheckGivesUpWhenAPackagesPluginsAreUnknown) {
  declare("csv", "^1");
  project_.plugin_uses = {{1, "xlsx", karvo_protocol::Kind::Format, "report `a` uses it", "reports/a.yml"}};
  diag::Diagnostics diagnostics;
  plugins::check_uses(project_, diagnostics, settings_.environment, cache_);
  EXPECT_TRUE(diagnostics.is_empty());
}

}  // namespace
}  // namespace karvo_core::manager
