/*
 * Loads column batches into a PostgreSQL server through `Postgres::load` and reads the created
 * tables back with SQL on the same session. `Rows` wraps batches as the loader's input,
 * `text_batch` makes small inputs, and `table_rows` turns a query's answer into strings that can
 * be compared whole. The first two tests need the server, because they check values and
 * replacement. The last one opens no session, so its errors can come only from checks made before
 * the database is used.
 */
#include <gtest/gtest.h>

#include <memory>

#include "karvo-arrow/builder.h"
#include "karvo-arrow/display/value_text.h"
#include "karvo-protocol/frame/frame.h"
#include "tests/postgres/fixture.h"

namespace karvo_postgres::test {
namespace {

using karvo_arrow::DataType;

// A lookup's rows as the runtime hands them over: the batches, then the
// `result_set_end` message on the input.
class Rows {
 public:
  // The objects are built from the inside out: `input_` is given the reader and `set_` is given
  // the input, so neither can be made earlier. The end message is already in the reader, so a load
  // that reads past the batches finds the end of the set.
  Rows(karvo_arrow::Schema schema, std::vector<karvo_arrow::RecordBatch> batches) {
    karvo_protocol::frame::StringWriter writer;
    EXPECT_TRUE(karvo_protocol::frame::write_json(writer, {{"type", "result_set_end"}}));
    reader_ = std::make_unique<karvo_protocol::frame::StringReader>(writer.bytes());
    input_ = std::make_unique<karvo_protocol::plugin::Input>(*reader_);
    set_ = std::make_unique<karvo_protocol::plugin::ResultSet>(
        karvo_protocol::msg::ResultSetMeta{}, std::move(schema), std::move(batches), *input_);
  }
  karvo_protocol::plugin::ResultSet& set() { return *set_; }

 private:
  // Members are destroyed in reverse order, so `set_` goes before the input it was given, and
  // `input_` before its reader. Reordering these fields would break that.
  std::unique_ptr<karvo_protocol::frame::StringReader> reader_;
  std::unique_ptr<karvo_protocol::plugin::Input> input_;
  std::unique_ptr<karvo_protocol::plugin::ResultSet> set_;
};

// The schema must have one text column. An absent value becomes a null and an empty string stays a
// value, so tests can tell the two apart.
karvo_arrow::RecordBatch text_batch(const karvo_arrow::Schema& schema,
                                    const std::vector<std::optional<std::string>>& values) {
  karvo_arrow::ArrayBuilder builder(DataType::utf8());
  for (const auto& value : values) {
    if (value)
      EXPECT_TRUE(builder.append_bytes(*value));
    else
      builder.append_null();
  }
  return *karvo_arrow::make_batch(schema, {builder.finish()});
}

// Values are put in brackets and nulls are not, so an empty text gives `[]` and the text NULL
// would give `[NULL]`. A row of true and null reads `[true]|NULL`.
std::vector<std::string> table_rows(Postgres& source, const std::string& sql) {
  auto sink = run(source, sql);
  std::vector<std::string> rows;
  for (const auto& batch : sink.batches) {
    for (int64_t row = 0; row < batch.num_rows; ++row) {
      std::string line;
      for (const auto& column : batch.columns) {
        // Even an empty first value leaves `[]` in the line, so an empty line means that no column
        // has been added yet.
        if (!line.empty()) line += "|";
        line += column.is_null(row) ? "NULL"
                                    : "[" + *karvo_arrow::display::value_text(column, row) + "]";
      }
      rows.push_back(line);
    }
  }
  return rows;
}

TEST(PostgresLoad, LoadsRowsExactlyAsTheyCame) {
  KARVO_REQUIRE_SERVICES();
  auto source = open_source();
  // The last column name holds double quotes, which SQL needs doubled inside a quoted identifier.
  // The query below does the same.
  karvo_arrow::Schema schema{{{"flag", DataType::boolean()},
                              {"n", DataType::int64()},
                              {"x", DataType::float64()},
                              {"day", DataType::date32()},
                              {"say \"hi\"", DataType::utf8()}}};
  karvo_arrow::ArrayBuilder flags(DataType::boolean()), ns(DataType::int64()),
      xs(DataType::float64()), days(DataType::date32()), texts(DataType::utf8());
  // -9007199254740993 is -(2^53 + 1), which a double can't hold, so a detour through floating
  // point would change it. Day 19782 counted from 1970-01-01 is 2024-02-29.
  flags.append_bool(true), ns.append_int(-9007199254740993), xs.append_float(0.1),
      days.append_int(19782);
  // Comma, newline and quotes are the characters that a delimited text format has to escape.
  EXPECT_TRUE(texts.append_bytes("a,b\n\"c\""));
  flags.append_null(), ns.append_null(), xs.append_float(1e300), days.append_null();
  EXPECT_TRUE(texts.append_bytes(""));
  // Day -1 is 1969-12-31, just before the epoch. The null text here pairs with the empty text of
  // the row before.
  flags.append_bool(false), ns.append_int(0), xs.append_null(), days.append_int(-1),
      texts.append_null();
  auto batch = *karvo_arrow::make_batch(
      schema, {flags.finish(), ns.finish(), xs.finish(), days.finish(), texts.finish()});
  Rows rows(schema, {batch});
  auto loaded = source.load("Regions_2024", rows.set());
  ASSERT_TRUE(loaded) << loaded.error();
  // The relation keeps the caller's capitals, while the query below finds the table in lower case,
  // as PostgreSQL folds unquoted names.
  EXPECT_EQ(loaded->relation, "karvo_lookup_Regions_2024");
  EXPECT_EQ(loaded->rows, 3u);
  EXPECT_FALSE(loaded->warning);
  // The `empty` column separates the text cases on the server itself: true for the empty string,
  // false for other text and NULL for a null.
  EXPECT_EQ(
      table_rows(source,
                 "select flag, n, x, day, \"say \"\"hi\"\"\", \"say \"\"hi\"\"\" = '' as empty "
                 "from karvo_lookup_regions_2024 order by n nulls first"),
      (std::vector<std::string>{
          "NULL|NULL|[1e300]|NULL|[]|[true]",
          "[true]|[-9007199254740993]|[0.1]|[2024-02-29]|[a,b\n\"c\"]|[false]",
          "[false]|[0]|NULL|[1969-12-31]|NULL|NULL",
      }));
}

TEST(PostgresLoad, ReplacesAnEarlierLoadAndLoadsEmptySets) {
  KARVO_REQUIRE_SERVICES();
  auto source = open_source();
  karvo_arrow::Schema schema{{{"v", DataType::utf8()}}};
  Rows first(schema, {text_batch(schema, {"one", "two"})});
  ASSERT_TRUE(source.load("again", first.set()));
  // Two batches of one row each must count as 2 rows, and neither `one` nor `two` may survive from
  // the first load.
  Rows second(schema, {text_batch(schema, {"three"}), text_batch(schema, {std::nullopt})});
  auto loaded = source.load("again", second.set());
  ASSERT_TRUE(loaded) << loaded.error();
  EXPECT_EQ(loaded->rows, 2u);
  EXPECT_EQ(table_rows(source, "select v from karvo_lookup_again order by v"),
            (std::vector<std::string>{"[three]", "NULL"}));
  // A batch without rows still brings its schema, so the table is created with column `v` and the
  // select below succeeds with no rows.
  Rows empty(schema, {karvo_arrow::empty_batch(schema)});
  auto none = source.load("again", empty.set());
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(none->rows, 0u);
  EXPECT_TRUE(table_rows(source, "select v from karvo_lookup_again").empty());
}

TEST(PostgresLoad, RefusesBadNamesAndTypesBeforeTouchingTheDatabase) {
  // No session: every refusal below must come before the session is needed.
  Postgres source;
  karvo_arrow::Schema text{{{"v", DataType::utf8()}}};
  // Empty, dash, space, dot and a letter outside ASCII are each refused, with the name repeated in
  // the message.
  for (const char* name : {"", "a-b", "a b", "a.b", "r\u00e9gion"}) {
    SCOPED_TRACE(name);
    Rows rows(text, {});
    EXPECT_EQ(source.load(name, rows.set()).error(),
              fmt::format("`{}` isn't a valid table name", name));
  }
  const struct {
    DataType type;
    const char* message;
  } cases[] = {
      {DataType::int32(), "can't load a column of type Int32"},
      {DataType::timestamp(karvo_arrow::TimeUnit::Microsecond),
       "can't load a column of type Timestamp(Microsecond, None)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    Rows rows(karvo_arrow::Schema{{{"v", c.type}}}, {});
    EXPECT_EQ(source.load("ok", rows.set()).error(), c.message);
  }
  // With a good name and a good type the missing session is what remains, which shows that the
  // errors above came from earlier checks.
  Rows rows(text, {});
  EXPECT_EQ(source.load("ok", rows.set()).error(), "no open session");
}

}  // namespace
}  // namespace karvo_postgres::test
