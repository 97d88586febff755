/*
 * Checks the conversions into template values and the QueryResult object, mostly through the text
 * they produce. Arrow data is built by hand as a two-row batch, one row of values and one of
 * nulls, and read back through batch_rows. Query results are passed to small templates as the
 * global `result`, so name lookup, indexing, iteration, methods and error messages are tested as a
 * template meets them. Failures while showing or rendering become strings, which lets one
 * comparison cover both output and errors.
 */
#include "karvo-core/values/values.h"

#include <gtest/gtest.h>

#include "karvo-arrow/builder.h"
#include "karvo-jinja/environment.h"

namespace karvo_core::values {
namespace {

namespace arrow = karvo_arrow;
namespace jinja = karvo_jinja;

std::string shown(const jinja::Value& value) {
  auto text = jinja::to_display(value);
  return text ? *text : "<error: " + text.error().to_string() + ">";
}

// Compile and render failures get different prefixes, so a template that doesn't parse can't pass
// for one that was meant to fail while rendering. The render branch gives the bare message(),
// which the expected texts below must match word for word.
std::string render(std::string_view source, const jinja::Value& result) {
  jinja::Environment env;
  env.add_global("result", result);
  auto templ = env.compile("t.sql", source);
  if (!templ) return "compile error: " + templ.error().to_string();
  auto out = templ->render();
  if (!out) return "error: " + out.error().message();
  return *out;
}

arrow::RecordBatch mixed_batch() {
  arrow::ArrayBuilder flag(arrow::DataType::boolean());
  arrow::ArrayBuilder count(arrow::DataType::int64());
  arrow::ArrayBuilder small(arrow::DataType::uint8());
  arrow::ArrayBuilder ratio(arrow::DataType::float64());
  arrow::ArrayBuilder amount(arrow::DataType::decimal128(10, 2));
  arrow::ArrayBuilder day(arrow::DataType::date32());
  arrow::ArrayBuilder name(arrow::DataType::utf8());
  flag.append_bool(true);
  count.append_int(-7);
  small.append_uint(200);
  ratio.append_float(0.5);
  // The builder takes the unscaled integer: with scale 2, 12345 stands for 123.45.
  amount.append_decimal128(12345);
  day.append_int(19783);  // 2024-03-01
  EXPECT_TRUE(name.append_bytes("ann"));
  flag.append_null();
  count.append_null();
  small.append_null();
  ratio.append_null();
  amount.append_null();
  day.append_null();
  name.append_null();
  arrow::Schema schema;
  // Types are left out here and copied from the finished arrays further down, so names and columns
  // must stay in the same order.
  for (const char* field : {"flag", "count", "small", "ratio", "amount", "day", "name"}) {
    schema.fields.push_back(arrow::Field{field, {}, true, {}});
  }
  std::vector<arrow::Array> columns = {flag.finish(),  count.finish(),  small.finish(),
                                       ratio.finish(), amount.finish(), day.finish(),
                                       name.finish()};
  for (std::size_t i = 0; i < columns.size(); ++i) schema.fields[i].type = columns[i].type();
  auto batch = arrow::make_batch(schema, columns);
  EXPECT_TRUE(batch) << batch.error();
  return *batch;
}

TEST(BatchRows, KeepsNumbersAndShowsOtherTypesAsText) {
  auto rows = batch_rows(mixed_batch());
  // Stops the test on a wrong count, since rows[0] and rows[1] are indexed below.
  ASSERT_EQ(rows.size(), 2u);
  const auto& first = rows[0];
  EXPECT_TRUE(first[0].is_bool());
  EXPECT_EQ(first[1].as_int(), -7);
  EXPECT_TRUE(first[2].is_integer());
  EXPECT_EQ(first[2].as_int(), 200);
  EXPECT_TRUE(first[3].is_float());
  EXPECT_EQ(shown(first[3]), "0.5");
  EXPECT_EQ(shown(first[4]), "123.45");
  // The decimal must arrive as text, not as a float; its display alone wouldn't tell the two
  // apart.
  EXPECT_TRUE(first[4].is_string());
  EXPECT_EQ(shown(first[5]), "2024-03-01");
  EXPECT_EQ(shown(first[6]), "ann");
  for (const auto& value : rows[1]) EXPECT_TRUE(value.is_none()) << shown(value);
}

TEST(CellValue, TurnsLookupCellsIntoPlainValues) {
  EXPECT_TRUE(cell_value(lookups::Null{}).is_none());
  EXPECT_EQ(shown(cell_value(std::string("x"))), "x");
  EXPECT_EQ(cell_value(std::int64_t{-5}).as_int(), -5);
  EXPECT_TRUE(cell_value(2.5).is_float());
  EXPECT_TRUE(cell_value(true).is_bool());
  auto day = cell_value(std::chrono::year_month_day{std::chrono::year{2024}, std::chrono::month{3},
                                                    std::chrono::day{1}});
  ASSERT_TRUE(day.is_string());
  EXPECT_EQ(*day.as_string(), "2024-03-01");
}

TEST(FromJson, ConvertsLikeVar) {
  // The last array number is 2^64 - 1, above the int64 maximum of 9223372036854775807, so it
  // checks that large unsigned integers keep all their digits. `z` comes before `a` in the source,
  // which makes the sorting visible.
  auto json = nlohmann::ordered_json::parse(
      R"({"z": 1, "a": [null, true, 1.5, "s", 18446744073709551615]})");
  auto value = from_json(json);
  // Keys iterate sorted whatever the source order; numbers keep their kind.
  EXPECT_EQ(shown(value), R"({"a": [none, true, 1.5, "s", 18446744073709551615], "z": 1})");
  EXPECT_TRUE(from_json(nlohmann::ordered_json(5)).is_integer());
}

TEST(QueryResult, ReadsRowsByNamePositionAndColumn) {
  // With `id` repeated, result[0].id has to give 1 from the first column and not 100 from the
  // third.
  auto result = query_result({"id", "amount", "id"}, {{1, 10, 100}, {2, 20, 200}, {3, 30, 300}});
  const struct {
    const char* source;
    const char* expected;
  } cases[] = {
      {"{{ result|length }} {{ result.columns }} {{ result[0]|length }}",
       R"(3 ["id", "amount", "id"] 3)"},
      {"{{ result[1].amount }} {{ result[1]['amount'] }} {{ result[1][1] }}", "20 20 20"},
      {"{{ result[0].id }}", "1"},
      {"{% for row in result %}{{ row.id }}{% endfor %}", "123"},
      {"{{ result.rows|length }} {{ result.rows[2].amount }}", "3 30"},
      {"{{ result.column('amount') }} {{ result.column(2) }}", "[10, 20, 30] [100, 200, 300]"},
      {"{{ result[5] is defined }} {{ result[0].nope is defined }} {{ result[0][7] is defined }}",
       "false false false"},
      {"{{ result }}", "[[1, 10, 100], [2, 20, 200], [3, 30, 300]]"},
      {"{{ result[0] }}", "[1, 10, 100]"},
      {"{% if result %}yes{% endif %}", "yes"},
      {"{{ result.column(5) }}", "error: no column 5"},
      {"{{ result.column(-1) }}", "error: no column -1"},
      {"{{ result.column('x') }}", "error: no column `x` (columns: id, amount, id)"},
      {"{{ result.column() }}", "error: `column()` takes one column name or index"},
      {"{{ result.column('a', 'b') }}", "error: `column()` takes one column name or index"},
      {"{{ result.nope }}", "error: undefined value"},
      {"{{ result.nope() }}", "error: QueryResult has no method named nope"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(render(c.source, result), c.expected);
  }
}

TEST(QueryResult, EmptyResultIsFalseButKeepsItsColumns) {
  // With no rows, the column names must still come from the result itself, which holds them apart
  // from the rows.
  auto result = query_result({"a", "b"}, {});
  EXPECT_EQ(render("{% if not result %}empty{% endif %} {{ result.columns }} {{ result|length }}",
                   result),
            R"(empty ["a", "b"] 0)");
}

}  // namespace
}  // namespace karvo_core::values
