// Hostile lookup values inlined into SQL and run on a real PostgreSQL: the
// query must give back exactly the values, and no value may end its literal.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <memory>

#include "karvo-core/lookups/lookups.h"
#include "tests/support/services.h"

namespace karvo_core::lookups {
namespace {

// PQconnectdb hands back an object even when the connection fails, and PQfinish must free that one
// too, so the deleter doesn't look at the status.
struct ConnCloser {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
// Results of failed queries need PQclear as well; owning them here covers the early return of a
// failed ASSERT.
struct ResultCloser {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Conn = std::unique_ptr<PGconn, ConnCloser>;
using PgResult = std::unique_ptr<PGresult, ResultCloser>;

// Uses EXPECT because gtest's fatal assertions only work in functions returning void. After a
// failed connect the caller still gets the connection, and its next ASSERT on a query status ends
// the test.
Conn connect() {
  Conn conn(PQconnectdb(karvo::test::postgres_conninfo().c_str()));
  EXPECT_EQ(PQstatus(conn.get()), CONNECTION_OK) << PQerrorMessage(conn.get());
  return conn;
}

TEST(InlineSqlOnPostgres, GivesBackExactlyTheValues) {
  KARVO_REQUIRE_SERVICES();
  // A text's index becomes its row id, so result row i can be compared with texts[i].
  const std::vector<std::string> texts = {
      "O'Brien",
      "'",
      "''",
      "a\\",
      "\\'",
      "x'); drop table pg_class; --",
      "$$ dollar $$",
      "line\nbreak\r\ttab",
      "naïve ☃ 😀",
      "E'\\x41'",
      std::string(200, '\''),
      std::string(50000, 'x') + "\\'" + std::string(50000, 'y'),
  };
  Table table{{"id", "v", "n", "f", "b", "d"},
              {ColType::Integer, ColType::String, ColType::Integer, ColType::Number,
               ColType::Boolean, ColType::Date},
              {}};
  // Even rows carry 0.1 and true, odd rows 1e-7 and false. The integer is the lowest int64, whose
  // digits without the sign don't fit a bigint, and the date lies one day before the Unix epoch.
  for (std::size_t i = 0; i < texts.size(); ++i) {
    table.rows.push_back(
        {static_cast<std::int64_t>(i), texts[i], std::numeric_limits<std::int64_t>::min(),
         i % 2 ? 1e-7 : 0.1, i % 2 == 0,
         std::chrono::year_month_day{std::chrono::year(1969), std::chrono::month(12),
                                     std::chrono::day(31)}});
  }
  // Id 99 is above every text index, so `order by id` puts the all-null row last.
  table.rows.push_back({std::int64_t{99}, Null{}, Null{}, Null{}, Null{}, Null{}});
  // The setting belongs to the session, so each pass opens its own connection.
  for (const char* setting : {"on", "off"}) {
    SCOPED_TRACE(setting);
    Conn conn = connect();
    // With standard_conforming_strings off a backslash inside quotes escapes; chr() parts keep that
    // moot.
    PgResult set(
        PQexec(conn.get(), (std::string("set standard_conforming_strings = ") + setting).c_str()));
    ASSERT_EQ(PQresultStatus(set.get()), PGRES_COMMAND_OK) << PQerrorMessage(conn.get());
    // The casts fix the text form being compared. Going through float8 makes 1e-7 print as 1e-07,
    // where a numeric would print 0.0000001.
    const std::string sql = "select id, v, n::text, f::float8::text, b::text, d::text from " +
                            table.inline_sql() + " as q order by id";
    PgResult result(PQexec(conn.get(), sql.c_str()));
    ASSERT_EQ(PQresultStatus(result.get()), PGRES_TUPLES_OK) << PQerrorMessage(conn.get());
    ASSERT_EQ(PQntuples(result.get()), static_cast<int>(texts.size() + 1));
    for (std::size_t i = 0; i < texts.size(); ++i) {
      const int row = static_cast<int>(i);
      EXPECT_EQ(PQgetvalue(result.get(), row, 1), texts[i]) << i;
      EXPECT_STREQ(PQgetvalue(result.get(), row, 2), "-9223372036854775808");
      EXPECT_STREQ(PQgetvalue(result.get(), row, 3), i % 2 ? "1e-07" : "0.1");
      EXPECT_STREQ(PQgetvalue(result.get(), row, 4), i % 2 == 0 ? "true" : "false");
      EXPECT_STREQ(PQgetvalue(result.get(), row, 5), "1969-12-31");
    }
    const int last = static_cast<int>(texts.size());
    // PQgetvalue returns an empty string for null too, so only PQgetisnull can tell them apart.
    // Column 0 is the id, which is set.
    for (int col = 1; col < 6; ++col) EXPECT_TRUE(PQgetisnull(result.get(), last, col)) << col;
  }
}

// PostgreSQL's VALUES needs at least one row, so a table without rows has to name its columns in
// some other way and still be valid after `from`.
TEST(InlineSqlOnPostgres, EmptyTableKeepsItsColumns) {
  KARVO_REQUIRE_SERVICES();
  Conn conn = connect();
  const Table table{{"a", "b"}, {ColType::String, ColType::String}, {}};
  PgResult result(PQexec(conn.get(), ("select * from " + table.inline_sql() + " as q").c_str()));
  ASSERT_EQ(PQresultStatus(result.get()), PGRES_TUPLES_OK) << PQerrorMessage(conn.get());
  EXPECT_EQ(PQntuples(result.get()), 0);
  ASSERT_EQ(PQnfields(result.get()), 2);
  EXPECT_STREQ(PQfname(result.get(), 0), "a");
  EXPECT_STREQ(PQfname(result.get(), 1), "b");
}

}  // namespace
}  // namespace karvo_core::lookups
