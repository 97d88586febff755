/*
 * Runs the plugin install, remove and list commands against a served registry and checks exit
 * status, printed lines, folders on disk and the pins in karvo.lock. A test first decides whether
 * the root is a project, by writing the YAML files or not, then calls a command through the
 * fixture's wrappers. Install and remove each get a fresh printer that appends JSON lines to one
 * shared buffer; reading that buffer also empties it, so a check covers what was printed since the
 * last reading. Pins are read back from disk.
 */
#include "fixture.h"
#include "karvo-cli/output/printer.h"
#include "karvo-cli/plugin_list/plugin_list.h"
#include "karvo-cli/plugins/plugins.h"
#include "karvo-core/lock/lock.h"
#include "karvo-crypto/digest.h"

namespace karvo::plugins {
namespace {

namespace fs = std::filesystem;
namespace core = karvo_core;
using karvo::test::read_file;
using karvo::test::write_file;

class PluginCommands : public karvo::test::InstallTest {
 protected:
  void SetUp() override {
    InstallTest::SetUp();
    // Files are served before the index is built, because `add` below reads each one back to
    // compute its digest. The contents differ (`csv-two` holds `csv two`), so the installed bytes
    // tell which version arrived.
    for (const char* text : {"one", "two", "three"}) serve(std::string("csv-") + text, std::string("csv ") + text);
    nlohmann::json csv = package("csv", "1.0.0", "csv-one", karvo_crypto::sha256_hex("csv one"), {"format/csv"});
    const auto add = [&](const char* version, const char* file) {
      csv["versions"].push_back(
          {{"version", version},
           {"artifacts",
            {{"linux-x86_64", {{"url", url(file)}, {"sha256", karvo_crypto::sha256_hex(read_file(served_->path() / file))}}}}}});
    };
    add("1.1.0", "csv-two");
    add("2.0.0", "csv-three");
    // `tables` has a build for another platform only.
    nlohmann::json tables = package("tables", "1.0.0", "csv-one", "", {"format/sheet", "destination/sheet"});
    auto& builds = tables["versions"][0]["artifacts"];
    // The build is copied under the other platform's key before the linux one is erased, so
    // `tables` stays in the index with a version that linux-x86_64 can't use. nlohmann::json keeps
    // objects in a std::map, so adding a key leaves the reference to the old entry valid.
    builds["macos-x86_64"] = builds["linux-x86_64"];
    builds.erase("linux-x86_64");
    serve_index({csv, tables});
  }

  void make_project(const std::string& plugins) {
    write_file(root() / "karvo_project.yml", "name: demo\n");
    write_file(root() / "dependencies.yml", "plugins:\n" + plugins);
  }

  output::Printer printer() {
    output::Console console;
    // The lambda holds its own shared_ptr to the buffer, so it doesn't depend on the fixture's
    // member. Both clocks below return a fixed point, which keeps real times out of the printed
    // lines.
    auto sink = lines_;
    console.write_line = [sink](std::string_view line) { sink->emplace_back(line); };
    output::Clock clock{[] { return std::chrono::system_clock::time_point(); },
                        [] { return std::chrono::steady_clock::time_point(); }};
    return output::Printer::create(output::PrinterSettings{output::Verbosity::Info, true, output::ColorChoice::Never,
                                                           std::nullopt, std::nullopt},
                                   std::move(console), std::move(clock));
  }

  int install_package(const std::string& argument, bool update = false) {
    return install(argument, root(), update, printer(), settings_, cache_);
  }
  int remove_package(const std::string& argument) { return remove(argument, root(), printer(), settings_.environment, cache_); }

  // (verb, message) of every printed line, as the JSON-lines console shows them.
  std::vector<std::string> printed() {
    std::vector<std::string> out;
    for (const auto& line : *lines_) {
      const auto event = nlohmann::json::parse(line);
      // An event without a `verb` is shown as `Error`, which is how the tests recognise failures.
      out.push_back(event.value("verb", "Error") + ": " + event.value("message", ""));
    }
    lines_->clear();
    return out;
  }

  // nullopt means that the lock has no entry for the name; a lock that can't be loaded also fails
  // the test instead of passing as unpinned.
  std::optional<core::lock::Locked> pin(const std::string& name) {
    auto lock = core::lock::Lock::load(root());
    EXPECT_TRUE(lock);
    return lock ? lock->get(name) : std::nullopt;
  }

  std::shared_ptr<std::vector<std::string>> lines_ = std::make_shared<std::vector<std::string>>();
};

TEST_F(PluginCommands, InstallPinsDeclaredPackagesAndHonoursThePin) {
  // `^1` lets in 1.0.0 and 1.1.0 but not 2.0.0, so the first install takes and pins 1.1.0 although
  // a newer release is on offer.
  make_project("  - csv: \"^1\"\n");
  EXPECT_EQ(install_package("csv"), 0);
  EXPECT_EQ(printed(), (std::vector<std::string>{"Installed: plugin package `csv` 1.1.0 (format/csv)",
                                                 "Locked: karvo.lock pins `csv` to 1.1.0"}));
  EXPECT_EQ(read_file(cache_dir() / "csv" / "1.1.0" / "karvo-format-csv"), "csv two");
  EXPECT_EQ(read_file(project_plugins() / "csv" / "1.1.0" / "karvo-format-csv"), "csv two");

  // With a requirement the pin is ignored and moved; without one it is kept.
  EXPECT_EQ(install_package("csv@=1.0.0"), 0);
  EXPECT_EQ(pin("csv")->version, *core::semver::parse_version("1.0.0"));
  printed();
  // The pin now says 1.0.0, and a plain install stays there though 1.1.0 also fits `^1`. The next
  // call, with `update` set, goes to 1.1.0.
  EXPECT_EQ(install_package("csv"), 0);
  EXPECT_EQ(printed()[0], "Installed: plugin package `csv` 1.0.0 (format/csv)");
  EXPECT_EQ(install_package("csv", true), 0);
  EXPECT_EQ(printed()[0], "Installed: plugin package `csv` 1.1.0 (format/csv)");

  // 2.0.0 would satisfy `^2`, so the refusal comes from the project's `^1` and not from a lack of
  // versions.
  EXPECT_EQ(install_package("csv@^2"), 1);
  EXPECT_EQ(printed(), (std::vector<std::string>{"Error: `^2` contradicts the project's declared constraint `^1` for `csv`"}));
}

TEST_F(PluginCommands, ReinstallingThePinnedVersionChecksThePinnedDigest) {
  make_project("  - csv: \"^1\"\n");
  ASSERT_EQ(install_package("csv@=1.0.0"), 0);
  core::lock::Lock lock = *core::lock::Lock::load(root());
  // Swaps the recorded digest for that of other text. The index still gives the digest of `csv
  // one`, so the two disagree, and the install fails even though 1.0.0 has been installed before.
  lock.plugins["csv"].sha256 = core::lock::Checksums::from_map({{"linux-x86_64", karvo_crypto::sha256_hex("old")}});
  ASSERT_TRUE(lock.save(root()));
  printed();
  EXPECT_EQ(install_package("csv"), 1);
  EXPECT_EQ(printed(), (std::vector<std::string>{"Error: plugin package `csv` 1.0.0: the registry's checksum doesn't "
                                                 "match karvo.lock; refusing to install"}));
}

TEST_F(PluginCommands, InstallFailuresAreReportedOnce) {
  make_project("  - csv: \"^1\"\n  - name: tool\n    local: bin/karvo-format-tool\n");
  const struct {
    const char* spec;
    int status;
    std::string message;
  } cases[] = {
      {"csv@not-a-version", 1, ""},
      {"tool", 0, "Local: plugin package `tool` is used from bin/karvo-format-tool; there's nothing to install"},
      {"nothing", 1, "Error: the registry has no plugin package `nothing`"},
      {"sheet", 1, "Error: the registry has no plugin package `sheet`; the `sheet` plugin comes in `tables`"},
      {"tables", 1, "Error: no version of the plugin package `tables` matches `*` for linux-x86_64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spec);
    EXPECT_EQ(install_package(c.spec), c.status);
    const auto lines = printed();
    ASSERT_EQ(lines.size(), 1u);
    // An empty message marks the case whose text ends in a variable explanation, so just its fixed
    // beginning is compared.
    if (c.message.empty()) {
      EXPECT_TRUE(lines[0].starts_with("Error: invalid version `not-a-version`: ")) << lines[0];
    } else {
      EXPECT_EQ(lines[0], c.message);
    }
  }
  // Neither the failures nor the local package may create a lock.
  EXPECT_FALSE(fs::exists(root() / "karvo.lock"));
}

TEST_F(PluginCommands, UnreadableLockIsNeverSavedOver) {
  make_project("  - csv: \"^1\"\n");
  write_file(root() / "karvo.lock", "plugins: [broken\n");
  EXPECT_EQ(install_package("csv"), 1);
  const auto lines = printed();
  // The package line comes first and the lock error second, so the package can be installed
  // although the command returns 1.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "Installed: plugin package `csv` 1.1.0 (format/csv)");
  EXPECT_TRUE(lines[1].starts_with("Error: karvo.lock: ")) << lines[1];
  EXPECT_EQ(read_file(root() / "karvo.lock"), "plugins: [broken\n");
}

TEST_F(PluginCommands, OutsideAProjectTheCacheIsUsedAndNothingPinned) {
  // No project files are written, so no constraint applies and the newest release, 2.0.0, is
  // taken.
  EXPECT_EQ(install_package("csv"), 0);
  EXPECT_EQ(printed(), (std::vector<std::string>{"Installed: plugin package `csv` 2.0.0 (format/csv)"}));
  EXPECT_TRUE(fs::exists(cache_dir() / "csv" / "2.0.0" / "karvo-format-csv"));
  EXPECT_FALSE(fs::exists(project_plugins()));
  EXPECT_EQ(remove_package("csv"), 0);
  EXPECT_EQ(printed(), (std::vector<std::string>{"Removed: plugin package `csv` 2.0.0"}));
  EXPECT_FALSE(fs::exists(cache_dir() / "csv" / "2.0.0"));
  EXPECT_TRUE(fs::exists(cache_dir() / "csv"));
}

TEST_F(PluginCommands, RemoveDeletesOnlyResolvedFoldersAndUnpins) {
  make_project("  - csv: \"^1\"\n");
  ASSERT_EQ(install_package("csv@=1.0.0"), 0);
  ASSERT_EQ(install_package("csv@=1.1.0"), 0);
  // A program lying directly in the plugins folder has no version folder, so it's reported as
  // `(unversioned)` when removed.
  write_file(project_plugins() / "karvo-format-csv", "#!/bin/sh\n");
  fs::permissions(project_plugins() / "karvo-format-csv", fs::perms::owner_all);
  printed();

  EXPECT_EQ(remove_package("csv@^1"), 1);
  EXPECT_TRUE(printed()[0].starts_with("Error: `^1` isn't an exact version: "));
  EXPECT_EQ(remove_package("csv@3.0.0"), 1);
  EXPECT_EQ(printed(), (std::vector<std::string>{"Error: no installed plugin package matches `csv@3.0.0`"}));

  EXPECT_EQ(remove_package("csv@1.0.0"), 0);
  EXPECT_EQ(printed(), (std::vector<std::string>{"Removed: plugin package `csv` 1.0.0"}));
  // The pin is for 1.1.0, the later of the two installs, so deleting 1.0.0 must leave it.
  EXPECT_TRUE(pin("csv"));
  EXPECT_TRUE(fs::exists(project_plugins() / "csv" / "1.1.0"));

  // With no version named, both remaining copies in the project go, and the pin goes with them.
  EXPECT_EQ(remove_package("csv"), 0);
  EXPECT_EQ(printed(), (std::vector<std::string>{"Removed: plugin package `csv` (unversioned)",
                                                 "Removed: plugin package `csv` 1.1.0",
                                                 "Unlocked: removed the pin from karvo.lock"}));
  EXPECT_FALSE(pin("csv"));
}

TEST_F(PluginCommands, ListShowsEachProgramsOwnAnswer) {
  std::vector<std::string> lines;
  const auto collect = [&lines](std::string_view line) { lines.emplace_back(line); };
  plugin_list(root(), settings_.environment, cache_, collect);
  EXPECT_EQ(lines, (std::vector<std::string>{"No plugin packages installed in " + cache_dir().string()}));

  write_file(root() / "karvo_project.yml", "name: demo\n");
  const fs::path good = project_plugins() / "multi" / "0.2.0";
  write_file(good / "karvo-plugin-multi", karvo::test::plugin_program());
  fs::permissions(good / "karvo-plugin-multi", fs::perms::owner_all);
  ASSERT_TRUE(core::plugins::write_manifest(good, {"karvo-plugin-multi", {}}));
  // Writes two lines to stderr and exits with 3. The row count below stays at three, so a
  // multi-line error must not break the table into extra rows.
  write_file(project_plugins() / "karvo-format-broken", "#!/bin/sh\necho 'first line\nsecond' >&2\nexit 3\n");
  fs::permissions(project_plugins() / "karvo-format-broken", fs::perms::owner_all);
  lines.clear();
  plugin_list(root(), settings_.environment, cache_, collect);
  ASSERT_EQ(lines.size(), 3u) << lines[0];
  EXPECT_TRUE(lines[0].starts_with("PACKAGE  PROVIDES       VERSION  PROTOCOL ")) << lines[0];
  EXPECT_TRUE(lines[1].starts_with("broken   format/broken  ?        error: ")) << lines[1];
  EXPECT_TRUE(lines[2].starts_with("multi                   0.2.0    v0       ")) << lines[2];
  EXPECT_TRUE(lines[2].ends_with(" " + (good / "karvo-plugin-multi").string()));
}

TEST(FormatTable, PadsByBytesAndTrimsTheLastColumn) {
  // `ééé` takes six bytes in UTF-8, so `A` is padded to six and followed by the two-space gap,
  // seven spaces in all. The empty last cell of the first row leaves no trailing blanks after
  // `BB`.
  EXPECT_EQ(format_table({{"A", "BB", ""}, {"ééé", "c", "d"}}),
            (std::vector<std::string>{"A       BB", "ééé  c   d"}));
}

}  // namespace
}  // namespace karvo::plugins
