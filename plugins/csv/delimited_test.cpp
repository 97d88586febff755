/*
 * Tests the quoting of single fields, the resolving and validating of options, and whole writes
 * compared byte for byte. The field tests call Options directly, while the write tests pass JSON
 * options and batches through a Delimited and look at the result, the bytes and whether a file
 * exists. Options left out of the JSON keep their defaults, so expected text has a header and CRLF
 * line endings unless a test turns them off.
 */
#include "plugins/csv/delimited.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "karvo-textout/output_file.h"
#include "tests/support/write_fixture.h"

namespace karvo_plugin_csv {
namespace {

using karvo_arrow::DataType;
using karvo_protocol::msg::Json;
using karvo_write_fixture::batch_of;
using karvo_write_fixture::floats;
using karvo_write_fixture::ints;
using karvo_write_fixture::run_write;
using karvo_write_fixture::strings;

// Each call uses a fresh Delimited and hands over unresolved JSON, so these tests cover
// Options::resolve as well as the writing.
karvo_write_fixture::WriteOutcome write_csv(Json options, const std::vector<karvo_arrow::RecordBatch>& batches) {
  Delimited delimited;
  return run_write(delimited, "csv", std::move(options), batches);
}

TEST(OptionsField, QuotesByMode) {
  // `delimiter` and `quote` come last and have defaults, so a case names them only when it needs
  // others. The Minimal cases with `text_column` false show that content alone decides there; the
  // Strings cases show the column kind adding quotes to a value that needs none.
  const struct {
    const char* name;
    Quoting quoting;
    std::string text;
    bool text_column;
    std::string expected;
    std::string delimiter = ",";
    std::string quote = "\"";
  } cases[] = {
      {"minimal plain", Quoting::Minimal, "abc", true, "abc"},
      {"minimal delimiter", Quoting::Minimal, "a,b", false, "\"a,b\""},
      {"minimal inner quote", Quoting::Minimal, "a\"b", false, "\"a\"\"b\""},
      {"minimal carriage return", Quoting::Minimal, "a\rb", false, "\"a\rb\""},
      {"all empty", Quoting::All, "", false, "\"\""},
      {"strings text column", Quoting::Strings, "2024-01-31", true, "\"2024-01-31\""},
      {"strings number", Quoting::Strings, "12.5", false, "12.5"},
      {"none plain", Quoting::None, "abc", true, "abc"},
      // Multi-byte delimiters and quotes take the whole-text path, which must
      // still see line breaks.
      {"multi-byte delimiter line feed", Quoting::Minimal, "a\nb", false, "\"a\nb\"", "\u00A7"},
      {"multi-byte quote carriage return", Quoting::Minimal, "a\rb", false, "||a\rb||", ",", "||"},
      {"strings number holding a dash delimiter", Quoting::Strings, "-7", false, "\"-7\"", "-"},
      {"strings number holding a dot delimiter", Quoting::Strings, "1.5", false, "\"1.5\"", "."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Options options;
    options.quoting = c.quoting;
    options.delimiter = c.delimiter;
    options.quote = c.quote;
    // Row 1 and column `x` would appear only in an error text, so they don't affect the expected
    // fields.
    auto field = options.field(c.text, c.text_column, 1, "x");
    ASSERT_TRUE(field) << field.error();
    EXPECT_EQ(*field, c.expected);
  }
}

TEST(OptionsField, UsesWholeDelimiterAndQuoteTexts) {
  Options options;
  options.delimiter = "||";
  options.quote = "'";
  // One bar is just half of the delimiter `||`, so the field stays bare. The next value holds the
  // whole delimiter and is quoted, and the last holds the quote itself, which is doubled inside
  // the wrapping pair.
  EXPECT_EQ(*options.field("a|b", true, 1, "x"), "a|b");
  EXPECT_EQ(*options.field("a||b", true, 1, "x"), "'a||b'");
  EXPECT_EQ(*options.field("it's", true, 1, "x"), "'it''s'");
}

TEST(OptionsField, NoneModeRefusesWhatNeedsQuoting) {
  Options options;
  options.quoting = Quoting::None;
  // A line feed alone is enough for a refusal, though the value has neither a comma nor a quote.
  // Row 0 is the header's number and is printed as it stands.
  auto field = options.field("two\nlines", true, 0, "Name");
  ASSERT_FALSE(field);
  EXPECT_EQ(field.error(),
            "row 0, column `Name`: the value contains the delimiter, quote or a line break, which `quoting: none` "
            "can't represent");
}

TEST(OptionsResolve, WrongKindsTakeDefaults) {
  // Fallback works per option: a number, a string in place of a boolean, an unknown word and a
  // refused label each give their default, while the valid `null` and `line_ending` of the same
  // object are still used.
  const Options options = Options::resolve(Json::parse(
      R"({"delimiter": 5, "header": "no", "quoting": "bogus", "encoding": "utf-16", "null": "NULL",
          "line_ending": "\n"})"));
  EXPECT_EQ(options.delimiter, ",");
  EXPECT_TRUE(options.header);
  EXPECT_EQ(options.quoting, Quoting::Minimal);
  EXPECT_EQ(options.encoding.name, "UTF-8");
  EXPECT_EQ(options.null_text, "NULL");
  EXPECT_EQ(options.line_ending, "\n");
}

TEST(DelimitedValidate, NamesTheRefusedEncodingLabel) {
  Delimited delimited;
  EXPECT_EQ(delimited.validate(Json::parse(R"({"encoding": "utf-16"})")),
            std::vector<std::string>{"unknown or unsupported `encoding` \"utf-16\""});
  // The label is accepted despite its spaces and capital letter. The numeric `quote` brings no
  // message, because validation looks at the encoding and resolving replaces the wrong kind with
  // the default.
  EXPECT_TRUE(delimited.validate(Json::parse(R"({"encoding": " Latin1 ", "quote": 3})")).empty());
}

TEST(DelimitedWrite, WritesHeaderRowsAndNulls) {
  // The second row pairs a null id with an empty name and the third has a null name, so the output
  // must tell them apart: `NULL,` against `3,NULL`.
  auto batch = batch_of({{"id", ints({1, std::nullopt, 3})}, {"name", strings({"a,b", "", std::nullopt})}});
  auto outcome = write_csv(Json::parse(R"({"null": "NULL"})"), {batch});
  ASSERT_TRUE(outcome.result) << outcome.result.error();
  // The list is compared with one built from its own first element, so this checks that exactly
  // one path came back.
  EXPECT_EQ(*outcome.result, std::vector<std::string>{outcome.result->front()});
  EXPECT_EQ(outcome.bytes, "id,name\r\n1,\"a,b\"\r\nNULL,\r\n3,NULL\r\n");
}

TEST(DelimitedWrite, LongRowsLandAfterTheRowsBeforeThem) {
  // Lines of the output buffer's size or more bypass it, so what it holds
  // must reach the file first; an 8 KiB line once did so at the old size.
  constexpr size_t kBuffer = karvo_textout::OutputFile::kBufferBytes;
  // The sizes lie below, just under, exactly at and well over the buffer size, since the switch to
  // bypassing happens at that boundary.
  for (size_t line_bytes : {size_t{8192}, kBuffer - 1, kBuffer, 3 * kBuffer}) {
    SCOPED_TRACE(line_bytes);
    // One character less than `line_bytes`, because the line feed supplies the last byte. For 8192
    // that is 8191 times `x` plus the ending.
    const std::string long_value(line_bytes - 1, 'x');
    // The short `a` is still buffered when the long line arrives, and `b` shows that writing goes
    // on in order after it.
    auto batch = batch_of({{"v", strings({"a", long_value, "b"})}});
    auto outcome = write_csv(Json::parse(R"({"line_ending": "\n"})"), {batch});
    ASSERT_TRUE(outcome.result) << outcome.result.error();
    // Comparing inside EXPECT_TRUE keeps a failure message to the first 16 bytes; EXPECT_EQ would
    // print both texts, which can be several buffers long.
    EXPECT_TRUE(outcome.bytes == "v\na\n" + long_value + "\nb\n") << outcome.bytes.substr(0, 16);
  }
}

TEST(DelimitedWrite, QuoteAllLeavesNullsBare) {
  // With the default empty null text, the null becomes an empty line and the empty string becomes
  // a pair of quotes. Quoting both would make them look the same to a reader of the file.
  auto batch = batch_of({{"s", strings({std::nullopt, ""})}});
  auto outcome = write_csv(Json::parse(R"({"quoting": "all", "header": false, "line_ending": "\n"})"), {batch});
  ASSERT_TRUE(outcome.result);
  EXPECT_EQ(outcome.bytes, "\n\"\"\n");
}

TEST(DelimitedWrite, EmptyResultSet) {
  // The batch has a schema but no rows, so the header expected below can come only from the
  // schema.
  auto empty = karvo_arrow::empty_batch(batch_of({{"a", ints({})}, {"b", ints({})}}).schema);
  const struct {
    const char* options;
    std::string bytes;
  } cases[] = {
      {R"({})", "a,b\r\n"},
      {R"({"header": false})", ""},
      {R"({"header": false, "byte_order_mark": true})", "\xEF\xBB\xBF"},
      {R"({"byte_order_mark": true, "encoding": "windows-1252"})", "a,b\r\n"},
  };
  // The byte order mark doesn't depend on a header or rows: with both absent it is the whole file.
  // Under windows-1252 the same option adds nothing.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    auto outcome = write_csv(Json::parse(c.options), {empty});
    ASSERT_TRUE(outcome.result) << outcome.result.error();
    EXPECT_EQ(outcome.bytes, c.bytes);
  }
}

TEST(DelimitedWrite, QuotesTextColumnsInStringsMode) {
  karvo_arrow::ArrayBuilder date(DataType::date32());
  // Day 19753 after 1970-01-01 is 2024-01-31.
  date.append_int(19753);
  karvo_arrow::ArrayBuilder stamp(DataType::timestamp(karvo_arrow::TimeUnit::Millisecond));
  // In seconds this is 19753 days of 86400 plus 45296, and 45296 seconds are 12:34:56; the last
  // 250 milliseconds show as `.250`.
  stamp.append_int(1706704496250);
  karvo_arrow::ArrayBuilder decimal(DataType::decimal128(10, 2));
  // The unscaled integer 12345 at scale 2 reads as 123.45.
  decimal.append_decimal128(12345);
  karvo_arrow::ArrayBuilder flag(DataType::boolean());
  flag.append_bool(true);
  auto batch = batch_of({{"d", date.finish()},
                         {"t", stamp.finish()},
                         {"i", ints({-7})},
                         {"f", floats({2.5})},
                         {"m", decimal.finish()},
                         {"b", flag.finish()}});
  // In the data row only the date and the timestamp count as text and gain quotes. The header
  // names are quoted over every column, numeric ones included, because a name is text whatever its
  // column holds.
  auto outcome = write_csv(Json::parse(R"({"quoting": "strings"})"), {batch});
  ASSERT_TRUE(outcome.result) << outcome.result.error();
  EXPECT_EQ(outcome.bytes,
            "\"d\",\"t\",\"i\",\"f\",\"m\",\"b\"\r\n"
            "\"2024-01-31\",\"2024-01-31 12:34:56.250\",-7,2.5,123.45,true\r\n");
}

TEST(DelimitedWrite, QuotesNumbersThatHoldTheDelimiter) {
  // The minus sign is also the delimiter, so -7 and -0.5 must be quoted to be read back as one
  // field each, while 3 and 1.0 stay bare around a real delimiter.
  auto batch = batch_of({{"n", ints({-7, 3})}, {"f", floats({-0.5, 1})}});
  auto outcome = write_csv(Json::parse(R"({"delimiter": "-", "header": false, "line_ending": "\n"})"), {batch});
  ASSERT_TRUE(outcome.result) << outcome.result.error();
  EXPECT_EQ(outcome.bytes, "\"-7\"-\"-0.5\"\n3-1.0\n");
}

TEST(DelimitedWrite, RendersFloatsAndZonedTimestamps) {
  karvo_arrow::ArrayBuilder paris(DataType::timestamp(karvo_arrow::TimeUnit::Second, "Europe/Paris"));
  // The instant is repeated five times to match the five rows of the float columns. Paris is two
  // hours ahead of UTC in July, hence 12:00 with `+02:00`.
  paris.append_int(1719828000);  // 2024-07-01 10:00 UTC
  paris.append_int(1719828000);
  paris.append_int(1719828000);
  paris.append_int(1719828000);
  paris.append_int(1719828000);
  // The values sit on both sides of the switch to exponents: for doubles 1e15 is written out and
  // 1e16 is not, and 0.00001 is written out while 0.000001 becomes `1e-6`. The float32 column
  // already uses an exponent at 1e13. Whole numbers keep `.0`, and negative zero keeps its sign.
  auto batch = batch_of({{"f", floats({1e16, 1e15, 0.00001, 0.000001, -0.0})},
                         {"g", floats({1e13, 0.5, 3, 1e-7, 1.5e-7}, DataType::float32())},
                         {"z", paris.finish()}});
  auto outcome = write_csv(Json::parse(R"({"header": false, "line_ending": "\n"})"), {batch});
  ASSERT_TRUE(outcome.result) << outcome.result.error();
  EXPECT_EQ(outcome.bytes,
            "1e16,1e13,2024-07-01 12:00:00+02:00\n"
            "1000000000000000.0,0.5,2024-07-01 12:00:00+02:00\n"
            "0.00001,3.0,2024-07-01 12:00:00+02:00\n"
            "1e-6,1e-7,2024-07-01 12:00:00+02:00\n"
            "-0.0,1.5e-7,2024-07-01 12:00:00+02:00\n");
}

TEST(DelimitedWrite, TimestampColumnsKeepTheirOwnDays) {
  // Each column remembers its own last day: cells that alternate between
  // columns on different days, and a day that changes inside a column and
  // across batches, must all show their own date.
  constexpr int64_t kDay = 86'400;
  const auto stamps = [](DataType type, std::vector<int64_t> values) {
    karvo_arrow::ArrayBuilder builder(type);
    for (int64_t value : values) builder.append_int(value);
    return builder.finish();
  };
  const DataType plain = DataType::timestamp(karvo_arrow::TimeUnit::Second);
  const DataType zoned = DataType::timestamp(karvo_arrow::TimeUnit::Second, "UTC");
  // Column `a` starts on day 0 and `b` on day 10, so a day shared between them would be wrong at
  // each step. The third row then moves `a` on to day 1 and `b` back to day 0.
  auto first = batch_of({{"a", stamps(plain, {0, 0, kDay + 1})}, {"b", stamps(zoned, {10 * kDay, 10 * kDay, 0})}});
  // `a` resumes on day 1, where the first batch left it, and then moves to day 2, so a day carried
  // over must be both reusable and replaceable.
  auto second = batch_of({{"a", stamps(plain, {kDay + 2, 2 * kDay})}, {"b", stamps(zoned, {0, 0})}});
  auto outcome = write_csv(Json::parse(R"({"header": false, "line_ending": "\n"})"), {first, second});
  ASSERT_TRUE(outcome.result) << outcome.result.error();
  EXPECT_EQ(outcome.bytes,
            "1970-01-01 00:00:00,1970-01-11 00:00:00+00:00\n"
            "1970-01-01 00:00:00,1970-01-11 00:00:00+00:00\n"
            "1970-01-02 00:00:01,1970-01-01 00:00:00+00:00\n"
            "1970-01-02 00:00:02,1970-01-01 00:00:00+00:00\n"
            "1970-01-03 00:00:00,1970-01-01 00:00:00+00:00\n");
}

TEST(DelimitedWrite, UnknownZoneFailsTheWrite) {
  karvo_arrow::ArrayBuilder stamp(DataType::timestamp(karvo_arrow::TimeUnit::Second, "Mars/Olympus"));
  stamp.append_int(0);
  // The header is on by default and is written before the batch is looked at, so the missing file
  // below also shows that lines already written are dropped.
  auto outcome = write_csv(Json::object(), {batch_of({{"t", stamp.finish()}})});
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error(), "unknown time zone `Mars/Olympus`");
  EXPECT_FALSE(outcome.file_exists);
}

TEST(DelimitedWrite, RowNumbersRunAcrossBatches) {
  auto first = batch_of({{"v", strings({"a", "b"})}});
  // The bad value is the second row of the second batch. Two rows came before that batch, so the
  // error must say row 4; a count restarted per batch would say row 2.
  auto second = batch_of({{"v", strings({"c", "d\ne"})}});
  auto outcome = write_csv(Json::parse(R"({"quoting": "none"})"), {first, second});
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error(),
            "row 4, column `v`: the value contains the delimiter, quote or a line break, which `quoting: none` "
            "can't represent");
  // A failed write leaves nothing behind, not even the rows before the fault.
  EXPECT_FALSE(outcome.file_exists);
}

TEST(DelimitedWrite, EncodesLinesAndCountsTheHeader) {
  // The label `latin1` resolves to windows-1252, as the error text further down shows. There the
  // euro sign is the single byte 0x80 and the accented e is 0xE9.
  auto good = batch_of({{"price", strings({"\u20AC5", "caf\u00E9"})}});
  auto outcome = write_csv(Json::parse(R"({"encoding": "latin1", "line_ending": "\n"})"), {good});
  ASSERT_TRUE(outcome.result) << outcome.result.error();
  // The literal is split after `\x80` because a hex escape takes in every hex digit that follows,
  // and the 5 would become part of it.
  EXPECT_EQ(outcome.bytes, "price\n\x80" "5\ncaf\xE9\n");

  auto bad = batch_of({{"price", strings({"ok", "ok", "\u0416"})}});
  outcome = write_csv(Json::parse(R"({"encoding": "latin1"})"), {bad});
  ASSERT_FALSE(outcome.result);
  EXPECT_EQ(outcome.result.error(), "line 4 has characters that windows-1252 can't represent");
  EXPECT_FALSE(outcome.file_exists);
}

TEST(DelimitedWrite, RefusesOtherThanOneResultSet) {
  Delimited delimited;
  auto batch = batch_of({{"v", ints({1})}});
  // Both sides of the one accepted count are tried. The message must repeat the count and the
  // format name the request used, here `delimited`.
  for (size_t count : {0u, 2u}) {
    SCOPED_TRACE(count);
    auto outcome = run_write(delimited, "delimited", Json::object(), {batch}, count);
    ASSERT_FALSE(outcome.result);
    EXPECT_EQ(outcome.result.error(), fmt::format("`delimited` writes exactly one result set per file, got {}", count));
    EXPECT_FALSE(outcome.file_exists);
  }
}

TEST(DelimitedWrite, ReportsAnUncreatableFile) {
  Delimited delimited;
  // One announced result set gets past the count check, so the failure has to come from creating
  // the file.
  std::vector<karvo_protocol::msg::ResultSetMeta> metas(1);
  karvo_protocol::frame::StringWriter writer;
  // A real batch is encoded into the stream, because `write` takes the result set from it before
  // it tries to create the file.
  ASSERT_TRUE(karvo_protocol::frame::write_arrow(
      writer, *karvo_protocol::frame::encode_batch(batch_of({{"v", ints({1})}}))));
  karvo_protocol::frame::StringReader frames(writer.bytes());
  karvo_protocol::plugin::Input with_batch(frames);
  karvo_protocol::plugin::ResultSets sets(metas, with_batch);
  // The request is built by hand so that its path can lie in a folder that doesn't exist.
  karvo_protocol::plugin::WriteRequest request{"/nonexistent-folder/out.csv", "csv", Json::object(), metas,
                                               std::nullopt};
  auto result = delimited.write(request, sets);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), "can't create /nonexistent-folder/out.csv: No such file or directory");
}

}  // namespace
}  // namespace karvo_plugin_csv
