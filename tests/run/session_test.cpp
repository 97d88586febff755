// The source session and the template queries that go through it, against
// the fake source: row caps, result shapes, read-only connections and loads.
#include <gtest/gtest.h>

#include <limits>

#include "karvo-core/lookups/lookups.h"
#include "karvo-core/plugins/declaration.h"
#include "karvo-core/run/session_runner.h"
#include "tests/run/run_fixture.h"

namespace karvo_core::run::test {
namespace {

using Json = nlohmann::ordered_json;

// A failed plugin lookup doesn't stop here: its text is stored in the session as the `located`
// error, and shows up when the session is first used. This lets a test build a session for a type
// that doesn't exist.
std::shared_ptr<SharedSession> session_for(const TestProject& test, const std::string& type, bool unmanaged) {
  plugins::ProbeCache cache;
  auto found = plugins::find_plugin(test.project, karvo_protocol::Kind::Source, type, plugins::Environment{}, cache);
  // This first value is a placeholder, replaced in both branches below.
  karvo::Result<plugins::Located> located = karvo::fail("");
  if (found) {
    located = *found;
  } else {
    located = karvo::fail(plugins::text(found.error()));
  }
  return std::make_shared<SharedSession>(test.project.root, std::move(located), Json{{"host", "h"}},
                                         [](std::string_view, std::string_view) {}, unmanaged);
}

// `unmanaged` goes to both objects because each acts on it: the session opens its connection
// read-only, and the runner refuses statements that write. Tests that also inspect the session
// call `session_for` themselves.
SessionRunner runner_for(const TestProject& test, const std::string& type = "fake", bool unmanaged = false) {
  return SessionRunner(session_for(test, type, unmanaged), nullptr, unmanaged);
}

TEST(SessionRunner, RunQueryNeverCutsRowsSilently) {
  TestProject test;
  SessionRunner runner = runner_for(test);
  // The runner asks the source for one row more than the cap, which is how it notices an overflow.
  // With a cap of 10 it sends `limit=11`: ten rows coming back are accepted, while an eleventh
  // turns the result into an error.
  auto exact = runner.run_query("select 10", 10);
  ASSERT_TRUE(exact) << exact.error();
  EXPECT_EQ(exact->rows.size(), 10u);
  EXPECT_EQ(exact->columns, (std::vector<std::string>{"id", "label"}));

  auto over = runner.run_query("select 11", 10);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(),
            "run_query() returned more than 10 rows; it's meant for small lookups — raise the cap with "
            "`run_query(sql, max_rows=N)` or `run_query_max_rows` in karvo_project.yml");

  // The largest cap must not wrap around to a limit of zero rows.
  auto unlimited = runner.run_query("select 3", std::numeric_limits<std::uint64_t>::max());
  ASSERT_TRUE(unlimited) << unlimited.error();
  EXPECT_EQ(unlimited->rows.size(), 3u);

  // Entry 0 is the `open` request, so the three queries are entries 1 to 3. A total of four shows
  // that they shared one connection.
  const auto requests = test.plugin_requests();
  EXPECT_EQ(requests.at(1), "fake execute limit=11 select 10");
  EXPECT_EQ(requests.at(2), "fake execute limit=11 select 11");
  EXPECT_EQ(requests.at(3), "fake execute limit=18446744073709551615 select 3");
  EXPECT_EQ(requests.size(), 4u) << "one plugin, one open, for every query";
}

TEST(SessionRunner, RunQueryShapesWithoutRows) {
  TestProject test;
  SessionRunner runner = runner_for(test);
  // A statement with no result set succeeds with neither columns nor rows, whereas `select 0`
  // below has a result set without rows and keeps its column names.
  auto none = runner.run_query("update t set a = 1", 10);
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->columns.empty());
  EXPECT_TRUE(none->rows.empty());
  auto empty = runner.run_query("select 0", 10);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(empty->columns, (std::vector<std::string>{"id", "label"}));
  EXPECT_TRUE(empty->rows.empty());
}

TEST(SessionRunner, UnmanagedRunQueryOnlyReads) {
  TestProject test;
  SessionRunner runner = runner_for(test, "fake", true);
  // The first text begins with a harmless `select`, so checking only the opening statement would
  // let the `delete` through. The second shows that creating even a temporary table counts as
  // writing.
  for (const char* sql : {"select 1; delete from   sales\n where true", "create temp table t as select 1"}) {
    SCOPED_TRACE(sql);
    auto refused = runner.run_query(sql, 10);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().rfind("run_query() in an unmanaged report may only read, but got `", 0), 0u);
  }
  // The message quotes just the refused statement, with its runs of spaces and the line break
  // collapsed to single spaces.
  EXPECT_EQ(runner.run_query("select 1; delete from   sales\n where true", 10).error(),
            "run_query() in an unmanaged report may only read, but got `delete from sales where true`; give the "
            "report a YAML to declare it");
  // Not even an `open` was logged, so the refusal comes before the connection is made.
  EXPECT_FALSE(test.exists("fake.log")) << "nothing was sent";
}

TEST(SessionRunner, ColumnsDescribeTheProbe) {
  TestProject test;
  SessionRunner runner = runner_for(test);
  // Names and types come from the schema, so a query that yields no rows still describes its
  // columns. The probe is sent with `limit=1`, as checked at the end.
  auto columns = runner.columns("select 0 narrow");
  ASSERT_TRUE(columns) << columns.error();
  EXPECT_EQ(*columns, (std::vector<render::Column>{{"id", "Int32"}, {"label", "Utf8"}}));
  // Unlike `run_query`, which returns an empty shape, `columns` treats a statement without a
  // result set as an error.
  auto none = runner.columns("create temp table t as select 1");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "the query returned no result set");
  EXPECT_EQ(test.plugin_requests().at(1), "fake execute limit=1 select 0 narrow");
}

TEST(SessionRunner, LoadMakesAReadOnlySessionWritable) {
  TestProject test;
  auto session = session_for(test, "fake", true);
  SessionRunner runner(session, nullptr, true);
  // Opens the connection read-only first, so that `load` has to replace one already in use. The
  // log then reads: read-only open, query, writable open, load.
  ASSERT_TRUE(runner.run_query("select 1", 10));
  lookups::Table table{{"code"}, {lookups::ColType::String}, {{std::string("eu")}, {std::string("us")}}};
  auto loaded = runner.load("regions", table);
  ASSERT_TRUE(loaded) << loaded.error();
  // `loaded` has two layers: the outer one tells whether the call failed, the inner one whether a
  // relation was made.
  ASSERT_TRUE(*loaded);
  EXPECT_EQ((*loaded)->relation, "tmp_regions");
  EXPECT_TRUE(session->session.has_loaded());
  EXPECT_FALSE(session->session.is_read_only());
  const auto requests = test.plugin_requests();
  EXPECT_EQ(requests.at(0), "fake open read_only=true {\"host\":\"h\"}");
  EXPECT_EQ(requests.at(2), "fake open read_only=false {\"host\":\"h\"}");
  EXPECT_EQ(requests.at(3), "fake load regions rows=2");
}

TEST(SessionRunner, LoadWithoutTheCapabilityGivesNothing) {
  TestProject test;
  auto session = session_for(test, "plain", false);
  SessionRunner runner(session, nullptr, false);
  // A source that can't load is not an error: the call succeeds with an empty inner value, and the
  // session isn't marked as loaded.
  auto loaded = runner.load("regions", lookups::Table{{"code"}, {lookups::ColType::String}, {}});
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_FALSE(*loaded);
  EXPECT_FALSE(session->session.has_loaded());
}

TEST(Session, ReportsLocateAndConnectionErrorsOnEveryUse) {
  TestProject test;
  auto missing = session_for(test, "nosuch", false);
  std::lock_guard lock(missing->mutex);
  auto first = missing->session.get();
  ASSERT_FALSE(first);
  // Asking again must repeat the first error, not return a different one or a process.
  EXPECT_EQ(missing->session.get().error(), first.error());

  // Here the connection options are the failed part, and their error comes out of `get` word for
  // word, without a prefix.
  SharedSession unrendered(test.project.root, plugins::Located{}, karvo::fail("profiles.yml: bad"), nullptr, false);
  EXPECT_EQ(unrendered.session.get().error(), "profiles.yml: bad");
}

TEST(Session, OpenFailureIsReportedWithItsPrefix) {
  TestProject test;
  plugins::ProbeCache cache;
  auto located = plugins::find_plugin(test.project, karvo_protocol::Kind::Source, "fake", plugins::Environment{}, cache);
  ASSERT_TRUE(located);
  // The `fail` option makes the fake source refuse to open. Its own message then follows the
  // session's `can't open the source connection: ` prefix, and no process counts as running
  // afterwards.
  SharedSession shared(test.project.root, *located, Json{{"fail", true}}, nullptr, false);
  auto process = shared.session.get();
  ASSERT_FALSE(process);
  EXPECT_EQ(process.error(), "can't open the source connection: cannot connect to `nowhere`");
  EXPECT_FALSE(shared.session.is_running());
}

}  // namespace
}  // namespace karvo_core::run::test
