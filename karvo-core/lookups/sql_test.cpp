/*
 * Checks how cells become SQL literals, how a table becomes an inline subquery, and how it becomes
 * an Arrow batch. The tests build tables by hand, so no file reading is involved, and they compare
 * whole strings, which makes spacing and line breaks part of the expectation.
 */
#include <gtest/gtest.h>

#include "karvo-core/lookups/lookups.h"

namespace karvo_core::lookups {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

// The number rows pin both ends of the positional range: 1e-4 is still written 0.0001 while
// 0.00001 turns into 1e-5, and 9999999999999998.0, the last double below 1e16, stays positional
// while 1e16 doesn't. Whole floats keep their .0, so 3.0 doesn't read as an integer literal.
TEST(Literal, SpellsEveryCellKind) {
  const struct {
    const char* name;
    Cell cell;
    const char* sql;
  } cases[] = {
      {"null", Null{}, "NULL"},
      {"plain text", std::string("Oslo"), "'Oslo'"},
      {"empty text", std::string(), "''"},
      {"line break stays inside", std::string("a\nb"), "'a\nb'"},
      {"apostrophe inside", std::string("O'Brien"), "('O' || chr(39) || 'Brien')"},
      {"only an apostrophe", std::string("'"), "(chr(39))"},
      {"trailing backslash", std::string("a\\"), "('a' || chr(92))"},
      {"two apostrophes", std::string("a''b"), "('a' || chr(39) || chr(39) || 'b')"},
      {"breakout attempt", std::string("x'); drop table t; --\\"),
       "('x' || chr(39) || '); drop table t; --' || chr(92))"},
      {"negative int", std::int64_t{-5}, "-5"},
      {"true", true, "true"},
      {"false", false, "false"},
      {"date", year_month_day{year(2024), month(3), day(1)}, "date '2024-03-01'"},
      {"float three", 3.0, "3.0"},
      {"float tenth", 0.1, "0.1"},
      {"float quarter", 0.25, "0.25"},
      {"negative zero", -0.0, "-0.0"},
      {"smallest positional", 1e-4, "0.0001"},
      {"below positional", 0.00001, "1e-5"},
      {"mantissa below positional", 1.5e-7, "1.5e-7"},
      {"largest positional", 9999999999999998.0, "9999999999999998.0"},
      {"first exponent", 1e16, "1e16"},
      {"large", 1e20, "1e20"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(literal(c.cell), c.sql);
  }
}

// The same table is rendered twice, first without rows and then with two, so both branches of
// inline_sql run against the same column list.
TEST(InlineSql, WritesRowsOrAnEmptySubquery) {
  Table table{{"a", "b"}, {ColType::String, ColType::Integer}, {}};
  EXPECT_EQ(table.inline_sql(), "(select * from (values (NULL, NULL)) as t(a, b) where 1 = 0)");
  table.rows = {{std::string("x"), std::int64_t{1}}, {Null{}, std::int64_t{2}}};
  EXPECT_EQ(table.inline_sql(),
            "(select * from (values\n"
            "  ('x', 1),\n"
            "  (NULL, 2)\n"
            ") as t(a, b))");
}

// The first row fills every column kind with a value and the second leaves all but the date null.
TEST(ToBatch, OneNullableColumnPerTableColumn) {
  const Table table{
      {"s", "i", "f", "b", "d"},
      {ColType::String, ColType::Integer, ColType::Number, ColType::Boolean, ColType::Date},
      {{std::string("x"), std::int64_t{7}, 2.5, true, year_month_day{year(1970), month(1), day(2)}},
       {Null{}, Null{}, Null{}, Null{}, year_month_day{year(1969), month(12), day(31)}}}};
  auto batch = table.to_batch();
  ASSERT_TRUE(batch) << batch.error();
  namespace arrow = karvo_arrow;
  const arrow::Schema expected{{{"s", arrow::DataType::utf8(), true, {}},
                                {"i", arrow::DataType::int64(), true, {}},
                                {"f", arrow::DataType::float64(), true, {}},
                                {"b", arrow::DataType::boolean(), true, {}},
                                {"d", arrow::DataType::date32(), true, {}}},
                               {}};
  EXPECT_EQ(batch->schema, expected);
  ASSERT_EQ(batch->num_rows, 2);
  const auto& cols = batch->columns;
  EXPECT_EQ(cols[0].bytes_value(0), "x");
  EXPECT_EQ(cols[1].value<std::int64_t>(0), 7);
  EXPECT_EQ(cols[2].value<double>(0), 2.5);
  EXPECT_TRUE(cols[3].bool_value(0));
  // The date is read back as the raw 32-bit day number: 1970-01-02 is 1, and the day before the
  // epoch in the second row is -1.
  EXPECT_EQ(cols[4].value<std::int32_t>(0), 1);
  for (int c = 0; c < 4; ++c) EXPECT_TRUE(cols[c].is_null(1)) << c;
  EXPECT_EQ(cols[4].value<std::int32_t>(1), -1);

  // A table without columns gives an error, not an empty batch.
  EXPECT_FALSE(Table{}.to_batch());
}

}  // namespace
}  // namespace karvo_core::lookups
