/*
 * Runs SQL on a live Postgres server and checks the Arrow schemas, batches, row counts and error
 * texts that come back. A test usually opens a source, sends statements through it and inspects
 * what a sink collected; statements expected to fail go straight to execute, so the error can be
 * read. Results can travel through binary COPY or row by row, and several tests hold both ways to
 * the same outcome. Statements on one source share a session, so temporary tables and open
 * transactions carry over from one call to the next.
 */
#include <gtest/gtest.h>

#include <limits>

#include "karvo-arrow/decimal.h"
#include "karvo-arrow/display/value_text.h"
#include "karvo-arrow/ipc/stream.h"
#include "tests/postgres/fixture.h"

namespace karvo_postgres::test {
namespace {

using karvo_arrow::DataType;
using karvo_arrow::TimeUnit;

// Reads the first column only. A NULL becomes "<null>" and a value that can't be shown becomes its
// error in angle brackets, so a problem turns up as a text mismatch instead of ending the test.
std::string cell_text(const karvo_arrow::RecordBatch& batch, int64_t row) {
  if (batch.columns[0].is_null(row)) return "<null>";
  auto text = karvo_arrow::display::value_text(batch.columns[0], row);
  return text ? *text : "<" + text.error() + ">";
}

// Each expression is read back with a NULL of the same type behind it.
TEST(PostgresExecute, MapsEveryReadableTypeValueForValue) {
  KARVO_REQUIRE_SERVICES();
  auto source = open_source();
  // Unlike a temporary table, this type outlives the session, and the test leaves it behind.
  // Dropping it first lets the test run again on the same database.
  run(source, "drop type if exists karvo_mood");
  run(source, "create type karvo_mood as enum ('happy', 'sad')");
  // A numeric becomes decimal128 only when its declared precision and scale fit: no declared
  // scale, 40 digits (decimal128 holds 38) or a negative scale all give text. A char(4) keeps its
  // padding, and a timestamptz is moved to UTC, so 12:00+02 reads as 10:00.
  const struct {
    const char* sql;
    const char* pg_type;
    DataType type;
    const char* text;
  } cases[] = {
      {"true", "bool", DataType::boolean(), "true"},
      {"-32768", "int2", DataType::int16(), "-32768"},
      {"2147483647", "int4", DataType::int32(), "2147483647"},
      {"-9223372036854775808", "int8", DataType::int64(), "-9223372036854775808"},
      {"1.5", "float4", DataType::float32(), "1.5"},
      {"0.1", "float8", DataType::float64(), "0.1"},
      {"'plain'", "text", DataType::utf8(), "plain"},
      {"'ab'", "char(4)", DataType::utf8(), "ab  "},
      {"'v'", "varchar(3)", DataType::utf8(), "v"},
      {"'pg_class'", "name", DataType::utf8(), "pg_class"},
      {"'a\U0001F600\U000E0001\u00e9z'", "text", DataType::utf8(), "a\U0001F600\U000E0001\u00e9z"},
      {"'2024-02-29'", "date", DataType::date32(), "2024-02-29"},
      {"'1900-01-01'", "date", DataType::date32(), "1900-01-01"},
      {"'23:59:59.999999'", "time", DataType::time64(TimeUnit::Microsecond), "23:59:59.999999"},
      {"'1969-12-31 23:59:59.5'", "timestamp", DataType::timestamp(TimeUnit::Microsecond),
       "1969-12-31T23:59:59.500"},
      {"'2200-06-01 12:00:00+02'", "timestamptz", DataType::timestamp(TimeUnit::Microsecond, "UTC"),
       "2200-06-01T10:00:00+00:00"},
      {"'A0EEBC99-9C0B-4EF8-BB6D-6BB9BD380A11'", "uuid", DataType::utf8(),
       "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11"},
      {"'{ \"b\" : [1, 2.5], \"a\" : null }'", "json", DataType::utf8(),
       R"({"b":[1,2.5],"a":null})"},
      {"'{\"k\": \"v\", \"n\": 12}'", "jsonb", DataType::utf8(), R"({"k":"v","n":12})"},
      {"1234.50", "numeric(10,2)", DataType::decimal128(10, 2), "1234.50"},
      {"-0.05", "numeric(10,2)", DataType::decimal128(10, 2), "-0.05"},
      {"0.0001", "numeric", DataType::utf8(), "0.0001"},
      {"10000", "numeric", DataType::utf8(), "10000"},
      {"'NaN'", "numeric", DataType::utf8(), "NaN"},
      {"12.5", "numeric(40,2)", DataType::utf8(), "12.50"},
      {"12300", "numeric(5,-2)", DataType::utf8(), "12300"},
      {"'sad'", "karvo_mood", DataType::utf8(), "sad"},
  };
  // The query puts each literal in parentheses before the cast. A cast binds tighter than a minus
  // sign, so -32768::int2 would first try to cast 32768, which int2 can't hold.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    // The outer cast keeps the declared precision that a union would lose.
    auto sink = run(source, fmt::format("select (case when g = 1 then ({})::{} end)::{} as v "
                                        "from generate_series(1, 2) g order by g",
                                        c.sql, c.pg_type, c.pg_type));
    ASSERT_TRUE(sink.schema);
    ASSERT_EQ(sink.schema->fields.size(), 1u);
    EXPECT_EQ(sink.schema->fields[0].name, "v");
    EXPECT_EQ(sink.schema->fields[0].type, c.type);
    // The case expression has no else, so the row for g = 2 is NULL; ordering by g fixes the value
    // at row 0 and the NULL at row 1.
    ASSERT_EQ(sink.batch_rows(), std::vector<int64_t>{2});
    EXPECT_EQ(cell_text(sink.batches[0], 0), c.text);
    EXPECT_TRUE(sink.batches[0].columns[0].is_null(1));
  }
}

TEST(PostgresExecute, KeepsBytesAndDecimalsExact) {
  KARVO_REQUIRE_SERVICES();
  auto source = open_source();
  auto bytes = run(source, "select '\\x00ff10'::bytea as b");
  // The length is given because the first byte is zero; built from the pointer alone, the view
  // would be empty.
  EXPECT_EQ(bytes.batches.at(0).columns[0].bytes_value(0), std::string_view("\x00\xff\x10", 3));
  auto decimals = run(source, "select d::numeric(10,2) from (values (1234.50), (-0.05)) t(d)");
  const auto& column = decimals.batches.at(0).columns[0];
  // Decimals are stored as whole numbers of the smallest unit: at scale 2, 1234.50 is 123450 and
  // -0.05 is -5.
  EXPECT_EQ(karvo_arrow::load_int128(column.fixed_bytes(0)), 123450);
  EXPECT_EQ(karvo_arrow::load_int128(column.fixed_bytes(1)), -5);
}

TEST(PostgresExecute, MapsInfinityToTheEndsOfTheRange) {
  KARVO_REQUIRE_SERVICES();
  auto source = open_source();
  auto sink =
      run(source,
          "select 'infinity'::date as d, '-infinity'::date as nd, 'infinity'::timestamp as t, "
          "'-infinity'::timestamptz as nt, '4714-11-24 BC'::date as old, "
          "'200000-01-01'::timestamp as late");
  const auto& batch = sink.batches.at(0);
  // Arrow dates and timestamps have no infinity, so the extreme integers stand for it. A reader of
  // these columns has to know that the ends of the range are not ordinary dates.
  EXPECT_EQ(batch.columns[0].value<int32_t>(0), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(batch.columns[1].value<int32_t>(0), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(batch.columns[2].value<int64_t>(0), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(batch.columns[3].value<int64_t>(0), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(batch.columns[4].value<int32_t>(0), -2440588);  // Julian day 0
  // The year 200000 still fits: about 6.2e18 microseconds, against an int64 maximum of about
  // 9.2e18.
  EXPECT_EQ(batch.columns[5].value<int64_t>(0), INT64_C(6249223180800000000));
  // Postgres counts timestamps from 2000 and Arrow from 1970. This value is near the end of what
  // Postgres can hold, so the extra 30 years overflow int64, and the statement must fail instead
  // of wrapping round.
  KeepingSink too_late;
  auto refused =
      source.execute("select '294276-12-31 23:59:59'::timestamp as t", std::nullopt, too_late);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            "error deserializing column 0: timestamp out of range for microseconds since 1970");
}

// As a plain numeric, NaN is read as text. With a declared precision the column is decimal128,
// which has no NaN, so the statement fails instead of giving a NULL or a made-up number.
TEST(PostgresExecute, RefusesDecimalValuesThatDoNotFit) {
  KARVO_REQUIRE_SERVICES();
  auto source = open_source();
  KeepingSink sink;
  auto done = source.execute("select 'NaN'::numeric(10,2) as n", std::nullopt, sink);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error(), "`NaN` isn't a decimal that fits scale 2");
}

TEST(PostgresExecute, RefusesTypesItCannotRead) {
  KARVO_REQUIRE_SERVICES();
  auto source = open_source();
  // One unreadable column refuses the whole statement, even though `a` in the first case is
  // readable. Types are named as in the server's catalog, so an int array shows up as `_int4`.
  const struct {
    const char* sql;
    const char* message;
  } cases[] = {
      {"select 1 as a, interval '1 day' as span",
       "column `span` has type `interval`, which KARVO can't read yet; cast it in the query, e.g. "
       "`span::text`"},
      {"select array[1, 2] as xs",
       "column `xs` has type `_int4`, which KARVO can't read yet; cast it in the query, e.g. "
       "`xs::text`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sql);
    KeepingSink sink;
    auto done = source.execute(c.sql, std::nullopt, sink);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.message);
    // The refusal comes before the sink has received a schema, so a consumer never sees a partly
    // usable result.
    EXPECT_FALSE(sink.schema);
  }
}

TEST(PostgresExecute, StreamsInBatchesAndHonoursRowLimits) {
  KARVO_REQUIRE_SERVICES();
  auto source = open_source();
  // A batch holds at most 8192 rows, so 20000 rows come as 8192 + 8192 + 3616, and a limit of
  // 10000 as 8192 + 1808. A limit of 0 is a real limit that gives no rows, unlike nullopt, which
  // means no limit.
  const struct {
    const char* name;
    const char* sql;
    std::optional<std::uint64_t> limit;
    std::vector<int64_t> batches;
  } cases[] = {
      {"no limit", "select g from generate_series(1, 20000) g", std::nullopt, {8192, 8192, 3616}},
      {"small limit", "select g from generate_series(1, 100) g", 10, {10}},
      {"limit across batches", "select g from generate_series(1, 20000) g", 10000, {8192, 1808}},
      {"limit above rows", "select g from generate_series(1, 5) g", 10, {5}},
      {"limit zero", "select g from generate_series(1, 5) g", 0, {}},
      {"no rows", "select g from generate_series(1, 0) g", std::nullopt, {}},
      {"no rows limited", "select g from generate_series(1, 0) g", 3, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = run(source, c.sql, c.limit);
    // The schema must arrive even when no rows do, so that an empty result still has columns.
    ASSERT_TRUE(sink.schema);
    EXPECT_EQ(sink.schema->fields.at(0).type, DataType::int32());
    EXPECT_EQ(sink.batch_rows(), c.batches);
    if (!sink.batches.empty()) {
      EXPECT_EQ(sink.batches[0].columns[0].value<int32_t>(0), 1);
    }
  }
  // A limited statement commits its own transaction: the session is idle again.
  KeepingSink probe;
  // The server accepts a savepoint only inside a transaction block, so this very error shows that
  // none was left open.
  auto outside = source.execute("savepoint karvo_probe", std::nullopt, probe);
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error(), "ERROR: SAVEPOINT can only be used in transaction blocks");
}

TEST(PostgresExecute, RowLimitOnDataChangingStatementKeepsTheChange) {
  KARVO_REQUIRE_SERVICES();
  auto source = open_source();
  // This is an ordinary table, not a temporary one, so an interrupted earlier run may have left it
  // behind.
  run(source, "drop table if exists karvo_changes");
  run(source, "create table karvo_changes (n int)");
  // The limit cuts what is read, not what the statement does: 5 rows reach the sink while all 50
  // are inserted and committed.
  auto sink = run(source, "insert into karvo_changes select generate_series(1, 50) returning n", 5);
  EXPECT_EQ(sink.batch_rows(), std::vector<int64_t>{5});
  auto count = run(source, "select count(*) from karvo_changes");
  EXPECT_EQ(cell_text(count.batches.at(0), 0), "50");
  run(source, "drop table karvo_changes");
}

TEST(PostgresExecute, ReportsAffectedRowsForStatementsWithoutResult) {
  KARVO_REQUIRE_SERVICES();
  auto source = open_source();
  auto ddl = run(source, "create temp table karvo_rows_affected (n int)");
  // A statement without a result set reports a count and no schema. For DDL the count is 0, not
  // absent.
  EXPECT_EQ(ddl.affected, 0u);
  EXPECT_FALSE(ddl.schema);
  auto insert = run(source, "insert into karvo_rows_affected values (1), (2), (3)");
  EXPECT_EQ(insert.affected, 3u);
}

TEST(PostgresExecute, FailsThroughTheServerMessage) {
  KARVO_REQUIRE_SERVICES();
  auto source = open_source();
  run(source, "create temp table karvo_unique_rows (n int primary key)");
  run(source, "insert into karvo_unique_rows values (1)");
  // The function lets a plain select raise the duplicate key error, which brings the server's
  // detail text into a statement that returns rows.
  run(source,
      "create function pg_temp.karvo_add_duplicate() returns setof int language sql as "
      "'insert into karvo_unique_rows values (1) returning n'");
  // The server's hint follows after "; hint: " and its detail in parentheses. In the runtime error
  // the division fails at g = 3, after two rows that compute without trouble.
  const struct {
    const char* name;
    const char* sql;
    const char* message;
  } cases[] = {
      {"syntax", "selec 1", "ERROR: syntax error at or near \"selec\""},
      {"missing relation", "select * from karvo_no_such_table",
       "ERROR: relation \"karvo_no_such_table\" does not exist"},
      {"two statements", "select 1; select 2",
       "ERROR: cannot insert multiple commands into a prepared statement"},
      {"runtime error", "select 1 / (g - 3) from generate_series(1, 5) g",
       "ERROR: division by zero"},
      {"with hint", "select karvo_no_such_function()",
       "ERROR: function karvo_no_such_function() does not exist; hint: No function matches the "
       "given name "
       "and argument types. You might need to add explicit type casts."},
      {"with detail", "select * from pg_temp.karvo_add_duplicate()",
       "ERROR: duplicate key value violates unique constraint \"karvo_unique_rows_pkey\" (Key "
       "(n)=(1) already exists.)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Statements with and without a row limit must report the same text, so each one runs both
    // ways.
    for (auto limit : {std::optional<std::uint64_t>(), std::optional<std::uint64_t>(10)}) {
      KeepingSink sink;
      auto done = source.execute(c.sql, limit, sink);
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), c.message);
    }
  }
  // The session is still usable after every failure.
  EXPECT_EQ(run(source, "select 1 as one").batch_rows(), std::vector<int64_t>{1});
}

// Writes each batch as a stream of its own, so comparing two results also compares where their
// batches were cut. The write result is dereferenced unchecked.
std::vector<std::string> ipc_batches(const KeepingSink& sink) {
  std::vector<std::string> bytes;
  for (const auto& batch : sink.batches) bytes.push_back(*karvo_arrow::ipc::write_stream(batch.schema, {batch}));
  return bytes;
}

// Rows through COPY and rows one by one must be the same Arrow, byte for
// byte: every type of the mapping, NULLs, the infinities and NaN, and enough
// rows for several batches; and a failing statement fails with the same text.
TEST(PostgresExecute, CopyAndSingleRowsGiveTheSameArrowBytes) {
  KARVO_REQUIRE_SERVICES();
  auto copying = open_source();
  // The same source with COPY turned off, to serve as the reference for the other one.
  Postgres row_by_row({.copy_out = false});
  ASSERT_TRUE(row_by_row.open(server_connection(), false));
  run(copying, "drop type if exists karvo_weather");
  run(copying, "create type karvo_weather as enum ('sun', 'rain')");
  // The first part gives 20000 ordinary rows. The four after it hold one row of NULLs and three of
  // edge values, such as integer limits, infinities, NaN, negative zero, empty strings and the
  // earliest date.
  const std::string every_type = R"(
    select g as id, g % 2 = 0 as b, (g % 30000)::int2 as i2, g::int4 * 7 as i4, g::int8 * 1000003 as i8,
           (g / 3.0)::float4 as f4, g / 7.0::float8 as f8, 'text ' || g as t, ('v' || g)::varchar(12) as v,
           ('c' || g % 10)::char(4) as c, ('name' || g)::name as nm, '2024-02-29'::date + g as d,
           '00:00:01'::time + g * interval '1 second' as tm,
           '2020-01-01 00:00:00'::timestamp + g * interval '17 second' as ts,
           '2020-01-01 00:00:00+02'::timestamptz + g * interval '1 minute' as tz,
           md5(g::text)::uuid as u, json_build_object('g', g, 'x', 'y') as j,
           jsonb_build_object('g', g) as jb, decode(md5(g::text), 'hex') as by,
           (g * 1.25)::numeric(12, 2) as dec, (g * 1.000001)::numeric as num,
           (array['sun', 'rain'])[g % 2 + 1]::karvo_weather as w
    from generate_series(1, 20000) g
    union all
    select null, null, null, null, null, null, null, null, null, null, null, null, null, null, null,
           null, null, null, null, null, null, null
    union all
    select -1, false, -32768, -2147483648, -9223372036854775808, 'Infinity', '-Infinity', '', '', '', '',
           'infinity', '24:00:00', 'infinity', '-infinity', '00000000-0000-0000-0000-000000000000',
           '[]', '{}', '\x', -9999999999.99, 'NaN', 'rain'
    union all
    select -2, true, 32767, 2147483647, 9223372036854775807, 'NaN', 'NaN', 'é😀', 'x', 'y', 'z',
           '-infinity', '00:00:00', '-infinity', 'infinity', 'ffffffff-ffff-ffff-ffff-ffffffffffff',
           'null', '[1, "a"]', '\x00ff', 9999999999.99, '-Infinity', 'sun'
    union all
    select -3, null, null, null, null, '-0', '-0', null, null, null, null, '4714-11-24 BC', null,
           '4713-01-01 00:00:00 BC', '200000-01-01 00:00:00+00', null, null, null, null, 0, 'Infinity', null)";
  auto fast = run(copying, every_type);
  auto plain = run(row_by_row, every_type);
  // Both schemas are dereferenced below, so stop here if either is absent.
  ASSERT_TRUE(fast.schema && plain.schema);
  EXPECT_EQ(*fast.schema, *plain.schema);
  // 20000 generated rows and 4 extra ones make 20004, cut into 8192 + 8192 + 3620.
  EXPECT_EQ(fast.batch_rows(), (std::vector<int64_t>{8192, 8192, 3620}));
  EXPECT_EQ(fast.batch_rows(), plain.batch_rows());
  // A plain comparison inside EXPECT_TRUE, because EXPECT_EQ would print the raw bytes of both
  // results on a mismatch.
  EXPECT_TRUE(ipc_batches(fast) == ipc_batches(plain));
  // The first statement fails at g = 20000, after 19999 good rows, which is enough for two full
  // batches. The second reaches a value that the decimal column can't hold.
  for (const char* failing : {"select 1 / (g - 20000) as q from generate_series(1, 20001) g",
                              "select 'NaN'::numeric(10, 2) as n",
                              "select '294277-01-01'::timestamp as t"}) {
    SCOPED_TRACE(failing);
    KeepingSink fast_sink, plain_sink;
    auto fast_done = copying.execute(failing, std::nullopt, fast_sink);
    auto plain_done = row_by_row.execute(failing, std::nullopt, plain_sink);
    ASSERT_FALSE(fast_done);
    ASSERT_FALSE(plain_done);
    EXPECT_EQ(fast_done.error(), plain_done.error());
    // Batches may already have been handed over when the error strikes, and both ways must have
    // delivered the same ones.
    EXPECT_EQ(fast_sink.batch_rows(), plain_sink.batch_rows());
  }
}

// COPY runs the statement as written, inside its own parentheses; where COPY
// can't take it, or mustn't try, the statement runs as it did before, once.
TEST(PostgresExecute, WrapsInCopyOnlyWhereItRunsTheSameStatement) {
  KARVO_REQUIRE_SERVICES();
  auto source = open_source();
  // current_query() returns the text the server is running, so the result itself shows whether the
  // statement was wrapped. The newline before the closing parenthesis ends a trailing `--`
  // comment, which would otherwise swallow the rest of the wrapper. A final semicolon can't stand
  // inside the parentheses, and SHOW isn't a query COPY accepts, so both run as written.
  const struct {
    const char* name;
    const char* sql;
    const char* query;
  } cases[] = {
      {"plain", "select current_query() as q", "copy (select current_query() as q\n) to stdout (format binary)"},
      {"comment at the end", "select current_query() as q -- ) to stdout; select 1",
       "copy (select current_query() as q -- ) to stdout; select 1\n) to stdout (format binary)"},
      {"comments and parentheses first", "/* a /* nested */ note */ -- line\n(select current_query() as q)",
       "copy (/* a /* nested */ note */ -- line\n(select current_query() as q)\n) to stdout (format binary)"},
      {"semicolon at the end", "select current_query() as q;", "select current_query() as q;"},
      {"not a query", "show server_encoding", "UTF8"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sink = run(source, c.sql);
    ASSERT_EQ(sink.batch_rows(), std::vector<int64_t>{1});
    EXPECT_EQ(cell_text(sink.batches[0], 0), c.query);
  }
  // Inside a transaction block the statement goes out unwrapped. A refused COPY would abort the
  // caller's transaction, and the plain statement could then no longer run in it.
  run(source, "begin");
  EXPECT_EQ(cell_text(run(source, "select current_query() as q").batches.at(0), 0), "select current_query() as q");
  run(source, "rollback");

  run(source, "create temp table karvo_copied (n int)");
  run(source, "create temp table karvo_copied_log (n int)");
  // COPY doesn't accept an insert into a table with a DO ALSO rule, so the insert below has to be
  // run as a plain statement.
  run(source,
      "create rule karvo_copied_log as on insert to karvo_copied do also insert into karvo_copied_log values "
      "(new.n)");
  auto inserted = run(source, "insert into karvo_copied values (7) returning n");
  EXPECT_EQ(cell_text(inserted.batches.at(0), 0), "7");
  // A count of 1 in both tables shows that the insert and its rule took effect once; running the
  // statement again after a refused COPY must not repeat the change.
  EXPECT_EQ(cell_text(run(source, "select count(*) from karvo_copied").batches.at(0), 0), "1");
  EXPECT_EQ(cell_text(run(source, "select count(*) from karvo_copied_log").batches.at(0), 0), "1");
}

// Batches are cut by bytes as well as rows, never grow past what a frame
// carries, and a row too large for any batch is refused by name and size.
// The limits are lowered so that small values reach them.
TEST(PostgresExecute, CutsBatchesBySizeAndRefusesRowsTooLargeForOne) {
  KARVO_REQUIRE_SERVICES();
  for (bool copy_out : {true, false}) {
    SCOPED_TRACE(copy_out ? "copy" : "single rows");
    // The byte budget closes a batch once it is reached and isn't a hard cap: three rows of 300
    // bytes make 900, the fourth brings it to 1200, so batches hold 4 rows.
    Postgres by_budget({.copy_out = copy_out, .batch_bytes = 1000, .frame_bytes = 4000});
    ASSERT_TRUE(by_budget.open(server_connection(), false));
    EXPECT_EQ(run(by_budget, "select repeat('x', 300) as t from generate_series(1, 20)").batch_rows(),
              (std::vector<int64_t>{4, 4, 4, 4, 4}));
    // The budget is out of reach here, which leaves the frame limit to do the cutting. That one is
    // strict: two rows of 1500 bytes fit in 4000, and a third would make 4500, so it starts the
    // next batch.
    Postgres by_frame({.copy_out = copy_out, .batch_bytes = 1 << 20, .frame_bytes = 4000});
    ASSERT_TRUE(by_frame.open(server_connection(), false));
    EXPECT_EQ(run(by_frame, "select repeat('x', 1500) as t from generate_series(1, 6)").batch_rows(),
              (std::vector<int64_t>{2, 2, 2}));
    // A row just under the limit must pass alone, not be refused.
    EXPECT_EQ(run(by_frame, "select repeat('x', 3990) as t").batch_rows(), std::vector<int64_t>{1});
    // A uuid is 16 bytes on the wire and 40 as Arrow text.
    EXPECT_EQ(run(by_frame, "select gen_random_uuid() as u from generate_series(1, 200)").batch_rows(),
              (std::vector<int64_t>{99, 1, 99, 1}));
    // Three different refusals. 2500 times `é` is 5000 bytes in UTF-8, so a single value is too
    // large. 2500 and 2400 bytes fit singly but not as one row. In the last, 3970 bytes and a
    // 16-byte uuid fit as they arrive, but as Arrow they take 3974 + 40 = 4014.
    const struct {
      const char* sql;
      const char* message;
    } refused[] = {
        {"select g, case when g = 3 then repeat('é', 2500) end as big from generate_series(1, 5) g",
         "column `big` holds a value of 5000 bytes, more than one batch can carry (4000 bytes)"},
        {"select repeat('a', 2500) as a, repeat('b', 2400) as b",
         "a row of 4900 bytes is more than one batch can carry (4000 bytes); its largest value, in column `a`, "
         "has 2500 bytes"},
        {"select repeat('t', 3970) as t, gen_random_uuid() as u",
         "a row takes 4014 bytes as Arrow, more than one batch can carry (4000 bytes); its largest value is in "
         "column `t`"},
    };
    for (const auto& c : refused) {
      SCOPED_TRACE(c.sql);
      KeepingSink sink;
      auto done = by_frame.execute(c.sql, std::nullopt, sink);
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error(), c.message);
    }
    // The first refusal above strikes at the third of five rows, so the session must recover from
    // a result that wasn't read to its end.
    EXPECT_EQ(run(by_frame, "select 1 as still_usable").batch_rows(), std::vector<int64_t>{1});
  }
}

TEST(PostgresCheck, PreparesWithoutRunning) {
  KARVO_REQUIRE_SERVICES();
  auto source = open_source();
  run(source, "create temp table karvo_checked (n int)");
  // Preparing makes the server parse the statement and look up its tables without executing it, so
  // the count below stays 0.
  EXPECT_TRUE(source.check("insert into karvo_checked values (1)"));
  EXPECT_EQ(cell_text(run(source, "select count(*) from karvo_checked").batches.at(0), 0), "0");
  auto syntax = source.check("selec 1");
  ASSERT_FALSE(syntax);
  EXPECT_EQ(syntax.error(), "ERROR: syntax error at or near \"selec\"");
  // The server won't prepare two statements at once, so neither runs.
  auto two = source.check("select 1; drop table karvo_checked");
  ASSERT_FALSE(two);
  // Preparing this needs the table, so success shows that the drop in the refused pair had no
  // effect.
  EXPECT_TRUE(source.check("select * from karvo_checked"));
}

// Needs no server: on a source that was never opened, both calls return an error instead of trying
// to connect.
TEST(PostgresExecute, NeedsAnOpenSession) {
  Postgres source;
  KeepingSink sink;
  EXPECT_EQ(source.execute("select 1", std::nullopt, sink).error(), "no open session");
  EXPECT_EQ(source.check("select 1").error(), "no open session");
}

}  // namespace
}  // namespace karvo_postgres::test
