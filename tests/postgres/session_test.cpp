/*
 * Opens sessions with different connection settings and asks the server, or reads the error, to
 * see what took effect. `with` derives a changed connection from a good one, and `first_cell`
 * reads a single value back. The tests cover accepted spellings, role, schema and read-only mode,
 * the order in which bad settings are reported, and a failed reopen. The tests of bad settings and
 * declared fields need no server.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "karvo-arrow/display/value_text.h"
#include "karvo-base/temp_dir.h"
#include "tests/postgres/fixture.h"

namespace karvo_postgres::test {
namespace {

using karvo_protocol::msg::Json;

std::string first_cell(Postgres& source, const std::string& sql) {
  auto sink = run(source, sql);
  if (sink.batches.empty() || sink.batches[0].columns[0].is_null(0)) return "<none>";
  return *karvo_arrow::display::value_text(sink.batches[0].columns[0], 0);
}

// The connection is taken by value, so the caller's copy stays as it was and calls can be nested
// to change several keys.
Json with(Json connection, const std::string& key, Json value) {
  connection[key] = std::move(value);
  return connection;
}

TEST(PostgresOpen, SetsUpTheSession) {
  KARVO_REQUIRE_SERVICES();
  Postgres source;
  Json connection = server_connection();
  // With `database` removed, only `dbname` can supply the name, so the query below proves that
  // this spelling is honoured.
  connection.erase("database");
  connection["dbname"] = karvo::test::service_var("PGDATABASE");
  // The port is given as text with a leading plus sign, and the timeout below as text too; both
  // must be accepted.
  connection["port"] = "+" + karvo::test::service_var("PGPORT");
  connection["connect_timeout"] = "10";
  connection["password"] = karvo::test::service_var("PGPASSWORD");
  // A key that the plugin doesn't know must not make the open fail.
  connection["unknown_key"] = "ignored";
  ASSERT_TRUE(source.open(connection, false));
  EXPECT_EQ(first_cell(source, "select current_database()::text"),
            karvo::test::service_var("PGDATABASE"));
  EXPECT_EQ(first_cell(source, "select current_setting('application_name')"), "karvo");
}

TEST(PostgresOpen, AppliesRoleSchemaAndReadOnly) {
  KARVO_REQUIRE_SERVICES();
  auto admin = open_source();
  // Schemas and roles outlive a session, so leftovers of an interrupted run are dropped first. The
  // admin session does this because the tested one is read-only.
  run(admin, "drop schema if exists \"Karvo Schema\" cascade");
  run(admin, "create schema \"Karvo Schema\"");
  // Inside a quoted SQL name a double quote is written twice, so this role is called `karvo
  // "quoted`. The connection below passes the plain name, which leaves the quoting to `open`.
  run(admin, "drop role if exists \"karvo \"\"quoted\"");
  run(admin, "create role \"karvo \"\"quoted\"");
  Postgres source;
  Json connection =
      with(with(server_connection(), "role", "karvo \"quoted"), "schema", "Karvo Schema");
  auto opened = source.open(connection, true);
  ASSERT_TRUE(opened) << opened.error();
  EXPECT_EQ(first_cell(source, "select current_user::text"), "karvo \"quoted");
  EXPECT_EQ(first_cell(source, "select current_setting('search_path')"),
            "\"Karvo Schema\", public");
  KeepingSink sink;
  auto refused = source.execute("create temp table karvo_ro (n int)", std::nullopt, sink);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "ERROR: cannot execute CREATE TABLE in a read-only transaction");
  run(admin, "drop schema \"Karvo Schema\" cascade");
  run(admin, "drop role \"karvo \"\"quoted\"");
}

TEST(PostgresOpen, RefusesBadSettingsInStepOrder) {
  karvo::TempDir dir = *karvo::TempDir::create();
  const std::string not_pem = (dir.path() / "not.pem").string();
  std::ofstream(not_pem) << "not a certificate\n";
  const Json base = {{"host", "127.0.0.1"}, {"user", "u"}, {"database", "d"}};
  // The first two cases carry two bad settings each, and the message shows which is checked first:
  // the port before the TLS settings, the root file before the mode. The last shows that modes are
  // case-sensitive.
  const struct {
    const char* name;
    Json connection;
    const char* message;
  } cases[] = {
      {"port before tls", with(with(base, "port", -1), "sslmode", "bogus"),
       "`port` must be a number"},
      {"root before mode",
       with(with(base, "sslrootcert", "/nonexistent/root.pem"), "sslmode", "bogus"),
       "can't read sslrootcert /nonexistent/root.pem: No such file or directory"},
      {"mode case", with(base, "sslmode", "Disable"),
       "unknown `sslmode` `Disable` (disable, prefer, require, verify-ca, verify-full)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Postgres source;
    auto opened = source.open(c.connection, false);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.message);
  }
  // The file exists and can be read, so the failure must come from its content.
  Postgres source;
  auto opened = source.open(with(base, "sslrootcert", not_pem), false);
  ASSERT_FALSE(opened);
  EXPECT_NE(opened.error().find("PEM"), std::string::npos) << opened.error();
}

TEST(PostgresOpen, FailedReopenKeepsTheFirstSession) {
  KARVO_REQUIRE_SERVICES();
  auto source = open_source();
  // A temporary table lives only as long as its session, so finding it at the end proves that the
  // session was never replaced.
  run(source, "create temp table karvo_kept (n int)");
  // The password and the database name both change, and the error must name the new database.
  Json wrong = with(server_connection(), "password", "wrong");
  wrong.erase("database");
  wrong["dbname"] = "karvo_elsewhere";
  auto failed = source.open(wrong, false);
  ASSERT_FALSE(failed);
  const std::string address = fmt::format(
      "can't connect to Postgres at {}:{}/karvo_elsewhere: ", karvo::test::service_var("PGHOST"),
      karvo::test::service_var("PGPORT"));
  EXPECT_EQ(failed.error().substr(0, address.size()), address);
  EXPECT_NE(failed.error().find("password authentication failed"), std::string::npos)
      << failed.error();
  // Here the login is good and the server refuses the role, so the reopen fails at a later step
  // than the one above.
  auto no_role = source.open(with(server_connection(), "role", "karvo_no_such_role"), false);
  ASSERT_FALSE(no_role);
  EXPECT_EQ(no_role.error(), "ERROR:  role \"karvo_no_such_role\" does not exist");
  EXPECT_EQ(first_cell(source, "select count(*) from karvo_kept"), "0");
}

TEST(PostgresOpen, DeclaresItsConnectionFields) {
  Postgres source;
  std::vector<std::string> names;
  for (const auto& field : source.connection_fields()) names.push_back(field.name);
  EXPECT_EQ(names, (std::vector<std::string>{"host", "port", "user", "password", "database",
                                             "sslmode", "schema"}));
  // The positions follow the list above: 1 is the port, 2 the user, 3 the password, 4 the database
  // and 5 the TLS mode.
  auto fields = source.connection_fields();
  EXPECT_TRUE(fields[2].required && fields[4].required && fields[3].secret);
  EXPECT_EQ(fields[1].default_value, Json(5432));
  EXPECT_EQ(fields[5].default_value, Json("prefer"));
}

}  // namespace
}  // namespace karvo_postgres::test
