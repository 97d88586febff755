/*
 * Runs the built program as a user would, with `new` from a plain command and `init` on a
 * pseudo-terminal, using plugins from the local registry. The projects they create are then
 * validated and run against a real Postgres service, and the CSV report is read for its expected
 * text. The terminal tests also check that secrets stay off the screen and that echo is back on
 * when the program ends, whether by success, Ctrl-C or end of input.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "init_fixture.h"
#include "tests/support/services.h"

namespace karvo::test {
namespace {

namespace fs = std::filesystem;

// The text of the first file under `dir` whose name ends with `suffix`.
std::string first_file_ending(const fs::path& dir, const std::string& suffix) {
  // With an error code, a missing folder gives an empty loop instead of an exception. The caller
  // then gets empty text and its own check fails with a readable message. Directory order is
  // unspecified, so "first" means whichever match turns up first.
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(dir, error)) {
    if (entry.is_regular_file() && entry.path().string().ends_with(suffix))
      return read_text(entry.path());
  }
  return "";
}

class Starter : public InitTest {
 protected:
  // The name must be the one the project refers to. The connection values come from the service
  // variables, and single quotes keep a port such as '5432' a string.
  std::string postgres_profile(const std::string& name) const {
    return fmt::format(
        "sources:\n  {}:\n    target: dev\n    targets:\n      dev:\n        type: postgres\n"
        "        host: '{}'\n        port: '{}'\n        user: '{}'\n        password: '{}'\n"
        "        database: '{}'\n",
        name, service_var("PGHOST"), service_var("PGPORT"), service_var("PGUSER"),
        service_var("PGPASSWORD"), service_var("PGDATABASE"));
  }

  // Expects the project to use the csv format, as the report is looked up by that ending under
  // target/. The options follow the subcommand and must be the same for both runs, since each has
  // to find the profiles.
  void expect_runs(const fs::path& project, const std::string& options = "") const {
    const Outcome validated = run_karvo("validate " + options, project, environment());
    EXPECT_EQ(validated.status, 0) << validated.out << validated.err;
    const Outcome ran = run_karvo("run " + options, project, environment());
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    const std::string report = first_file_ending(project / "target", ".csv");
    EXPECT_NE(report.find("hello"), std::string::npos) << report;
    EXPECT_NE(report.find("Hello from KARVO"), std::string::npos) << report;
  }
};

TEST_F(Starter, NewProjectWithThePostgresSourceValidatesAndRuns) {
  KARVO_REQUIRE_SERVICES();
  serve_plugins();
  const Outcome created =
      run_karvo("new reports --source postgres", folder_->path(), environment());
  ASSERT_EQ(created.status, 0) << created.out << created.err;
  EXPECT_EQ(created.out, "   Created  reports (7 files)\n      Next  cd reports && karvo run\n");
  // HOME points at home() in environment(), so this is the user's default profiles file and no
  // option is needed for the run.
  write_text(home() / ".karvo" / "profiles.yml", postgres_profile("warehouse"));
  expect_runs(folder_->path() / "reports");

  // The folder from the first `new` is now filled, so a second one must refuse it rather than
  // write over it.
  const Outcome again = run_karvo("new reports", folder_->path(), environment());
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "     Error  reports already exists and isn't empty\n");
}

TEST_F(Starter, WizardOnATerminalSetsUpAProjectThatRuns) {
  KARVO_REQUIRE_SERVICES();
  serve_plugins();
  const std::string typed_secret = "Zq7-never-shown";
  // Steps follow the order of the wizard's prompts, and a bare newline accepts the default in
  // brackets. Prompts that span lines are matched with "\r\n", as the terminal turns a newline
  // into that pair. Password steps set `quiet`: text typed before echo is off would appear on the
  // screen and fail the check below.
  const std::vector<TerminalStep> steps = {
      {"Source (number or name): ", "postgres\n"},
      {"Name for this connection profile [warehouse]: ", "\n"},
      {"Target (environment) name [dev]: ", "\n"},
      {"[localhost] > ", service_var("PGHOST") + "\n"},
      {"[5432] > ", service_var("PGPORT") + "\n"},
      {"user name\r\n    > ", service_var("PGUSER") + "\n"},
      {"[{{ env_var('WAREHOUSE_PASSWORD') }}] > ", service_var("PGPASSWORD") + "\n", true},
      {"database name\r\n    > ", service_var("PGDATABASE") + "\n"},
      {"[prefer] > ", "\n"},
      {"search path\r\n    > ", "\n"},
      {"Destinations: ", "sftp\n"},
      {"[sftp_out]: ", "\n"},
      {"SFTP server\r\n    > ", "127.0.0.1\n"},
      {"[22] > ", "\n"},
      {"user name\r\n    > ", "up\n"},
      {"[{{ env_var('SFTP_OUT_PASSWORD') }}] > ", typed_secret + "\n", true},
      {"instead of a password)\r\n    > ", "\n"},
      {"known_hosts is used)\r\n    > ", "-\n"},
      {"(y/n) [y]: ", "y\n"},
      {"Project directory [my_reports]: ", "starter\n"},
  };
  // The relative profiles folder is resolved from the folder the program starts in. NO_COLOR keeps
  // colour codes out of the prompts, which are matched literally.
  const Outcome outcome = run_script_on_terminal("init --profiles-dir profiles", folder_->path(),
                                                 steps, "NO_COLOR=1 " + environment());
  EXPECT_EQ(outcome.status, 0) << outcome.out;
  EXPECT_TRUE(outcome.out.ends_with("[echo on]\n")) << outcome.out;
  // The typed password never reached the screen.
  EXPECT_EQ(outcome.out.find(typed_secret), std::string::npos) << outcome.out;
  EXPECT_NE(outcome.out.find("   Created  starter (7 files)"), std::string::npos) << outcome.out;
  const fs::path profiles = folder_->path() / "profiles" / "profiles.yml";
  EXPECT_NE(read_text(profiles).find("  sftp_out:\n"), std::string::npos);
  // Passwords were typed in, so the file holds them in clear and must be readable by its owner
  // only.
  EXPECT_EQ(fs::status(profiles).permissions() & fs::perms::mask,
            fs::perms::owner_read | fs::perms::owner_write);

  // The project runs with its source; the sftp example is a placeholder to adjust, so it is left
  // out here.
  const fs::path project = folder_->path() / "starter";
  // Replaces the generated report with one that has the query alone, so no delivery to the sftp
  // destination is attempted.
  write_text(project / "reports/examples/hello/hello.yml",
             "queries:\n  - {query: hello, tab_name: Hello}\n");
  // The program now starts inside the project, one level deeper, hence the leading "..".
  expect_runs(project, "--profiles-dir ../profiles");
}

TEST_F(Starter, CtrlCAtASecretLeavesTheTerminalEchoing) {
  serve_plugins();
  // The secret is left half typed, with no newline, so Ctrl-C arrives while echo is still off. The
  // last step has no prompt to wait for and follows at once.
  const std::vector<TerminalStep> steps = {
      {"Source (number or name): ", "1\n"},
      {"[warehouse]: ", "\n"},
      {"[dev]: ", "\n"},
      {"[localhost] > ", "\n"},
      {"[5432] > ", "\n"},
      {"user name\r\n    > ", "me\n"},
      {"[{{ env_var('WAREHOUSE_PASSWORD') }}] > ", "hal", true},
      {"", "\x03"},
  };
  const Outcome outcome = run_script_on_terminal("init --profiles-dir profiles", folder_->path(),
                                                 steps, "NO_COLOR=1 " + environment());
  // The shell convention for a process ended by a signal: 128 plus 2 for SIGINT, so 130.
  EXPECT_EQ(outcome.status, 128 + 2) << outcome.out;
  EXPECT_TRUE(outcome.out.ends_with("[echo on]\n")) << outcome.out;
  EXPECT_EQ(outcome.out.find("hal"), std::string::npos) << outcome.out;
  EXPECT_FALSE(fs::exists(folder_->path() / "profiles" / "profiles.yml"));

  // End of input at a secret: the same restored terminal, and the wizard's own error.
  std::vector<TerminalStep> ended(steps.begin(), steps.end() - 2);
  // Input stays ended, so the required field after it fails.
  ended.push_back({"[{{ env_var('WAREHOUSE_PASSWORD') }}] > ", "\x04", true});
  // Dropping the last two of the eight steps keeps the six up to the user name. The new step then
  // sends Ctrl-D on an empty line, which a terminal delivers as end of input.
  const Outcome eof = run_script_on_terminal("init --profiles-dir profiles", folder_->path(), ended,
                                             "NO_COLOR=1 " + environment());
  EXPECT_EQ(eof.status, 1) << eof.out;
  EXPECT_TRUE(eof.out.ends_with("[echo on]\n")) << eof.out;
  EXPECT_NE(eof.out.find("     Error  input ended before setup finished"), std::string::npos)
      << eof.out;
}

}  // namespace
}  // namespace karvo::test
