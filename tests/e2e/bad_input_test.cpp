// The sample project with one thing broken, as users break it: each ends with
// its message and status, writes no half-made manifest and delivers nothing
// from a failed Binding; and secrets given as KARVO_SECRET_ variables show up
// in nothing karvo prints or writes.
#include <gtest/gtest.h>

#include <algorithm>

#include <filesystem>

#include <nlohmann/json.hpp>

#include "tests/e2e/sample.h"
#include "tests/support/services.h"

namespace {

using karvo::test::expected;
using karvo::test::Outcome;
using karvo::test::SampleProject;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A project that doesn't load cleanly stops before any Binding runs: nothing
// executed, nothing delivered.
TEST(SampleBadInput, ProjectErrorsStopTheRunBeforeAnythingIsWritten) {
  KARVO_REQUIRE_SAMPLE();
  // One breakage: the first `from` in `file` becomes `to`, then karvo runs with `arguments`, and
  // `message` must be part of what it prints, on either stream.
  struct Case {
    std::string name;
    std::string file;
    std::string from;  // empty: `to` is the whole file
    std::string to;
    std::string arguments;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"yaml syntax", "karvo_project.yml", "", "name: sample_sales\nvars: [\n", "run",
       "error[yaml-syntax]: karvo_project.yml:3: invalid YAML: did not find expected node content"},
      {"unknown format", "reports/operations/products.yml", "format: delimited",
       "format: no_such_format", "run operations",
       "error[undeclared-plugin]: reports/operations/products.yml: format `no_such_format` is used by report "
       "`products`, but no plugin package the project declares provides it"},
      {"undeclared plugin not installed", "karvo_project.yml", "plugins: [postgres, csv, fixed_width, parquet, xlsx]",
       "plugins: [postgres, csv, fixed_width, parquet, xlsx, no_such_plugin]",
       "run operations --no-auto-install",
       "the plugin package `no_such_plugin` (*) isn't installed and auto-install is off; run `karvo deps`"},
      {"unknown plugin, registry unreachable", "karvo_project.yml",
       "plugins: [postgres, csv, fixed_width, parquet, xlsx]", "plugins: [postgres, csv, fixed_width, parquet, xlsx, no_such_plugin]",
       "run operations", "can't download http://127.0.0.1:9/packages.json"},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so the edits don't pile up and a file left by one run isn't blamed
    // on the next.
    const SampleProject project;
    if (c.from.empty()) {
      project.write(c.file, c.to);
    } else {
      std::string text = project.read(c.file);
      // If the sample no longer holds the text, find() gives npos and replace() would throw; the
      // assertion names the case instead.
      ASSERT_NE(text.find(c.from), std::string::npos) << c.name;
      project.write(c.file, text.replace(text.find(c.from), c.from.size(), c.to));
    }
    const Outcome outcome = project.karvo(c.arguments);
    EXPECT_EQ(outcome.status, 1) << c.name << "\n" << outcome.out << outcome.err;
    EXPECT_TRUE(contains(outcome.out + outcome.err, c.message)) << c.name << "\n" << outcome.out << outcome.err;
    EXPECT_TRUE(project.files("out").empty()) << c.name;
    EXPECT_TRUE(project.files("target/run").empty()) << c.name;
    // A manifest, when one is written for a project with errors, is whole.
    if (project.exists("target/manifest.json")) {
      EXPECT_TRUE(nlohmann::json::accept(project.read("target/manifest.json"))) << c.name;
    }
    for (const std::string& file : project.files("target")) {
      EXPECT_EQ(file.find(".tmp"), std::string::npos) << c.name << ": " << file;
    }
  }
}

TEST(SampleBadInput, AFailingBindingLeavesTheOthersDelivered) {
  KARVO_REQUIRE_SAMPLE();
  const SampleProject project;
  // Postgres rejects this column, not the loading of the project, so the run starts and just the
  // `products` Binding fails.
  project.write("reports/operations/products.sql", "select nope from products\n");
  const Outcome outcome = project.karvo("run operations");
  EXPECT_EQ(outcome.status, 1) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, "products  reports/operations/products.sql:1: ERROR: column \"nope\" does not exist"))
      << outcome.out;
  EXPECT_TRUE(contains(outcome.out, " \u00b7 1 succeeded, 1 failed\n")) << outcome.out;
  EXPECT_EQ(project.files("out"), std::vector<std::string>{"out/operations/daily_orders.txt"});
  EXPECT_EQ(project.read("out/operations/daily_orders.txt"), expected("out/operations/daily_orders.txt"));
  EXPECT_FALSE(project.exists("target/run/products/default/products.txt"));
  EXPECT_TRUE(nlohmann::json::accept(project.read("target/manifest.json")));
  const auto results = nlohmann::json::parse(project.read("target/run/products/default/run_results.json"), nullptr, false);
  EXPECT_FALSE(results.is_discarded());
}

TEST(SampleBadInput, ARefusedConnectionFailsEveryBindingAndDeliversNothing) {
  KARVO_REQUIRE_SAMPLE();
  const SampleProject project;
  // Port 1 takes the place of the database's port for this one command. Both Bindings of
  // `operations` need the source connection, so each reports the failure and the summary counts
  // two.
  const Outcome outcome = project.karvo("run operations", "PGPORT=1");
  EXPECT_EQ(outcome.status, 1) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, "can't open the source connection: can't connect to Postgres at 127.0.0.1:1/"))
      << outcome.out;
  EXPECT_TRUE(contains(outcome.out, "Connection refused")) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, " \u00b7 0 succeeded, 2 failed\n")) << outcome.out;
  EXPECT_TRUE(project.files("out").empty());
}

TEST(SampleBadInput, AnUnwritableDestinationFailsItsBindings) {
  KARVO_REQUIRE_SAMPLE();
  const SampleProject project;
  // Tests run as root, for whom permissions don't stop a write: a file where
  // the destination folder should be does.
  project.write("out/operations", "in the way\n");
  const Outcome outcome = project.karvo("run operations");
  EXPECT_EQ(outcome.status, 1) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, "daily_orders  can't create ./out/operations: Not a directory")) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, " \u00b7 0 succeeded, 2 failed\n")) << outcome.out;
  // Nothing was put beside the blocking file, and its text is unchanged: a failed delivery must
  // not clear its way by replacing what it finds.
  EXPECT_EQ(project.files("out"), std::vector<std::string>{"out/operations"});
  EXPECT_EQ(project.read("out/operations"), "in the way\n");
}

TEST(SampleBadInput, SecretsAppearNowhere) {
  KARVO_REQUIRE_SAMPLE();
  const SampleProject project;
  const std::string password = karvo::test::service_var("PGPASSWORD");
  const std::string token = "tok-5c1e7f0a9d2b";
  // find() of an empty text succeeds at 0, so with an empty password each check below would report
  // a leak.
  ASSERT_FALSE(password.empty());
  std::string profiles = project.read("profiles.yml");
  const std::string from = "env_var('PGPASSWORD', '')";
  ASSERT_NE(profiles.find(from), std::string::npos);
  profiles.replace(profiles.find(from), from.size(), "env_var('KARVO_SECRET_PG_PASSWORD')");
  project.write("profiles.yml", profiles);
  // The token sits in an SQL comment: it is rendered into the compiled text without changing what
  // the query returns.
  project.write("reports/operations/products.sql",
                "-- requested with {{ env_var('KARVO_SECRET_API_TOKEN', 'no token') }}\n"
                "select sku, name, unit_price from products order by sku\n");
  // PGPASSWORD is emptied, so the password reaches karvo under its KARVO_SECRET_ name alone.
  const std::string secrets = "PGPASSWORD= KARVO_SECRET_PG_PASSWORD=" + password + " KARVO_SECRET_API_TOKEN=" + token;

  std::string shown;
  // Different ways for a secret to get out: verbose text, JSON log lines, compiled SQL, a dry run
  // and a live check. Their output is gathered and searched once at the end.
  for (const char* arguments : {"-v run operations", "--log-format json -v run operations", "compile",
                                "run operations --dry-run", "validate --live"}) {
    const Outcome outcome = project.karvo(arguments, secrets);
    shown += outcome.out + outcome.err;
    // Only the plain run must succeed: had it failed to log in, the searches below would have
    // little to find and pass for the wrong reason.
    if (std::string(arguments) == "-v run operations") {
      EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
    }
  }
  EXPECT_FALSE(contains(shown, password)) << "password on the console";
  EXPECT_FALSE(contains(shown, token)) << "token on the console";
  const auto written = project.files();
  // Looked up one by one: gtest prints only the first 32 entries of a list.
  for (const char* file : {"logs/karvo.log", "target/manifest.json", "target/run/products/default/run_results.json"}) {
    ASSERT_NE(std::find(written.begin(), written.end(), file), written.end()) << file;
  }
  for (const std::string& file : written) {
    const std::string text = project.read(file);
    EXPECT_FALSE(contains(text, password)) << "password in " << file;
    EXPECT_FALSE(contains(text, token)) << "token in " << file;
  }
  // The mask up to the line's end shows that the token was rendered, not the default `no token`,
  // and that no piece of it follows.
  EXPECT_TRUE(contains(project.read("target/compiled/products/default/products.sql"), "-- requested with *****\n"));
}

// A secret holding what JSON escapes (a quote, a backslash, a tab, a line
// feed) and text beyond ASCII: no piece of it in any file or line of the run,
// in the log's parameter lines above all, where the documents are written
// inside a text line.
TEST(SampleBadInput, SecretsThatJsonEscapesAppearNowhere) {
  KARVO_REQUIRE_SAMPLE();
  const SampleProject project;
  // JSON writes the middle of the secret differently (a quote becomes `\"`, a line feed `\n`), so
  // the whole secret would not be found in it. The parts on either side are searched on their own.
  const std::string head = "s3cr3t-head";
  const std::string tail = "\u00dcn\u00efc\u00f8d\u00e9-tail";
  const std::string secret = head + "\"q\\b\tt\n" + tail;
  // A block comment, because the secret holds a line feed: after `--` the tail would land on a
  // line of its own and be run as SQL.
  project.write("reports/operations/products.sql",
                "/* for {{ var('token') }} */\nselect sku, name, unit_price from products order by sku\n");
  // The shell takes everything between single quotes as it stands.
  const std::string quoted = "'" + secret + "'";
  std::string shown;
  for (const char* arguments : {"-v run operations", "--log-format json -v run operations", "compile"}) {
    // The same value goes in twice: as the variable `token`, whose name says nothing of a secret,
    // and as KARVO_SECRET_TOKEN, by which karvo can know the value to mask.
    const Outcome outcome = project.karvo(std::string(arguments) + " --var token=" + quoted,
                                          "KARVO_SECRET_TOKEN=" + quoted);
    EXPECT_EQ(outcome.status, 0) << arguments << "\n" << outcome.out << outcome.err;
    shown += outcome.out + outcome.err;
  }
  EXPECT_FALSE(contains(shown, head)) << shown;
  EXPECT_FALSE(contains(shown, tail)) << shown;
  for (const std::string& file : project.files()) {
    const std::string text = project.read(file);
    EXPECT_FALSE(contains(text, head)) << file << "\n" << text;
    EXPECT_FALSE(contains(text, tail)) << file << "\n" << text;
  }
  // The other half of the proof: the parameter did reach the log and the console, and shows only
  // the mask. A log without it would satisfy the searches above just as well.
  const std::string log = project.read("logs/karvo.log");
  EXPECT_TRUE(contains(log, "\"token\":\"*****\"")) << log;
  EXPECT_TRUE(contains(shown, "\"token\":\"*****\"")) << shown;
}

// `env_var()` without a default is checked against the real environment.
TEST(SampleBadInput, EnvVarWithoutDefaultReadsTheEnvironment) {
  KARVO_REQUIRE_SAMPLE();
  const SampleProject project;
  project.write("reports/operations/products.sql",
                "-- requested by {{ env_var('SAMPLE_TOKEN') }}\nselect sku, name, unit_price from products order by sku\n");
  // Without the KARVO_SECRET_ prefix the value appears in the compiled SQL as it is, where the
  // secrets above leave a mask. Status 0 shows that a call with no default is accepted once the
  // variable is set.
  const Outcome outcome = project.karvo("compile", "SAMPLE_TOKEN=e2e");
  EXPECT_EQ(outcome.status, 0) << outcome.out << outcome.err;
  EXPECT_TRUE(contains(project.read("target/compiled/products/default/products.sql"), "-- requested by e2e\n"));
}

}  // namespace
