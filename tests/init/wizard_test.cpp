/*
 * Runs the wizard inside the test process, with scripted answers in place of a terminal.
 * run_with() gathers both output channels, the printer's status lines and the prompts shown by
 * ScriptIo, so tests can compare them along with the files left on disk. The first two tests take
 * the wizard to its end, with and without a destination and project; the last feeds it broken
 * registries and short input and expects nothing to be saved. Answers are consumed in prompt
 * order, so adding or moving a prompt shifts every list here.
 */
#include "karvo-cli/init/wizard.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>

#include "init_fixture.h"
#include "karvo-cli/init/script_io.h"
#include "karvo-crypto/digest.h"

namespace karvo::init {
namespace {

namespace fs = std::filesystem;
using karvo::test::read_file;

// Keeps only the permission bits, so a mode can be compared as a whole: an extra bit fails the
// test just as a missing one does.
fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

class Wizard : public karvo::test::InitTest {
 protected:
  // `failed` is what init() returned, `lines` the finished lines from the printer and `shown` the
  // prompt text from ScriptIo.
  struct Outcome {
    bool failed;
    std::vector<std::string> lines;
    std::string shown;
  };

  Outcome run(std::vector<std::string> answers) {
    return run_with(std::move(answers), profiles_dir());
  }

  /// `profiles` is the --profiles-dir option.
  Outcome run_with(std::vector<std::string> answers, const std::optional<fs::path>& profiles) {
    // Shared because the console is moved into the printer: the callback keeps its own reference,
    // while this one is read after init() returns.
    auto lines = std::make_shared<std::vector<std::string>>();
    output::Console console;
    console.write_line = [lines](std::string_view line) { lines->emplace_back(line); };
    // Both clocks stand still at their epoch, so no printed line can depend on the time.
    output::Clock clock{[] { return std::chrono::system_clock::time_point(); },
                        [] { return std::chrono::steady_clock::time_point(); }};
    const output::Printer printer =
        output::Printer::create({}, std::move(console), std::move(clock));
    ScriptIo io(std::move(answers));
    // home() is where the wizard falls back to when `profiles` is empty, which keeps the real
    // user's folder out of the tests.
    const WizardSettings settings{settings_, {std::nullopt, home()}};
    const bool failed = init(profiles, printer, io, settings);
    return {failed, *lines, io.shown};
  }

  std::string profiles_file() const { return (profiles_dir() / "profiles.yml").string(); }
};

TEST_F(Wizard, SavesSourceAndDestinationProfilesAndWritesTheStarterProject) {
  serve_plugins();
  const fs::path project = folder_->path() / "proj";
  // Twenty answers. After the pick, the empty ones accept warehouse, dev, localhost and 5432; "me"
  // and "sales" fill fields without a default, and the empty answer between them keeps the
  // password reference. The sftp part stores a typed password instead, and its "-" goes to the
  // known_hosts field. The last two accept the project and name its folder.
  const Outcome outcome = run(
      {"postgres",          "", "",   "",       "", "me", "", "sales",         "", "", "sftp", "",
       "files.example.com", "", "up", "s3cret", "", "-",  "", project.string()});
  ASSERT_FALSE(outcome.failed) << outcome.shown;
  // Each plugin is installed before its profile is saved, since the connection questions depend on
  // the plugin.
  EXPECT_EQ(outcome.lines,
            (std::vector<std::string>{" Installed  plugin package `postgres` 1.0.0",
                                      "     Saved  profile `warehouse` to " + profiles_file(),
                                      " Installed  plugin package `sftp` 1.0.0",
                                      "     Saved  profile `sftp_out` to " + profiles_file(),
                                      "   Created  " + project.string() + " (7 files)",
                                      "      Next  cd " + project.string() + " && karvo run"}));
  EXPECT_TRUE(outcome.shown.starts_with(
      "Welcome to KARVO. This sets up a connection, installs its plugin and can start a "
      "project.\n\n"
      "Which database do you want to report from?\n"
      "  1) postgres           The postgres plugin\n"
      "Source (number or name): Name for this connection profile [warehouse]: Target (environment) "
      "name [dev]: \n"
      "Connection details for `postgres`.\n"
      "Secrets default to an env_var() reference; type a value to store it instead.\n\n"
      "  host\n    server host name\n    [localhost] > "))
      << outcome.shown;
  EXPECT_NE(
      outcome.shown.find("\nWhere should reports be delivered? A copy always stays in target/.\n"
                         "Pick any number (e.g. 1,3), or press Enter for none.\n"
                         "  1) sftp               The sftp plugin\nDestinations: "
                         "Profile name for `sftp` [sftp_out]: \nConnection details for `sftp`.\n\n "
                         " host (required)\n"),
      std::string::npos)
      << outcome.shown;
  EXPECT_TRUE(outcome.shown.ends_with(
      "\nCreate a starter project now? (y/n) [y]: Project directory [my_reports]: "))
      << outcome.shown;
  // Optional fields left blank, such as the search path, don't appear at all. The port is quoted
  // to stay a string, and the quotes inside the env_var() reference are doubled, as YAML requires
  // in single-quoted text. The destination gets the target `dev` without a question.
  EXPECT_EQ(
      read_file(profiles_file()),
      "sources:\n  warehouse:\n    target: dev\n    targets:\n      dev:\n        type: postgres\n"
      "        host: localhost\n        port: '5432'\n        user: me\n"
      "        password: '{{ env_var(''WAREHOUSE_PASSWORD'') }}'\n        database: sales\n"
      "        sslmode: prefer\n"
      "\ndestinations:\n  sftp_out:\n    target: dev\n    targets:\n      dev:\n        type: "
      "sftp\n"
      "        host: files.example.com\n        port: '22'\n        username: up\n        "
      "password: s3cret\n");
  // The typed password is stored in clear: only its owner may read the file.
  EXPECT_EQ(mode_of(profiles_file()), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode_of(profiles_dir()), fs::perms::owner_all);
  // An explicit profiles folder replaces the default one, so nothing may appear under HOME.
  EXPECT_FALSE(fs::exists(home() / ".karvo"));
  // csv was never picked; it is listed because the starter project itself needs it.
  EXPECT_EQ(read_file(project / "dependencies.yml"),
            "# Plugin packages this project needs. `karvo deps` installs them.\nplugins:\n  - "
            "postgres\n  - sftp\n"
            "  - csv\n");
  EXPECT_NE(read_file(project / "reports/examples/hello/hello.yml")
                .find("    - profile: sftp_out\n      path: "),
            std::string::npos);
  EXPECT_TRUE(fs::exists(plugins_dir() / "postgres" / "1.0.0" / "plugin.json"));

  // Installed versions are reused; a name taken in the section stops the wizard and changes
  // nothing.
  const std::string before = read_file(profiles_file());
  // Picks the source by number this time and types the existing name. The only line printed is the
  // error: without an "Installed" line, the plugin must have come from the first run.
  const Outcome again = run({"1", "warehouse", "", "", "", "me", "", "sales", "", ""});
  EXPECT_TRUE(again.failed);
  EXPECT_EQ(again.lines,
            std::vector<std::string>{"     Error  source profile `warehouse` already exists in " +
                                     profiles_file()});
  EXPECT_EQ(read_file(profiles_file()), before);
}

TEST_F(Wizard, DefaultsToTheUsersKarvoFolderAndSkipsWhatIsntPicked) {
  serve_plugins();
  // The file mode expected below depends on the umask; under 077, for example, the group and
  // others would lose their read bits. The mask belongs to the whole process, so it is put back
  // before the first check that can leave the test.
  const mode_t saved_mask = ::umask(022);
  // Ten answers cover the source, an empty one picks no destination and "No" declines the project.
  // Without a profiles option the file goes to the .karvo folder under home().
  const Outcome outcome =
      run_with({"1", "", "", "", "", "me", "", "sales", "", "", "", "No"}, std::nullopt);
  ::umask(saved_mask);
  const fs::path file = home() / ".karvo" / "profiles.yml";
  ASSERT_FALSE(outcome.failed) << outcome.shown;
  EXPECT_EQ(outcome.lines, (std::vector<std::string>{
                               " Installed  plugin package `postgres` 1.0.0",
                               "     Saved  profile `warehouse` to " + file.string(),
                               "      Next  run `karvo new <dir>` when you want a project"}));
  EXPECT_NE(outcome.shown.find("Destinations: \nCreate a starter project now? (y/n) [y]: "),
            std::string::npos)
      << outcome.shown;
  // No secret typed: the usual file mode, in a private folder karvo made.
  EXPECT_EQ(mode_of(file), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                               fs::perms::others_read);
  EXPECT_EQ(mode_of(home() / ".karvo"), fs::perms::owner_all);
  EXPECT_NE(read_file(file).find("password: '{{ env_var(''WAREHOUSE_PASSWORD'') }}'"),
            std::string::npos);
}

TEST_F(Wizard, StopsAtTheFirstProblemWithItsTextAndSavesNothing) {
  const std::string bytes = read_file(KARVO_POSTGRES_PLUGIN);
  const std::string archive = karvo::test::tar_gz({{"karvo-source-postgres", bytes, ""}});
  serve("postgres.tar.gz", archive);
  const std::string digest = karvo_crypto::sha256_hex(archive);
  // The digest is the only thing that varies, so the tampered entry differs from the good one in
  // nothing else.
  const auto postgres = [&](const std::string& sha256) {
    return package("postgres", "1.0.0", "postgres.tar.gz", sha256, {"source/postgres"});
  };
  nlohmann::json elsewhere = postgres(digest);
  // A reference into `elsewhere`, so the edits change that entry. The build is copied to the other
  // platform's key before its own is erased, leaving a valid release that has nothing for
  // linux-x86_64.
  auto& builds = elsewhere["versions"][0]["artifacts"];
  builds["macos-x86_64"] = builds["linux-x86_64"];
  builds.erase("linux-x86_64");
  const std::string fake_archive =
      karvo::test::tar_gz({{"karvo-plugin-fake", karvo::test::plugin_program(), ""}});
  serve("fake.tar.gz", fake_archive);
  // One archive is listed in two ways: here as a source, which the pick accepts but the program
  // can't serve, and below as a destination only, which leaves no source to offer.
  const nlohmann::json not_a_source = package(
      "fake", "1.0.0", "fake.tar.gz", karvo_crypto::sha256_hex(fake_archive), {"source/alpha"});
  const nlohmann::json only_destinations = package(
      "fake", "1.0.0", "fake.tar.gz", karvo_crypto::sha256_hex(fake_archive), {"destination/beta"});

  // An absent `index` means that no packages.json is served. `error` is only the start of the
  // expected message, which lets the checksum case stop before the actual digest. At the pick,
  // "Postgres" and "0" are both turned down and the question is asked again until input runs out.
  // In the last case five answers reach the port, and the user name, which has no default, finds
  // none left.
  const struct {
    const char* name;
    std::optional<nlohmann::json> index;
    std::vector<std::string> answers;
    std::string error;
  } cases[] = {
      {"no registry", std::nullopt, {"1"}, "can't download " + url("packages.json")},
      {"no sources", only_destinations, {"1"}, "the plugin registry lists no sources"},
      {"no build for this platform",
       elsewhere,
       {"1"},
       "no release of the plugin package `postgres` for linux-x86_64"},
      {"tampered artifact",
       postgres(std::string(64, 'a')),
       {"1"},
       "checksum mismatch for plugin package `postgres` 1.0.0 (expected " + std::string(64, 'a') +
           ", got "},
      {"plugin that doesn't start as the source", not_a_source, {"alpha"}, ""},
      {"end of input at the pick",
       postgres(digest),
       {"Postgres", "0"},
       "input ended before setup finished"},
      {"end of input at a required field",
       postgres(digest),
       {"1", "", "", "", ""},
       "input ended before setup finished"},
  };
  // Cases must not help one another: a plugin installed by an earlier case would be reused without
  // a download, and an old index would hide the missing registry.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(plugins_dir());
    fs::remove(served_->path() / "packages.json");
    if (c.index) serve_index({*c.index});
    const Outcome outcome = run(c.answers);
    EXPECT_TRUE(outcome.failed);
    ASSERT_FALSE(outcome.lines.empty());
    // Only the last line is compared, since a case may print others before it fails.
    EXPECT_TRUE(outcome.lines.back().starts_with("     Error  " + c.error)) << outcome.lines.back();
    EXPECT_FALSE(fs::exists(profiles_dir()));
  }
}

}  // namespace
}  // namespace karvo::init
