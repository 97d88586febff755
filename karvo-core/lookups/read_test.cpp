/*
 * Runs `read` on small lookups and compares whole tables and exact error texts. Most cases go
 * through a helper that writes the text to a temporary directory and reads it back, so reader
 * choice, name checks and conversion are exercised together. Tables of cases cover the accepted
 * and refused spellings of each type and the failures of each text format; a trace names the case
 * that broke. Lookups whose rows come from the configuration are built by hand, with a root that
 * needn't exist.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "karvo-base/temp_dir.h"
#include "karvo-core/lookups/lookups.h"

namespace karvo_core::lookups {
namespace {

using std::chrono::day;
using std::chrono::month;
using std::chrono::year;
using std::chrono::year_month_day;

/// Writes `text` as the lookup's one data file and reads it.
karvo::Result<Table> read_text(const std::string& file, const std::string& text,
                               std::map<std::string, ColType> columns = {}) {
  auto dir = karvo::TempDir::create();
  EXPECT_TRUE(dir);
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // `read` opens the file.
  std::ofstream(dir->path() / file, std::ios::binary) << text;
  Lookup lookup;
  lookup.name = "t";
  lookup.path = file;
  lookup.columns = std::move(columns);
  // `dir` is a local, so the directory object outlives the read; the returned table holds its own
  // values and doesn't need the file.
  return read(dir->path(), lookup);
}

// One input for several rules: the byte-order mark and the spaces around " id " vanish from the
// header, while the spaces in "  padded  " stay. The empty last field is Null. Inside quotes a
// comma and a line break are data, and a doubled quote stands for one.
TEST(ReadLookup, CsvKeepsFieldsAsWritten) {
  auto table = read_text("t.csv",
                         "\xEF\xBB\xBF id , name,note\r\n"
                         "1,  padded  ,\r\n"
                         "2,\"a, \"\"quoted\"\"\nline\",x\r\n");
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->columns, (std::vector<std::string>{"id", "name", "note"}));
  // Parentheses matter here: this is three Strings, the type of every column when none is
  // declared.
  EXPECT_EQ(table->types, (std::vector<ColType>(3, ColType::String)));
  ASSERT_EQ(table->rows.size(), 2u);
  EXPECT_EQ(table->rows[0],
            (std::vector<Cell>{std::string("1"), std::string("  padded  "), Null{}}));
  EXPECT_EQ(table->rows[1], (std::vector<Cell>{std::string("2"), std::string("a, \"quoted\"\nline"),
                                               std::string("x")}));
}

// Having no rows is a success, not an error. The header-only file still reports its columns; the
// other inputs have none to report.
TEST(ReadLookup, EmptyAndHeaderOnlyFiles) {
  const struct {
    const char* name;
    const char* file;
    const char* text;
    std::vector<std::string> columns;
  } cases[] = {
      {"empty csv", "t.csv", "", {}},
      {"csv with only a byte-order mark", "t.csv", "\xEF\xBB\xBF", {}},
      {"header only", "t.csv", "a,b\n", {"a", "b"}},
      {"empty json list", "t.json", "[]", {}},
      {"blank jsonl", "t.jsonl", "\n  \n", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto table = read_text(c.file, c.text);
    ASSERT_TRUE(table) << table.error();
    EXPECT_EQ(table->columns, c.columns);
    EXPECT_TRUE(table->rows.empty());
  }
}

// Columns follow first appearance over all objects: b and a from the first, c from the second. A
// missing key, null and "" all end as Null. With no types declared, numbers and booleans arrive as
// text, so 3.0 keeps its ".0" and 1e20 its exponent.
TEST(ReadLookup, JsonRowsUnionTheirKeys) {
  auto table = read_text(
      "t.json", R"([{"b": 1, "a": true}, {"c": 2.5, "a": "", "b": null}, {"b": 3.0, "c": 1e20}])");
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->columns, (std::vector<std::string>{"b", "a", "c"}));
  const std::vector<std::vector<Cell>> expected = {
      {std::string("1"), std::string("true"), Null{}},
      {Null{}, Null{}, std::string("2.5")},
      {std::string("3.0"), Null{}, std::string("1e20")},
  };
  EXPECT_EQ(table->rows, expected);
}

TEST(ReadLookup, JsonLinesSkipBlankLines) {
  // The first record converts, with its line ending in \r\n, so the failure can only come from the
  // record after the blank line.
  auto table = read_text("t.jsonl", "{\"n\": 1}\r\n\n{\"n\": \"x\"}\n", {{"n", ColType::Integer}});
  ASSERT_FALSE(table);
  // Labels count records, not lines: the blank line doesn't make this entry 3.
  EXPECT_EQ(table.error(), "entry 2, column `n`: `x` isn't an integer");
}

// The edges that must still convert: outer spaces, a leading plus, the lowest int64, a number too
// small for a double (it becomes 0), any letter case for booleans, a leap day, and a date without
// leading zeros. Spaces alone are a real value in a String column, not Null.
TEST(ReadLookup, ConvertsByDeclaredType) {
  const year_month_day leap{year(2024), month(2), day(29)};
  const struct {
    const char* value;
    ColType type;
    Cell expected;
  } cases[] = {
      {" 42 ", ColType::Integer, std::int64_t{42}},
      {"+7", ColType::Integer, std::int64_t{7}},
      {"-5", ColType::Integer, std::int64_t{-5}},
      {"-9223372036854775808", ColType::Integer, std::numeric_limits<std::int64_t>::min()},
      {"2.5", ColType::Number, 2.5},
      {"-1e3", ColType::Number, -1000.0},
      {"+.5", ColType::Number, 0.5},
      {"1e-400", ColType::Number, 0.0},
      {"TRUE", ColType::Boolean, true},
      {"Yes", ColType::Boolean, true},
      {" y", ColType::Boolean, true},
      {"n", ColType::Boolean, false},
      {"0", ColType::Boolean, false},
      {"2024-02-29", ColType::Date, leap},
      {"2024-2-9", ColType::Date, year_month_day{year(2024), month(2), day(9)}},
      {"   ", ColType::String, std::string("   ")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // One column `v` and one row, so the converted value is rows[0][0].
    auto table = read_text("t.csv", std::string("v\n\"") + c.value + "\"\n", {{"v", c.type}});
    ASSERT_TRUE(table) << table.error();
    ASSERT_EQ(table->rows.size(), 1u);
    EXPECT_EQ(table->rows[0][0], c.expected);
  }
}

// Near misses for each type. 9223372036854775808 is one above the largest int64, 2023 has no 29
// February, and "+-5" and "+-1" would slip through if only the plus were dropped. " inf " is
// expected back without its spaces, because conversion works on trimmed text.
TEST(ReadLookup, ReportsTheFirstBadValue) {
  const struct {
    const char* value;
    ColType type;
    const char* problem;
  } cases[] = {
      {"abc", ColType::Integer, "`abc` isn't an integer"},
      {"2.5", ColType::Integer, "`2.5` isn't an integer"},
      {"+-5", ColType::Integer, "`+-5` isn't an integer"},
      {"9223372036854775808", ColType::Integer, "`9223372036854775808` isn't an integer"},
      {"1,5", ColType::Number, "`1,5` isn't a number"},
      {"0x10", ColType::Number, "`0x10` isn't a number"},
      {"+-1", ColType::Number, "`+-1` isn't a number"},
      {" inf ", ColType::Number, "`inf` isn't a finite number"},
      {"NaN", ColType::Number, "`NaN` isn't a finite number"},
      {"1e400", ColType::Number, "`1e400` isn't a finite number"},
      {"on", ColType::Boolean, "`on` isn't a boolean (true/false)"},
      {"2023-02-29", ColType::Date, "`2023-02-29` isn't a date (YYYY-MM-DD)"},
      {"29.02.2024", ColType::Date, "`29.02.2024` isn't a date (YYYY-MM-DD)"},
      {"2024-02-29T00:00", ColType::Date, "`2024-02-29T00:00` isn't a date (YYYY-MM-DD)"},
      {"2024-13-01", ColType::Date, "`2024-13-01` isn't a date (YYYY-MM-DD)"},
  };
  // The value is written in quotes so that "1,5" stays one field; bare, it would give the record
  // three fields and fail in the CSV reader instead.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // Line 2 is sound (its empty field is Null), so the failure names line 3.
    auto table =
        read_text("t.csv", std::string("id,v\n1,\n2,\"") + c.value + "\"\n", {{"v", c.type}});
    ASSERT_FALSE(table);
    EXPECT_EQ(table.error(), std::string("line 3, column `v`: ") + c.problem);
  }
}

TEST(ReadLookup, FailsWithTheFormatsMessages) {
  const struct {
    const char* name;
    const char* file;
    std::string text;
    std::map<std::string, ColType> columns;
    const char* error;
  } cases[] = {
      {"csv record too long",
       "t.csv",
       "a,b\n1,2,3\n",
       {},
       "CSV error: record 2 (line 2, byte 4): found record with 3 fields, but the previous record "
       "has 2 fields"},
      {"csv record after blank lines",
       "t.csv",
       "a,b\n1,2\n\n\n3\n",
       {},
       "CSV error: record 3 (line 3, byte 10): found record with 1 fields, but the previous record "
       "has 2 fields"},
      {"csv quote never closed",
       "t.csv",
       "a\n\"open\n",
       {},
       "CSV error: record 2 (line 2, byte 2): quoted field is never closed"},
      {"json object", "t.json", R"({"a": 1})", {}, "a .json lookup must be an array of objects"},
      {"json list of numbers", "t.json", "[1]", {}, "entry 1: each row must be an object"},
      {"json nested value",
       "t.json",
       R"([{"a": 1}, {"a": [1]}])",
       {},
       "entry 2, column `a`: values must be plain, not lists or maps"},
      {"json syntax",
       "t.json",
       "[{\"a\": }]",
       {},
       "invalid JSON: parse error at line 1, column 8: syntax error while parsing value - "
       "unexpected '}'; expected "
       "'[', '{', or a literal"},
      {"jsonl syntax counts blank lines",
       "t.jsonl",
       "{\"a\":1}\n\n{\"a\":2}\n{bad\n",
       {},
       "line 4: invalid JSON: parse error at line 1, column 2: syntax error while parsing object "
       "key - invalid "
       "literal; last read: '{b'; expected string literal"},
      {"column name with a space",
       "t.csv",
       "id,full name\n",
       {},
       "column `full name`: names must be letters, digits and `_`, not starting with a digit, so "
       "SQL can use them "
       "unquoted"},
      {"declared column missing",
       "t.csv",
       "id,name\n",
       {{"qty", ColType::Integer}},
       "the config types column `qty`, which isn't in the data (id, name)"},
      {"not UTF-8", "t.csv", "a\n\xFF\n", {}, "`{dir}/t.csv` is not valid UTF-8 (byte 2)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set up here rather than through read_text, because the expected text may need the
    // directory's path.
    auto dir = karvo::TempDir::create();
    ASSERT_TRUE(dir);
    std::ofstream(dir->path() / c.file, std::ios::binary) << c.text;
    // Filled by position, so the order must match the fields of Lookup: name, path, sheet, rows,
    // columns, load.
    Lookup lookup{"t", c.file, {}, {}, c.columns, LoadMode::Auto};
    auto table = read(dir->path(), lookup);
    ASSERT_FALSE(table);
    std::string expected = c.error;
    // The directory differs from run to run, so "{dir}", five characters, is swapped for its path
    // where a message names the file.
    if (auto at = expected.find("{dir}"); at != std::string::npos)
      expected.replace(at, 5, dir->path().string());
    EXPECT_EQ(table.error(), expected);
  }
}

TEST(ReadLookup, YamlRowsAndMissingFiles) {
  // Rows held in the lookup go through the same typing as file data: the JSON number 2 becomes the
  // text "2" and then 2.0 in a Number column. Reading succeeds under a root that doesn't exist,
  // which shows that no file is touched.
  Lookup yaml{"y",
              "lookups/y.yml",
              {},
              nlohmann::ordered_json::parse(R"([{"d": "2024-03-01", "n": 2}])"),
              {{"d", ColType::Date}, {"n", ColType::Number}},
              LoadMode::Auto};
  auto table = read("/nonexistent", yaml);
  ASSERT_TRUE(table) << table.error();
  EXPECT_EQ(table->types, (std::vector<ColType>{ColType::Date, ColType::Number}));
  EXPECT_EQ(table->rows[0], (std::vector<Cell>{year_month_day{year(2024), month(3), day(1)}, 2.0}));

  // A map in place of the list and no rows at all give the same message.
  yaml.rows = nlohmann::ordered_json::object();
  EXPECT_EQ(read("/nonexistent", yaml).error(), "a .yml lookup's rows must be a list of maps");
  yaml.rows.reset();
  EXPECT_EQ(read("/nonexistent", yaml).error(), "a .yml lookup's rows must be a list of maps");

  // The upper-case extension has to be recognised as csv: otherwise the lookup would be taken for
  // a .yml one and fail with the message about rows, not about the file.
  const Lookup missing{"m", "lookups/m.CSV", {}, {}, {}, LoadMode::Auto};
  EXPECT_EQ(read("/nonexistent", missing).error(), "`/nonexistent/lookups/m.CSV` does not exist");
}

}  // namespace
}  // namespace karvo_core::lookups
