/*
 * Runs `FixedWidth` end to end: JSON options and in-memory Arrow batches go in, and the exact
 * bytes, or the exact error text and whether a file exists, come out. The write tests go through
 * `write_fixed`, while the last one calls `validate` directly. Since fields have no separators,
 * the expected strings can only be read by counting off the widths in the options.
 */
#include "plugins/fixed_width/fixed_width.h"

#include <gtest/gtest.h>

#include "tests/support/write_fixture.h"

namespace karvo_plugin_fixed_width {
namespace {

using karvo_arrow::DataType;
using karvo_write_fixture::batch_of;
using karvo_write_fixture::ints;
using karvo_write_fixture::strings;
using karvo_protocol::msg::Json;

// `sets` is separate from `batches`, so a test can ask for a number of result sets that the plugin
// must refuse.
karvo_write_fixture::WriteOutcome write_fixed(const char* options,
                                                    const std::vector<karvo_arrow::RecordBatch>& batches,
                                                    size_t sets = 1) {
  FixedWidth fixed_width;
  return karvo_write_fixture::run_write(fixed_width, "fixed_width", Json::parse(options), batches, sets);
}

TEST(FixedWidthWrite, WritesHeaderNullsDecimalsAndTimestamps) {
  karvo_arrow::ArrayBuilder stamp(DataType::timestamp(karvo_arrow::TimeUnit::Millisecond));
  stamp.append_int(1706704496789);  // 2024-01-31 12:34:56.789
  stamp.append_null();
  karvo_arrow::ArrayBuilder money(DataType::decimal128(5, 2));
  money.append_decimal128(310);
  money.append_null();
  // Row 1 has a value in each column and row 2 is null throughout, so each field is seen both
  // filled and empty.
  auto batch = batch_of({{"Amount", ints({12, std::nullopt})},
                         {"ID", strings({"x", std::nullopt})},
                         {"at", stamp.finish()},
                         {"money", money.finish()}});
  auto outcome = write_fixed(R"j({"header": true, "line_ending": "\n", "columns": [
      {"name": "Amount", "picture": "9(4)"},
      {"name": "Amount", "width": 3, "type": "number", "null_fill": " "},
      {"name": "ID", "width": 4},
      {"name": "at", "width": 19},
      {"name": "at", "width": 8, "date_format": "%Y%m%d"},
      {"name": "money", "width": 5, "type": "number"}]})j",
                             {batch});
  ASSERT_TRUE(outcome.result) << outcome.result.error();
  // Row 1 splits as `0012`, `12 `, `x   `, the 19-character timestamp without its .789, `20240131`
  // and `3.10 `. The header cuts `Amount` to 4 and then 3 characters. In the null row the 9(4)
  // picture fills with its zero pad, and the other five fields give 3+4+19+8+5 = 39 spaces.
  EXPECT_EQ(outcome.bytes,
            "AmouAmoID  at                 at      money\n"
            "001212 x   2024-01-31 12:34:56202401313.10 \n"
            "0000                                       \n");
}

// The instant is 10:00 UTC, which is 12:00 in Paris in July. Width 25 is 19 characters of date and
// time plus 6 of offset; width 11 is `12:00` plus the same 6. Both fields are exactly full, so a
// lost or extra character would show.
TEST(FixedWidthWrite, ZonedTimestampsCarryTheirOffset) {
  karvo_arrow::ArrayBuilder paris(DataType::timestamp(karvo_arrow::TimeUnit::Second, "Europe/Paris"));
  paris.append_int(1719828000);
  auto outcome = write_fixed(R"j({"line_ending": "\n", "columns": [{"name": "z", "width": 25},
      {"name": "z", "width": 11, "date_format": "%H:%M%:z"}]})j",
                             {batch_of({{"z", paris.finish()}})});
  ASSERT_TRUE(outcome.result) << outcome.result.error();
  EXPECT_EQ(outcome.bytes, "2024-07-01 12:00:00+02:0012:00+02:00\n");
}

// The cases fail at different stages: the set count, the options, a name missing from the schema,
// then a type that doesn't suit the layout. All of these come before the output file is created,
// which is why no file may exist afterwards. Name lookup is case-sensitive, so `A` doesn't find
// `a`.
TEST(FixedWidthWrite, LayoutErrorsStopBeforeTheFile) {
  const struct {
    const char* options;
    size_t sets;
    std::string error;
  } cases[] = {
      {R"j({"columns": [{"name": "a", "width": 2}]})j", 2, "fixed_width writes exactly one result set per file, got 2"},
      {R"j({"columns": {}})j", 1, "fixed_width output needs a `columns:` list"},
      {R"j({"columns": [{"name": "a", "width": 2}, {"name": "b"}]})j", 1,
       "column `b` needs a positive whole-number `width`, or a `picture`"},
      {R"j({"encoding": "utf-16", "columns": [{"name": "a", "width": 2}]})j", 1, "unsupported `encoding` `utf-16`"},
      {R"j({"line_breaks": "drop", "columns": [{"name": "a", "width": 2}]})j", 1,
       "`line_breaks` must be `error` or `replace`, not `drop`"},
      {R"j({"columns": [{"name": "A", "width": 2}]})j", 1, "column `A` isn't in the result set (it has: a, flag)"},
      {R"j({"columns": [{"name": "flag", "width": 2, "decimals": 1}]})j", 1,
       "column `flag` is Boolean, so it can't take number options (`decimals`, `decimal_point`, `sign`, a 9 "
       "`picture`)"},
      {R"j({"columns": [{"name": "a", "width": 8, "date_format": "%Y"}]})j", 1,
       "column `a` is Int64, not a date, time or timestamp, so `date_format` doesn't apply"},
  };
  // An Int64 and a Boolean column together let the same batch trigger both type refusals: number
  // options on `flag`, and a date format on `a`.
  karvo_arrow::ArrayBuilder flag(DataType::boolean());
  flag.append_bool(true);
  auto batch = batch_of({{"a", ints({1})}, {"flag", flag.finish()}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    auto outcome = write_fixed(c.options, {batch}, c.sets);
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error(), c.error);
    EXPECT_FALSE(outcome.file_exists);
  }
}

// The `latin1` label resolves to windows-1252, which has a euro sign, so row 2 passes and the
// Cyrillic letter in row 3 is the first to fail. By then the file has been created, so its absence
// shows that an uncommitted write leaves nothing behind.
TEST(FixedWidthWrite, UnrepresentableCharacterNamesTheRecord) {
  auto batch = batch_of({{"t", strings({"a", "\u20AC", "\u0416"})}});
  auto outcome = write_fixed(R"j({"encoding": "latin1", "columns": [{"name": "t", "width": 2}]})j", {batch});
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error(), "row 3 has characters that windows-1252 can't represent");
  EXPECT_FALSE(outcome.file_exists);
}

// The first call mixes an encoding error with a columns error, and the second has two bad entries
// after a good one. Neither may hide the other, and their order is part of the expectation.
TEST(FixedWidthValidate, CollectsEveryError) {
  FixedWidth fixed_width;
  EXPECT_EQ(fixed_width.validate(Json::parse(R"j({"encoding": "utf-16", "columns": []})j")),
            (std::vector<std::string>{"unknown or unsupported `encoding` \"utf-16\"", "`columns` must not be empty"}));
  EXPECT_EQ(fixed_width.validate(Json::parse(R"j({"columns": [{"name": "a", "width": 1}, "b", {"width": 1}]})j")),
            (std::vector<std::string>{"column 2 must be a map with `name` and `width`", "column 3 has no `name`"}));
}

}  // namespace
}  // namespace karvo_plugin_fixed_width
