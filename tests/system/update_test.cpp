/*
 * Runs the program's self-update against a local release server and compares the printed lines,
 * the failed flag and the files left on disk. Most tests share one fixture: it lays out a small
 * program folder, a test publishes releases or serves a raw listing, and the `update` helper runs
 * the command and captures its output. Settings are read on each call, so a test changes the
 * executable path, running version or server address just before calling. The last three tests
 * need no server and call the version spelling, checksum lookup and file swap directly.
 */
#include "karvo-cli/system/update.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvo-base/temp_dir.h"
#include "karvo-cli/system/replace.h"
#include "karvo-core/semver/version.h"
#include "karvo-crypto/digest.h"
#include "releases.h"

namespace karvo::test {
namespace {

namespace fs = std::filesystem;
using system::UpdateSettings;

// The program is plain text that is never run; tests tell old from new by comparing its bytes.
constexpr const char* kOldProgram = "old program";
constexpr const char* kReleaseReceipt = R"({"schema": 1, "source": "release_archive"})";
// The source named in the receipt separates the two outcomes: with `release_archive` the program
// file is replaced, while with `pypi` the Python-package cases below expect a command to run
// instead.
constexpr const char* kPypiReceipt = R"({"schema": 1, "source": "pypi"})";

std::string repository() { return std::string(karvo_core::manager::release_repository()); }

// Binary mode keeps line ends exactly as stored. A file that can't be opened reads as an empty
// string, so a comparison with non-empty text also catches a missing file.
std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Parent folders are created as needed, and existing content is truncated, so a test can call this
// again to reset a file. The temporary stream closes at the end of the statement, so the bytes are
// on disk before the function returns.
void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Lists one level only, without descending into subfolders. Directory iteration has no fixed
// order, so a set makes the comparison independent of it, and an exact match exposes leftover
// files.
std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

// `failed` is the value `update_program` returned, where true means failure. `lines` holds one
// entry per `write_line` call, and an entry may itself contain line breaks, as the refusal for a
// copy without a receipt does.
struct Outcome {
  bool failed;
  std::vector<std::string> lines;
};

// A stand-in program (a few bytes, not the real karvo) in a temporary folder,
// with a release receipt beside it, updated from the stand-in GitHub.
class SystemUpdate : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both assertions come before any use of the folder or server: `dir_` is a Result that is
    // dereferenced two lines later, and a fatal failure here ends the setup and skips the test
    // body.
    ASSERT_TRUE(dir_);
    ASSERT_TRUE(server_.started());
    // Resolves symbolic links in the temporary path, so the paths that expected messages build
    // from `root_` are in canonical form.
    root_ = fs::canonical(dir_->path());
    settings_.exe = root_ / "bin" / "karvo";
    write(settings_.exe, kOldProgram);
    write(root_ / "bin" / "karvo-receipt.json", kReleaseReceipt);
    // The running version comes from here, not from the program file, whose bytes carry no
    // version. It is the 0.0.1 that failure messages quote when a test doesn't set another.
    settings_.running_version = "0.0.1";
    settings_.fetch.github_api = server_.api();
    settings_.fetch.github_web = server_.web();
  }

  // With no arguments this is a plain update to whatever release the command picks. `version`
  // names a release as the user would type it, and `check` asks for a report only.
  Outcome update(std::optional<std::string> version = std::nullopt, bool check = false) const {
    // The console is moved into the printer, so the callback holds shared ownership of the vector.
    // The lines can then still be read here after the run, whichever copy of the callback wrote
    // them.
    auto lines = std::make_shared<std::vector<std::string>>();
    output::Console console;
    console.write_line = [lines](std::string_view line) { lines->emplace_back(line); };
    // Both clocks stand still at their epoch, so nothing printed can vary with the time of the
    // run.
    output::Clock clock{[] { return std::chrono::system_clock::time_point(); },
                        [] { return std::chrono::steady_clock::time_point(); }};
    const output::Printer printer = output::Printer::create({}, std::move(console), std::move(clock));
    const bool failed = system::update_program(cli::SystemUpdate{std::move(version), check}, printer, settings_);
    return Outcome{failed, *lines};
  }

  // The usual listing: a pre-release above a stable release above an older one.
  void publish_usual() {
    // Only v0.0.2 is given a receipt. That makes v0.0.1-alpha-12 usable for checking what happens
    // to an installed receipt when the archive brings none.
    server_.publish({release_with("v0.0.3-beta.1", "0.0.3-beta.1", "beta program"),
                     release_with("v0.0.2", "0.0.2", "new program", kReleaseReceipt),
                     release_with("v0.0.1", "0.0.1", "one program"),
                     release_with("v0.0.1-alpha-12", "0.0.1-alpha-12", "alpha program")});
  }

  std::string releases_page() const { return server_.web() + "/" + repository() + "/releases"; }

  // Created while the fixture is constructed, which GoogleTest does anew for each test, so files
  // and published releases don't carry over from one test to the next.
  Result<TempDir> dir_ = TempDir::create();
  ReleaseServer server_;
  fs::path root_;
  UpdateSettings settings_;
};

TEST_F(SystemUpdate, CheckReportsTheTargetAndChangesNothing) {
  // v0.0.9 is the highest number but has its third field set, and `nightly` isn't a version tag;
  // no expected line offers either. A stable program is offered 0.0.2, and a pre-release one
  // 0.0.3-beta.1.
  server_.publish({PublishedRelease{"v0.0.9", {}, true}, release_with("v0.0.3-beta.1", "0.0.3-beta.1", "b"),
                   release_with("v0.0.2", "0.0.2", "n"), release_with("nightly", "0.0.0", "x"),
                   release_with("v0.0.1", "0.0.1", "o"), release_with("v0.0.1-alpha-12", "0.0.1-alpha-12", "a")});
  // Text typed by the user is repeated unchanged in the suggested command, while versions in the
  // message are normalized: `vv0.0.2` is reported as 0.0.2 but suggested as `vv0.0.2`. A target
  // below the running version says "Available" rather than "Update available", as with 0.0.2 →
  // 0.0.1-alpha-12.
  const struct {
    const char* name;
    std::string running;
    std::optional<std::string> version;
    std::string expected;
  } cases[] = {
      {"stable ignores pre-releases", "0.0.1", {}, "Update available: 0.0.1 → 0.0.2, run `karvo system update`"},
      {"pre-release takes the newest", "0.0.1-alpha-12", {},
       "Update available: 0.0.1-alpha-12 → 0.0.3-beta.1, run `karvo system update`"},
      {"already newest stable", "0.0.2", {}, "karvo 0.0.2 is the latest version"},
      {"ahead of every release", "0.1.0", {}, "karvo 0.1.0 is the latest version"},
      {"unreadable running version counts as 0.0.0", "dev", {},
       "Update available: 0.0.0 → 0.0.2, run `karvo system update`"},
      {"named with v, repeated as typed", "0.0.1", "v0.0.2",
       "Update available: 0.0.1 → 0.0.2, run `karvo system update v0.0.2`"},
      {"named without v", "0.0.1", "0.0.2", "Update available: 0.0.1 → 0.0.2, run `karvo system update 0.0.2`"},
      {"every leading v removed", "0.0.1", "vv0.0.2",
       "Update available: 0.0.1 → 0.0.2, run `karvo system update vv0.0.2`"},
      {"named pre-release", "0.0.1", "0.0.3-beta.1",
       "Update available: 0.0.1 → 0.0.3-beta.1, run `karvo system update 0.0.3-beta.1`"},
      {"named older release", "0.0.2", "0.0.1-alpha-12",
       "Available: 0.0.2 → 0.0.1-alpha-12, run `karvo system update 0.0.1-alpha-12`"},
      {"named running release", "0.0.2", "v0.0.2", "karvo 0.0.2 is already installed"},
      {"pre-release names a newer pre-release", "0.0.1-alpha-12", "0.0.3-beta.1",
       "Update available: 0.0.1-alpha-12 → 0.0.3-beta.1, run `karvo system update 0.0.3-beta.1`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.running_version = c.running;
    const Outcome outcome = update(c.version, true);
    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(outcome.lines, std::vector<std::string>{c.expected});
  }
  // Checked once after the loop: nothing in it rewrites the files, so a change made by any of the
  // cases would still show here.
  EXPECT_EQ(read_all(settings_.exe), kOldProgram);
  EXPECT_EQ(names_in(root_ / "bin"), (std::set<std::string>{"karvo", "karvo-receipt.json"}));
}

TEST_F(SystemUpdate, EveryPreReleaseListingServesAStableProgram) {
  // With no stable release listed, a stable program falls back to the newest pre-release.
  // 0.0.3-rc.1 beats 0.0.2-beta.2 because the version numbers are compared before the pre-release
  // labels.
  server_.publish({release_with("v0.0.3-rc.1", "0.0.3-rc.1", "rc"), release_with("v0.0.2-beta.2", "0.0.2-beta.2", "b")});
  EXPECT_EQ(update({}, true).lines,
            std::vector<std::string>{"Update available: 0.0.1 → 0.0.3-rc.1, run `karvo system update`"});
}

TEST_F(SystemUpdate, UpToDateChangesNothingWithOrWithoutCheck) {
  publish_usual();
  settings_.running_version = "0.0.2";
  // When the program is already current, a plain update and a check must print the same line and
  // both succeed.
  for (bool check : {false, true}) {
    SCOPED_TRACE(check);
    const Outcome outcome = update({}, check);
    EXPECT_FALSE(outcome.failed);
    EXPECT_EQ(outcome.lines, std::vector<std::string>{"karvo 0.0.2 is the latest version"});
  }
  // Naming the running version gives a different message from the unnamed case: it is "already
  // installed", which says nothing about whether something newer exists.
  EXPECT_EQ(update("0.0.2").lines, std::vector<std::string>{"karvo 0.0.2 is already installed"});
  EXPECT_EQ(read_all(settings_.exe), kOldProgram);
}

TEST_F(SystemUpdate, ReplacesTheProgramAndItsReceipt) {
  // Schema 2 differs from the receipt written during setup, so finding this text afterwards proves
  // that the receipt came from the archive.
  const std::string receipt = R"({"schema": 2, "source": "release_archive"})";
  server_.publish({release_with("v0.0.2", "0.0.2", "#!/bin/sh\necho new\n", receipt)});
  ::chmod(settings_.exe.c_str(), 0700);
  const Outcome outcome = update();
  EXPECT_FALSE(outcome.failed);
  EXPECT_EQ(outcome.lines, (std::vector<std::string>{
                               "Updated karvo from 0.0.1 to 0.0.2",
                               "Release notes: " + releases_page() + "/tag/v0.0.2",
                               "Standalone plugins aren't updated; run `karvo plugin update <plugin>` in a project "
                               "to update them.",
                           }));
  EXPECT_EQ(read_all(settings_.exe), "#!/bin/sh\necho new\n");
  // The file was 0700 before the update, so 0755 shows that the mode is set for the new program
  // and not carried over from the old one.
  EXPECT_EQ(fs::status(settings_.exe).permissions(), static_cast<fs::perms>(0755));
  EXPECT_EQ(read_all(root_ / "bin" / "karvo-receipt.json"), receipt);
  // An exact listing also rules out a temporary file or a backup of the old program staying
  // behind.
  EXPECT_EQ(names_in(root_ / "bin"), (std::set<std::string>{"karvo", "karvo-receipt.json"}));
}

TEST_F(SystemUpdate, DowngradesToANamedReleaseAndKeepsAReceiptTheArchiveLacks) {
  publish_usual();
  settings_.running_version = "0.0.2";
  // Naming a release allows moving to a lower version; an unnamed update from 0.0.2 would report
  // that it is the latest.
  const Outcome outcome = update("v0.0.1-alpha-12");
  EXPECT_FALSE(outcome.failed);
  // Stops the test before `lines[0]` is read from an empty vector; `at(1)` below throws if the
  // second line is missing.
  ASSERT_FALSE(outcome.lines.empty());
  EXPECT_EQ(outcome.lines[0], "Downgraded karvo from 0.0.2 to 0.0.1-alpha-12");
  EXPECT_EQ(outcome.lines.at(1), "Release notes: " + releases_page() + "/tag/v0.0.1-alpha-12");
  EXPECT_EQ(read_all(settings_.exe), "alpha program");
  // This archive has no receipt, so the installed one must survive. Losing it would make the next
  // update refuse the copy as not installed from a release.
  EXPECT_EQ(read_all(root_ / "bin" / "karvo-receipt.json"), kReleaseReceipt);
}

TEST_F(SystemUpdate, ChecksumListsMatchAsTheyAreWritten) {
  // Here the program sits at the top of the archive, while the failure cases below put it in a
  // `karvo-0.0.2/` folder.
  const std::string archive = tar_gz({{"karvo", "new program", ""}});
  const std::string name = archive_name("0.0.2");
  const std::string digest = karvo_crypto::sha256_hex(archive);
  std::string upper = digest;
  // `std::toupper` is undefined for negative values other than EOF, hence the cast to unsigned
  // char first.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  // Each list describes the same archive and differs only in layout: the marker before the name,
  // letter case, separators, or line ends. All of them must lead to a successful update.
  const struct {
    const char* name;
    std::string sums;
  } cases[] = {
      {"binary-mode star", digest + " *" + name + "\n"},
      {"upper-case digest", upper + "  " + name + "\n"},
      {"CRLF, tabs and other lines first", "0000  karvo-0.0.2-macos-x86_64.tar.gz\r\n\t" + digest + "\t" + name + " \r\n"},
      {"no final line end", digest + "  " + name},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case installed the new program. Without this reset a later case could pass on
    // leftover bytes.
    write(settings_.exe, kOldProgram);
    server_.publish({PublishedRelease{"v0.0.2", {{"SHA256SUMS", c.sums}, {name, archive}}}});
    const Outcome outcome = update();
    EXPECT_FALSE(outcome.failed) << (outcome.lines.empty() ? "" : outcome.lines[0]);
    EXPECT_EQ(read_all(settings_.exe), "new program");
  }
}

TEST_F(SystemUpdate, FailuresLeaveTheProgramUntouched) {
  const std::string name = archive_name("0.0.2");
  // `good` is the reference archive: several cases publish its checksum, and others derive their
  // damage from it. The third field of an entry is the link target, empty for an ordinary file.
  const std::string good = tar_gz({{"karvo-0.0.2/karvo", "new program", ""}});
  const std::string tampered = tar_gz({{"karvo-0.0.2/karvo", "evil program", ""}});
  const std::string no_program = tar_gz({{"karvo-0.0.2/README", "read me", ""}, {"karvo-0.0.2/karvo.exe", "x", ""}});
  const std::string linked = tar_gz({{"karvo-0.0.2/karvo", "", "/bin/sh"}});
  const std::string empty_program = tar_gz({{"karvo", "", ""}});
  // Keeps the first half of a real archive and fills the rest with `x`. Its case lists the
  // checksum of these damaged bytes, so the checksum matches and the failure has to come from
  // unpacking.
  const std::string corrupt = good.substr(0, good.size() / 2) + std::string(good.size() / 2, 'x');
  const auto published = [&](std::vector<std::pair<std::string, std::string>> assets) {
    return std::vector<PublishedRelease>{{"v0.0.2", std::move(assets)}};
  };
  // Wraps a message in the frame every failure here shares. The label is padded to ten columns and
  // followed by two spaces, so the message starts at column 13.
  const auto untouched = [](const std::string& message) {
    return "     Error  " + message + ". Your existing karvo (0.0.1) is untouched.";
  };
  // The cases walk along the update: the checksum list, the entry in it, the archive asset, the
  // digest comparison, then the unpacking. For the link and the empty file, an entry with the
  // right name isn't enough: `karvo` must be a regular file with content.
  const struct {
    const char* name;
    std::vector<PublishedRelease> releases;
    std::string expected;
  } cases[] = {
      {"no SHA256SUMS", published({{name, good}}), "release v0.0.2 has no SHA256SUMS"},
      {"SHA256SUMS without the archive's entry",
       published({{"SHA256SUMS", sums_line(name + ".old", good) + sums_line("karvo-0.0.2-macos-x86_64.tar.gz", good)},
                  {name, good}}),
       "the update failed: SHA256SUMS of v0.0.2 has no entry for " + name},
      {"no archive for this platform",
       published({{"SHA256SUMS", sums_line(name, good)}, {"karvo-0.0.2-macos-x86_64.tar.gz", good}}),
       "release v0.0.2 has no " + name},
      {"archive differs from its entry", published({{"SHA256SUMS", sums_line(name, good)}, {name, tampered}}),
       fmt::format("the update failed: {} doesn't match its SHA256SUMS entry (expected {}, got {})", name,
                   karvo_crypto::sha256_hex(good), karvo_crypto::sha256_hex(tampered))},
      {"corrupted archive", published({{"SHA256SUMS", sums_line(name, corrupt)}, {name, corrupt}}),
       "the update failed: bad archive: "},
      {"not an archive", published({{"SHA256SUMS", sums_line(name, "junk")}, {name, "junk"}}),
       "the update failed: bad archive: "},
      {"archive without karvo", published({{"SHA256SUMS", sums_line(name, no_program)}, {name, no_program}}),
       "the update failed: the archive has no karvo"},
      {"karvo is a link", published({{"SHA256SUMS", sums_line(name, linked)}, {name, linked}}),
       "the update failed: the archive has no karvo"},
      {"karvo is empty", published({{"SHA256SUMS", sums_line(name, empty_program)}, {name, empty_program}}),
       "the update failed: the archive has no karvo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.publish(c.releases);
    const Outcome outcome = update();
    EXPECT_TRUE(outcome.failed);
    ASSERT_EQ(outcome.lines.size(), 1u);
    // An expected text ending in ": " marks a case whose remaining detail comes from the unpacking
    // error. Only the fixed start and end of the line are compared then; other cases must match in
    // full.
    if (c.expected.ends_with(": ")) {
      EXPECT_TRUE(outcome.lines[0].starts_with("     Error  " + c.expected)) << outcome.lines[0];
      EXPECT_TRUE(outcome.lines[0].ends_with(". Your existing karvo (0.0.1) is untouched.")) << outcome.lines[0];
    } else {
      EXPECT_EQ(outcome.lines[0], untouched(c.expected));
    }
    // Checked inside the loop, so a case that alters the folder is named by the trace and can't be
    // hidden by a later one.
    EXPECT_EQ(read_all(settings_.exe), kOldProgram);
    EXPECT_EQ(read_all(root_ / "bin" / "karvo-receipt.json"), kReleaseReceipt);
    EXPECT_EQ(names_in(root_ / "bin"), (std::set<std::string>{"karvo", "karvo-receipt.json"}));
  }
}

TEST_F(SystemUpdate, DownloadFailuresNameTheAddress) {
  const std::string name = archive_name("0.0.2");
  const std::string good = tar_gz({{"karvo", "new program", ""}});
  const std::string missing = server_.web() + "/missing";
  // The listing is written by hand so that an asset can point to an address with nothing behind
  // it. The extra braces around the asset matter: the outer pair makes an array and the inner one
  // an object with `name` and `url`.
  server_.serve_listing(nlohmann::json::array({{{"tag_name", "v0.0.2"},
                                               {"assets", {{{"name", "SHA256SUMS"}, {"url", missing}}}}}})
                            .dump());
  Outcome outcome = update();
  EXPECT_TRUE(outcome.failed);
  ASSERT_EQ(outcome.lines.size(), 1u);
  // The text after the address depends on how the transfer failed, so only the part up to it is
  // compared.
  EXPECT_TRUE(outcome.lines[0].starts_with("     Error  the update failed: can't download " + missing + ": "))
      << outcome.lines[0];
  EXPECT_EQ(read_all(settings_.exe), kOldProgram);
}

TEST_F(SystemUpdate, ListingFailuresChangeNothing) {
  // The exact address the command requests, query included, because the error messages quote it.
  const std::string listing = server_.api() + "/repos/" + repository() + "/releases?per_page=100";
  // An empty `ends` means that `starts` is the whole line. The junk case needs both parts, since
  // the parser's own wording sits between them. The object case is valid JSON of the wrong type,
  // and the named release is reported without its `v`.
  const struct {
    const char* name;
    std::string listing;
    std::optional<std::string> version;
    std::string starts;
    std::string ends;
  } cases[] = {
      {"junk", "<html>rate limited</html>", {},
       "     Error  can't reach GitHub Releases to check for a newer karvo: " + listing + ": unexpected reply from GitHub: ",
       ". Nothing was changed."},
      {"an object", R"({"message": "Not Found"})", {},
       "     Error  can't reach GitHub Releases to check for a newer karvo: " + listing +
           ": unexpected reply from GitHub: invalid type: map, expected a sequence. Nothing was changed.",
       ""},
      {"a local asset address", R"([{"tag_name": "v0.0.2", "assets": [{"name": "SHA256SUMS", "url": "/etc/passwd"}]}])", {},
       "     Error  can't reach GitHub Releases to check for a newer karvo: " + listing +
           ": unexpected reply from GitHub: `/etc/passwd` isn't a web address. Nothing was changed.",
       ""},
      {"no release", "[]", {}, "     Error  no release of " + repository() + " found on GitHub Releases", ""},
      {"only drafts and other tags", R"([{"tag_name": "v0.0.5", "draft": true}, {"tag_name": "latest"}])", {},
       "     Error  no release of " + repository() + " found on GitHub Releases", ""},
      {"no such release", "[]", "v9.9.9", "     Error  there's no karvo release 9.9.9; see " + releases_page(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.serve_listing(c.listing);
    // A listing failure comes before there is any target to report or install, so both modes must
    // fail with the same line.
    for (bool check : {false, true}) {
      const Outcome outcome = update(c.version, check);
      EXPECT_TRUE(outcome.failed);
      ASSERT_EQ(outcome.lines.size(), 1u);
      if (c.ends.empty()) {
        EXPECT_EQ(outcome.lines[0], c.starts);
      } else {
        EXPECT_TRUE(outcome.lines[0].starts_with(c.starts)) << outcome.lines[0];
        EXPECT_TRUE(outcome.lines[0].ends_with(c.ends)) << outcome.lines[0];
      }
    }
  }
  EXPECT_EQ(read_all(settings_.exe), kOldProgram);
}

TEST_F(SystemUpdate, UnreachableGithubChangesNothing) {
  // A port nothing listens on: the stand-in's own, once it is gone.
  std::string api;
  {
    // The address is copied out before the scope ends and destroys this server. The fixture's own
    // server keeps running; only the API address is redirected below.
    ReleaseServer gone;
    ASSERT_TRUE(gone.started());
    api = gone.api();
  }
  settings_.fetch.github_api = api;
  const Outcome outcome = update();
  EXPECT_TRUE(outcome.failed);
  ASSERT_EQ(outcome.lines.size(), 1u);
  EXPECT_TRUE(outcome.lines[0].starts_with("     Error  can't reach GitHub Releases to check for a newer karvo: can't "
                                           "download " +
                                           api + "/repos/" + repository() + "/releases?per_page=100: "))
      << outcome.lines[0];
  EXPECT_TRUE(outcome.lines[0].ends_with(". Nothing was changed."));
}

TEST_F(SystemUpdate, RefusesACopyNotInstalledFromARelease) {
  // The program file stays in place, and no release is published in this test, so the missing
  // receipt alone has to cause the refusal.
  fs::remove(root_ / "bin" / "karvo-receipt.json");
  // The Printer lines the message's later lines up under its first.
  const Outcome outcome = update();
  EXPECT_TRUE(outcome.failed);
  const std::string page = releases_page();
  // The whole message is a single entry with embedded line breaks. Its later lines carry the 12
  // columns of the label plus their own indent: 14 spaces for "Install" and 16 for the commands.
  EXPECT_EQ(outcome.lines,
            std::vector<std::string>{
                "     Error  can't update this karvo (" + settings_.exe.string() +
                "): it wasn't installed from a KARVO release (a build from source or a copied program file), so it "
                "isn't replaced.\n"
                "              Install a copy that updates, one of:\n"
                "                curl -fsSL " + page + "/latest/download/install.sh | sh\n"
                "                pip install karvo-cli   (or: uv tool install karvo-cli, pipx install karvo-cli)\n"
                "                on Windows, unpack karvo-<version>-windows-x86_64.zip from " + page});
  EXPECT_EQ(read_all(settings_.exe), kOldProgram);
}

TEST_F(SystemUpdate, PackageManagerInstallsGetTheirCommand) {
  publish_usual();
  // Three Python layouts are built under the temporary folder, each with the same receipt, so the
  // tool has to be told apart by the path. The Homebrew and Scoop cases use paths for which no
  // files are created here.
  write(root_ / "venv/lib/python3.12/site-packages/karvo/karvo", kOldProgram);
  write(root_ / "venv/lib/python3.12/site-packages/karvo/karvo-receipt.json", kPypiReceipt);
  // The pip cases expect this interpreter's full path in the command, so that the upgrade reaches
  // the environment holding the program: `venv/lib/python3.12/site-packages/karvo/karvo` leads to
  // `venv/bin/python`.
  write(root_ / "venv/bin/python", "");
  write(root_ / "uv/tools/karvo-cli/bin/karvo", kOldProgram);
  write(root_ / "uv/tools/karvo-cli/bin/karvo-receipt.json", kPypiReceipt);
  write(root_ / "pipx/venvs/karvo-cli/bin/karvo", kOldProgram);
  write(root_ / "pipx/venvs/karvo-cli/bin/karvo-receipt.json", kPypiReceipt);
  const std::string python = (root_ / "venv/bin/python").string();
  // Expected as a third line for pip, uv and pipx only; Homebrew and Scoop print two lines.
  const std::string bundled =
      "Upgrading karvo-cli also updates the plugins bundled with it. If karvo-cli is pinned in a project's or "
      "Databricks job's dependencies, bump the pin there too.";
  const struct {
    const char* name;
    fs::path exe;
    std::string running;
    std::optional<std::string> version;
    std::vector<std::string> lines;
  } cases[] = {
      {"Homebrew", "/usr/local/Cellar/karvo/0.0.1/bin/karvo", "0.0.1", {},
       {"karvo is installed with Homebrew. Update available: 0.0.1 → 0.0.2. Update it with:", "  brew upgrade karvo"}},
      {"Homebrew pinned", "/usr/local/Cellar/karvo/0.0.1/bin/karvo", "0.0.1", "0.0.1-alpha-12",
       {"karvo is installed with Homebrew. Available: 0.0.1 → 0.0.1-alpha-12. Update it with:",
        "  brew upgrade karvo (Homebrew installs only the formula's current version)"}},
      {"Scoop", "C:/Users/me/scoop/apps/karvo/current/karvo", "0.0.1", {},
       {"karvo is installed with Scoop. Update available: 0.0.1 → 0.0.2. Update it with:", "  scoop update karvo"}},
      {"Scoop pinned", "C:/Users/me/scoop/apps/karvo/current/karvo", "0.0.1", "v0.0.3-beta.1",
       {"karvo is installed with Scoop. Update available: 0.0.1 → 0.0.3-beta.1. Update it with:",
        "  scoop install karvo@0.0.3-beta.1"}},
      {"pip", root_ / "venv/lib/python3.12/site-packages/karvo/karvo", "0.0.1", {},
       {"karvo is installed with pip. Update available: 0.0.1 → 0.0.2. Update it with:",
        "  " + python + " -m pip install -U karvo-cli", bundled}},
      {"pip pinned", root_ / "venv/lib/python3.12/site-packages/karvo/karvo", "0.0.2", "0.0.1-alpha-12",
       {"karvo is installed with pip. Available: 0.0.2 → 0.0.1-alpha-12. Update it with:",
        "  " + python + " -m pip install karvo-cli==0.0.1a12", bundled}},
      {"uv", root_ / "uv/tools/karvo-cli/bin/karvo", "0.0.1", {},
       {"karvo is installed with uv. Update available: 0.0.1 → 0.0.2. Update it with:", "  uv tool upgrade karvo-cli",
        bundled}},
      {"uv pinned", root_ / "uv/tools/karvo-cli/bin/karvo", "0.0.1", "0.0.3-beta.1",
       {"karvo is installed with uv. Update available: 0.0.1 → 0.0.3-beta.1. Update it with:",
        "  uv tool install --force karvo-cli==0.0.3b1", bundled}},
      {"pipx", root_ / "pipx/venvs/karvo-cli/bin/karvo", "0.0.1", {},
       {"karvo is installed with pipx. Update available: 0.0.1 → 0.0.2. Update it with:", "  pipx upgrade karvo-cli",
        bundled}},
      {"pipx pinned", root_ / "pipx/venvs/karvo-cli/bin/karvo", "0.0.1", "0.0.2",
       {"karvo is installed with pipx. Update available: 0.0.1 → 0.0.2. Update it with:",
        "  pipx install --force karvo-cli==0.0.2", bundled}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.exe = c.exe;
    settings_.running_version = c.running;
    for (bool check : {false, true}) {
      const Outcome outcome = update(c.version, check);
      // The lines are the same in both modes, but a plain update counts as failed because the
      // program wasn't updated, while a check has done all it was asked to do.
      EXPECT_EQ(outcome.failed, !check);
      EXPECT_EQ(outcome.lines, c.lines);
    }
  }
  EXPECT_EQ(read_all(root_ / "uv/tools/karvo-cli/bin/karvo"), kOldProgram);
}

TEST_F(SystemUpdate, UpToDatePackageManagerInstallsSaySo) {
  publish_usual();
  settings_.exe = "/usr/local/Cellar/karvo/0.0.2/bin/karvo";
  settings_.running_version = "0.0.2";
  // With nothing to install no command is printed, and even a plain update succeeds, unlike the
  // case where a newer release exists.
  const struct {
    std::optional<std::string> version;
    std::string line;
  } cases[] = {
      {{}, "karvo 0.0.2 is the latest version (installed with Homebrew)"},
      {"v0.0.2", "karvo 0.0.2 is already installed (installed with Homebrew)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    for (bool check : {false, true}) {
      const Outcome outcome = update(c.version, check);
      EXPECT_FALSE(outcome.failed);
      EXPECT_EQ(outcome.lines, std::vector<std::string>{c.line});
    }
  }
  // The path still contains 0.0.2, so the 0.1.0 in the message shows that the reported version is
  // the running one and not one read from the folder name.
  settings_.running_version = "0.1.0";
  EXPECT_EQ(update().lines, std::vector<std::string>{"karvo 0.1.0 is the latest version (installed with Homebrew)"});
}

TEST(PythonPackageVersion, SpellsPreReleasesAsPythonDoes) {
  // `alpha`, `beta` and `rc` become `a`, `b` and `rc`, with 0 when no number follows: 2.0.0-rc
  // gives 2.0.0rc0. Separators before the number are skipped, so `beta-.-4` gives b4. A `dev`
  // label and build metadata are dropped, leaving the bare version.
  const struct {
    const char* version;
    const char* expected;
  } cases[] = {
      {"0.0.1-alpha-12", "0.0.1a12"}, {"1.2.0-beta.2", "1.2.0b2"}, {"2.0.0-rc", "2.0.0rc0"},
      {"1.0.0-dev.3", "1.0.0"},       {"1.0.0", "1.0.0"},          {"1.0.0-alpha", "1.0.0a0"},
      {"1.0.0-rc.1", "1.0.0rc1"},     {"1.0.0-beta-.-4", "1.0.0b4"}, {"3.1.4+build.7", "3.1.4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    auto version = karvo_core::semver::parse_version(c.version);
    ASSERT_TRUE(version);
    EXPECT_EQ(system::python_package_version(*version), c.expected);
  }
}

TEST(ExpectedChecksum, ReadsTheFirstLineNamingTheFile) {
  const std::string name = "karvo-0.0.2-linux-x86_64.tar.gz";
  // The digest comes back in lower case with surrounding blanks and stars removed: `  ABC \t
  // **name` gives `abc`. The name must match in full, so an added `.sig` or a leading `x/` doesn't
  // count. Of duplicate entries the first wins, and a line without a digest gives no result.
  const struct {
    const char* case_name;
    std::string sums;
    std::optional<std::string> expected;
  } cases[] = {
      {"plain", "abc  " + name + "\n", "abc"},
      {"star", "abc *" + name, "abc"},
      {"stars and spaces", "  ABC \t **" + name + "  \r\n", "abc"},
      {"first wins", "aaa  " + name + "\nbbb  " + name + "\n", "aaa"},
      {"prefix isn't a match", "aaa  " + name + ".sig\nbbb  x/" + name + "\n", std::nullopt},
      {"digest alone", name + "\n", std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.case_name);
    EXPECT_EQ(system::expected_checksum(c.sums, name), c.expected);
  }
}

TEST(Swap, FailureLeavesNoTemporaryFile) {
  auto dir = TempDir::create();
  ASSERT_TRUE(dir);
  const fs::path folder = dir->path();
  // Renaming a file over a folder fails after the new bytes were written.
  fs::create_directories(folder / "karvo" / "inside");
  // The target `karvo` is a folder with something in it, so the rename can't replace it. A receipt
  // is passed as well, to check that a failed swap doesn't leave that behind either.
  auto swapped = system::swap(folder, folder / "karvo", "new program", std::string("{}"));
  ASSERT_FALSE(swapped);
  EXPECT_TRUE(swapped.error().starts_with("the update failed: can't write to " + folder.string() + ": "))
      << swapped.error();
  // Only the original folder remains, so the temporary file was removed and no receipt was
  // written.
  EXPECT_EQ(names_in(folder), std::set<std::string>{"karvo"});

  // The folder itself doesn't exist, so the failure comes from writing, before any rename. The
  // swap doesn't create the folder, and the error ends with the system's text for a missing path.
  auto missing = system::swap(folder / "gone", folder / "gone" / "karvo", "new program", std::nullopt);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "the update failed: can't write to " + (folder / "gone").string() +
                                 ": No such file or directory");
}

}  // namespace
}  // namespace karvo::test
