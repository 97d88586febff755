/*
 * Checks the xlsx plugin end to end: each test builds batches, writes them through a plugin
 * process and compares the workbook read back with literal JSON. In that JSON a cell has its value
 * or formula `v`, type `t` and number format `f`, plus `bold`, `top` and `cached` where they
 * apply. Comparing whole cell maps also catches cells that shouldn't exist, since nulls in data
 * rows leave no cell. Most tests let write() start and close its own process; the one about
 * leftover warnings shares a single process between three writes.
 */
#include <fmt/format.h>

#include <cmath>
#include <limits>

#include "tests/formats/xlsx_fixture.h"
#include "tests/support/paths.h"

namespace karvo::test {
namespace {

using karvo_arrow::DataType;
using karvo_arrow::TimeUnit;

// Each column mixes ordinary values with ones at or past a limit of the format. The nulls, such as
// the third `int` and the second `zoned`, must leave no cell, so A4 and H3 are absent from the
// expected map.
TEST_F(XlsxTest, EveryCellKindReadsBack) {
  // Microseconds in a day, the unit of the `clock` column; half of it reads back as 12:00:00.
  constexpr int64_t kDay = 86'400'000'000;
  karvo_arrow::ArrayBuilder decimals(DataType::decimal128(20, 2));
  // With scale 2 the unscaled 1250 is 12.5, written as a number. The next value is
  // 123456789012345.67, whose 17 digits exceed Excel's 15, so it must come back as text.
  decimals.append_decimal128(1250);
  decimals.append_decimal128(static_cast<karvo_arrow::Int128>(12345678901234567));
  decimals.append_null();
  // The date limits are hit from both sides. Day -25508 is 1900-03-01 and stays a date, while
  // -25509 is 1900-02-28 and becomes text. Stamp 253402214400000000 is 9999-12-31, and the one a
  // day later becomes the text +10000-01-01T00:00:00. The `zoned` instant 1704067200000 ms reads
  // back as 2024-01-01T00:00:00, so the +05:00 offset isn't added to the cell.
  const auto rows = batch({
      {"int", ints({-42, 9007199254740993, std::nullopt})},
      {"small", ints({7, -8, 9}, DataType::int8())},
      {"float", floats({0.5, std::nan(""), -std::numeric_limits<double>::infinity()})},
      {"flag", bools({true, false, std::nullopt})},
      {"text", texts({"=1+1", "_x0041_ and \x01\t", "caf\u00E9"})},
      {"day", ints({-25508, 19723, -25509}, DataType::date32())},
      {"stamp", ints({1704067200LL * 1000000 + 500000, 253402214400000000, 253402300800000000},
                     DataType::timestamp(TimeUnit::Microsecond))},
      {"zoned", ints({1704067200LL * 1000, std::nullopt, 0}, DataType::timestamp(TimeUnit::Millisecond, "+05:00"))},
      {"clock", ints({kDay / 2, 0, std::nullopt}, DataType::time64(TimeUnit::Microsecond))},
      {"amount", decimals.finish()},
  });
  const Outcome outcome = write("{}", {{meta("Cells"), {rows}}});
  ASSERT_FALSE(outcome.error) << *outcome.error;
  // The plugin reports the full path it wrote, not the bare file name.
  EXPECT_EQ(outcome.files, std::vector<std::string>{path()});
  // Warnings come one per column with a count, ordered here by column name rather than by
  // position: `amount` is the last column but is listed first. Both NaN and negative infinity
  // count for `float`.
  EXPECT_EQ(outcome.warnings,
            (std::vector<std::string>{
                "column `amount`: 1 value(s) have more than Excel's 15 significant digits and were written as text, "
                "keeping every digit",
                "column `day`: 1 date(s) before 1900-03-01 or after 9999-12-31, which Excel can't show as dates, were "
                "written as ISO text",
                "column `float`: 2 value(s) are beyond what Excel can store as a number and were written as text",
                "column `int`: 1 value(s) have more than Excel's 15 significant digits and were written as text, "
                "keeping every digit",
                "column `stamp`: 1 date(s) before 1900-03-01 or after 9999-12-31, which Excel can't show as dates, "
                "were written as ISO text",
            }));
  // Headers bold; dates, times and timestamps through the default formats;
  // text that looks like a formula or an escape stays text.
  EXPECT_EQ(cells(), Json::parse(R"({
      "A1": {"v": "int", "t": "s", "f": "General", "bold": true},
      "B1": {"v": "small", "t": "s", "f": "General", "bold": true},
      "C1": {"v": "float", "t": "s", "f": "General", "bold": true},
      "D1": {"v": "flag", "t": "s", "f": "General", "bold": true},
      "E1": {"v": "text", "t": "s", "f": "General", "bold": true},
      "F1": {"v": "day", "t": "s", "f": "General", "bold": true},
      "G1": {"v": "stamp", "t": "s", "f": "General", "bold": true},
      "H1": {"v": "zoned", "t": "s", "f": "General", "bold": true},
      "I1": {"v": "clock", "t": "s", "f": "General", "bold": true},
      "J1": {"v": "amount", "t": "s", "f": "General", "bold": true},
      "A2": {"v": -42, "t": "n", "f": "General"},
      "B2": {"v": 7, "t": "n", "f": "General"},
      "C2": {"v": 0.5, "t": "n", "f": "General"},
      "D2": {"v": true, "t": "b", "f": "General"},
      "E2": {"v": "=1+1", "t": "s", "f": "General"},
      "F2": {"v": "1900-03-01T00:00:00", "t": "d", "f": "yyyy-mm-dd"},
      "G2": {"v": "2024-01-01T00:00:00.500000", "t": "d", "f": "yyyy-mm-dd hh:mm:ss"},
      "H2": {"v": "2024-01-01T00:00:00", "t": "d", "f": "yyyy-mm-dd hh:mm:ss"},
      "I2": {"v": "12:00:00", "t": "d", "f": "hh:mm:ss"},
      "J2": {"v": 12.5, "t": "n", "f": "General"},
      "A3": {"v": "9007199254740993", "t": "s", "f": "General"},
      "B3": {"v": -8, "t": "n", "f": "General"},
      "C3": {"v": "NaN", "t": "s", "f": "General"},
      "D3": {"v": false, "t": "b", "f": "General"},
      "E3": {"v": "_x0041_ and \u0001\t", "t": "s", "f": "General"},
      "F3": {"v": "2024-01-01T00:00:00", "t": "d", "f": "yyyy-mm-dd"},
      "G3": {"v": "9999-12-31T00:00:00", "t": "d", "f": "yyyy-mm-dd hh:mm:ss"},
      "I3": {"v": "00:00:00", "t": "d", "f": "hh:mm:ss"},
      "J3": {"v": "123456789012345.67", "t": "s", "f": "General"},
      "B4": {"v": 9, "t": "n", "f": "General"},
      "C4": {"v": "-inf", "t": "s", "f": "General"},
      "E4": {"v": "caf\u00e9", "t": "s", "f": "General"},
      "F4": {"v": "1900-02-28", "t": "s", "f": "General"},
      "G4": {"v": "+10000-01-01T00:00:00", "t": "s", "f": "General"},
      "H4": {"v": "1970-01-01T00:00:00", "t": "d", "f": "yyyy-mm-dd hh:mm:ss"}
  })"));
}

// Column options come from two places, the request and the result set, and must be merged per
// column: `big` takes its format from the request and its total from the set, and `line` its
// formula and total likewise. The anchor B2 puts the header in row 2, data in rows 3 to 5 and
// totals in row 6.
TEST_F(XlsxTest, FormatsFormulasAndTotals) {
  // The zeros in `line` are what its formula cells cache, so E3 holds =C3*D3 with a cached 0
  // although the product is 3.
  const auto rows = batch({
      {"item", texts({"a", "b", std::nullopt})},
      {"price", floats({1.5, 2.25, std::nullopt})},
      {"qty", ints({2, 4, 1})},
      {"line", floats({0, 0, 0})},
      {"day", ints({19723, 19724, std::nullopt}, DataType::date32())},
      {"big", ints({1234567890123456789, 2, 3})},
  });
  // `{price}` and `{qty}` stand for the cells of the same row, giving =C4*D4 in row 4. The label
  // "Sum" shows up nowhere in the result, because the first column has a total of its own in that
  // place.
  const std::string options = R"({
    "totals_label": "Sum",
    "date_format": "dd.mm.yyyy",
    "columns": {"price": {"format": "#,##0.00", "total": "average"}, "line": {"formula": "={price}*{qty}"},
                "big": {"format": "0"}}
  })";
  // `{line:*}` becomes the column's data range, E3:E5. A total written as a formula has no cached
  // value, unlike the named ones: the minimum of `day` caches 45292, the Excel serial of
  // 2024-01-01 (19723 days since 1970 plus 25569).
  const auto set = meta("Sales", "B2", std::nullopt,
                        R"({"qty": {"total": "sum"}, "line": {"total": "=SUM({line:*})/2"}, "day": {"total": "min"},
                            "item": {"total": "count"}, "big": {"total": "max"}})");
  const Outcome outcome = write(options, {{set, {rows}}});
  ASSERT_FALSE(outcome.error) << *outcome.error;
  // The long number in `big` was written as text, so G3 keeps the General format while G4 and G5
  // get "0".
  EXPECT_EQ(outcome.warnings,
            std::vector<std::string>{
                "column `big`: 1 value(s) have more than Excel's 15 significant digits and were written as text, "
                "keeping every digit; the column's format wasn't applied to them"});
  // Cached totals cover only what Excel would count. The maximum of `big` is 3, as its longest
  // value is text, and the average of `price` is 3.75 / 2 = 1.875, as the null is left out. The
  // formula in E5 is written even though C5 has no cell.
  EXPECT_EQ(cells(), Json::parse(R"json(
      {
        "B2": {"v": "item", "t": "s", "f": "General", "bold": true},
        "C2": {"v": "price", "t": "s", "f": "General", "bold": true},
        "D2": {"v": "qty", "t": "s", "f": "General", "bold": true},
        "E2": {"v": "line", "t": "s", "f": "General", "bold": true},
        "F2": {"v": "day", "t": "s", "f": "General", "bold": true},
        "G2": {"v": "big", "t": "s", "f": "General", "bold": true},
        "B3": {"v": "a", "t": "s", "f": "General"},
        "C3": {"v": 1.5, "t": "n", "f": "#,##0.00"},
        "D3": {"v": 2, "t": "n", "f": "General"},
        "E3": {"v": "=C3*D3", "t": "f", "f": "General", "cached": "0"},
        "F3": {"v": "2024-01-01T00:00:00", "t": "d", "f": "dd.mm.yyyy"},
        "G3": {"v": "1234567890123456789", "t": "s", "f": "General"},
        "B4": {"v": "b", "t": "s", "f": "General"},
        "C4": {"v": 2.25, "t": "n", "f": "#,##0.00"},
        "D4": {"v": 4, "t": "n", "f": "General"},
        "E4": {"v": "=C4*D4", "t": "f", "f": "General", "cached": "0"},
        "F4": {"v": "2024-01-02T00:00:00", "t": "d", "f": "dd.mm.yyyy"},
        "G4": {"v": 2, "t": "n", "f": "0"},
        "D5": {"v": 1, "t": "n", "f": "General"},
        "E5": {"v": "=C5*D5", "t": "f", "f": "General", "cached": "0"},
        "G5": {"v": 3, "t": "n", "f": "0"},
        "B6": {"v": "=COUNTA(B3:B5)", "t": "f", "f": "General", "bold": true, "top": "thin", "cached": "2"},
        "C6": {"v": "=AVERAGE(C3:C5)", "t": "f", "f": "#,##0.00", "bold": true, "top": "thin", "cached": "1.875"},
        "D6": {"v": "=SUM(D3:D5)", "t": "f", "f": "General", "bold": true, "top": "thin", "cached": "7"},
        "E6": {"v": "=SUM(E3:E5)/2", "t": "f", "f": "General", "bold": true, "top": "thin", "cached": null},
        "F6": {"v": "=MIN(F3:F5)", "t": "f", "f": "dd.mm.yyyy", "bold": true, "top": "thin", "cached": "45292"},
        "G6": {"v": "=MAX(G3:G5)", "t": "f", "f": "0", "bold": true, "top": "thin", "cached": "3"}
      })json"));
}

// Five rows at two per sheet give sheets of 2, 2 and 1 rows. Each sheet repeats the header and
// totals only its own rows, so the cached sums are 3, 7 and 5 rather than a running 15.
TEST_F(XlsxTest, ContinuesOnNumberedSheetsWithTheirOwnTotals) {
  // The rows are later sent as batches of 1 and 4, so the second batch starts in the middle of the
  // first sheet and runs across both sheet breaks.
  const auto rows = batch({{"n", ints({1, 2, 3, 4, 5})}, {"label", texts({"a", "b", "c", "d", "e"})}});
  const Outcome outcome =
      write(R"({"max_rows_per_sheet": 2})", {{meta("Numbers", std::nullopt, std::nullopt, R"({"n": {"total": "sum"}})"),
                                              {rows.slice(0, 1), rows.slice(1, 4)}}});
  ASSERT_FALSE(outcome.error) << *outcome.error;
  // The totals row is styled across its full width: B4 exists with a null value, bold and with a
  // top border. No label is put there, because the first column already holds the sum.
  EXPECT_EQ(read(), Json::parse(R"json(
      [
        {
          "name": "Numbers",
          "cells": {
            "A1": {"v": "n", "t": "s", "f": "General", "bold": true},
            "B1": {"v": "label", "t": "s", "f": "General", "bold": true},
            "A2": {"v": 1, "t": "n", "f": "General"},
            "B2": {"v": "a", "t": "s", "f": "General"},
            "A3": {"v": 2, "t": "n", "f": "General"},
            "B3": {"v": "b", "t": "s", "f": "General"},
            "A4": {"v": "=SUM(A2:A3)", "t": "f", "f": "General", "bold": true, "top": "thin", "cached": "3"},
            "B4": {"v": null, "t": "n", "f": "General", "bold": true, "top": "thin"}
          }
        },
        {
          "name": "Numbers (2)",
          "cells": {
            "A1": {"v": "n", "t": "s", "f": "General", "bold": true},
            "B1": {"v": "label", "t": "s", "f": "General", "bold": true},
            "A2": {"v": 3, "t": "n", "f": "General"},
            "B2": {"v": "c", "t": "s", "f": "General"},
            "A3": {"v": 4, "t": "n", "f": "General"},
            "B3": {"v": "d", "t": "s", "f": "General"},
            "A4": {"v": "=SUM(A2:A3)", "t": "f", "f": "General", "bold": true, "top": "thin", "cached": "7"},
            "B4": {"v": null, "t": "n", "f": "General", "bold": true, "top": "thin"}
          }
        },
        {
          "name": "Numbers (3)",
          "cells": {
            "A1": {"v": "n", "t": "s", "f": "General", "bold": true},
            "B1": {"v": "label", "t": "s", "f": "General", "bold": true},
            "A2": {"v": 5, "t": "n", "f": "General"},
            "B2": {"v": "e", "t": "s", "f": "General"},
            "A3": {"v": "=SUM(A2:A2)", "t": "f", "f": "General", "bold": true, "top": "thin", "cached": "5"},
            "B3": {"v": null, "t": "n", "f": "General", "bold": true, "top": "thin"}
          }
        }
      ])json"));
}

// Covers the small shapes a set can take, with and without header, anchor, rows and columns.
// Sheets must appear in request order whatever their content.
TEST_F(XlsxTest, SeveralResultSetsAtTheirAnchorsInRequestOrder) {
  const auto people = batch({{"name", texts({"Ann", "Bo"})}, {"age", ints({31, 42})}});
  // A column without rows still gives a header cell in "Empty", but nothing in "Quiet", where the
  // header is off.
  const auto empty = batch({{"x", ints({})}});
  // A batch without columns is built directly, since the batch() helper derives its content from
  // columns. Its sheet must still be created, with no cells.
  karvo_arrow::RecordBatch no_columns;
  no_columns.num_rows = 0;
  // The option for `age` reaches both sets that have this column. Sets without it are no error, as
  // long as some sheet has the column. With the header off, "Summary" starts its data right at C5
  // and puts the total in row 7.
  const Outcome outcome = write(R"({"columns": {"age": {"total": "max"}}})",
                                {{meta("Summary", "C5", false), {people}},
                                 {meta("Detail"), {people}},
                                 {meta("Empty"), {empty}},
                                 {meta("Quiet", "B2", false), {empty}},
                                 {meta("Nothing"), {no_columns}}});
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_TRUE(outcome.warnings.empty());
  EXPECT_EQ(read(), Json::parse(R"json(
      [
        {
          "name": "Summary",
          "cells": {
            "C5": {"v": "Ann", "t": "s", "f": "General"},
            "D5": {"v": 31, "t": "n", "f": "General"},
            "C6": {"v": "Bo", "t": "s", "f": "General"},
            "D6": {"v": 42, "t": "n", "f": "General"},
            "C7": {"v": "Total", "t": "s", "f": "General", "bold": true, "top": "thin"},
            "D7": {"v": "=MAX(D5:D6)", "t": "f", "f": "General", "bold": true, "top": "thin", "cached": "42"}
          }
        },
        {
          "name": "Detail",
          "cells": {
            "A1": {"v": "name", "t": "s", "f": "General", "bold": true},
            "B1": {"v": "age", "t": "s", "f": "General", "bold": true},
            "A2": {"v": "Ann", "t": "s", "f": "General"},
            "B2": {"v": 31, "t": "n", "f": "General"},
            "A3": {"v": "Bo", "t": "s", "f": "General"},
            "B3": {"v": 42, "t": "n", "f": "General"},
            "A4": {"v": "Total", "t": "s", "f": "General", "bold": true, "top": "thin"},
            "B4": {"v": "=MAX(B2:B3)", "t": "f", "f": "General", "bold": true, "top": "thin", "cached": "42"}
          }
        },
        {
          "name": "Empty",
          "cells": {
            "A1": {"v": "x", "t": "s", "f": "General", "bold": true}
          }
        },
        {
          "name": "Quiet",
          "cells": {}
        },
        {
          "name": "Nothing",
          "cells": {}
        }
      ])json"));
}

// Sends 3000 rows in uneven batches and follows each value to its cell, so a row lost, repeated or
// shifted at a batch or sheet break shows up.
TEST_F(XlsxTest, EveryValueLandsAcrossBatchesAndSheets) {
  std::vector<karvo_arrow::RecordBatch> batches;
  int64_t next = 1;
  // The sizes add up to 3000. The first two end exactly at the 1000-row sheet limit, the batch of
  // 1000 covers values 1502 to 2501 and so crosses from the second sheet to the third, and the
  // last row comes alone.
  for (int64_t size : {1, 999, 1, 500, 1000, 498, 1}) {
    std::vector<std::optional<int64_t>> values;
    // The counter runs on across batches, so each value equals its overall row number.
    for (int64_t i = 0; i < size; ++i) values.push_back(next++);
    batches.push_back(batch({{"n", ints(values)}, {"twice", ints(values)}}));
  }
  // `twice` carries the same data as `n` but is shown through a formula. Its cached value is
  // therefore n and not 2n, which tells a cache taken from the column's data from a computed one.
  const Outcome outcome =
      write(R"({"max_rows_per_sheet": 1000, "header": false})",
            {{meta("Rows", std::nullopt, std::nullopt, R"({"twice": {"formula": "={n}*2"}})"), batches}});
  ASSERT_FALSE(outcome.error) << *outcome.error;
  const Json book = read();
  // Stops here on a wrong sheet count, because the checks below index into the sheets.
  ASSERT_EQ(book.size(), 3u);
  int64_t expected = 1;
  for (size_t sheet = 0; sheet < book.size(); ++sheet) {
    // Only continuation sheets are numbered, starting at 2: "Rows", "Rows (2)", "Rows (3)".
    EXPECT_EQ(book[sheet]["name"], sheet == 0 ? std::string("Rows") : fmt::format("Rows ({})", sheet + 1));
    const Json& cells = book[sheet]["cells"];
    // 1000 rows of two columns; a header or totals row would raise the count.
    EXPECT_EQ(cells.size(), 2000u);
    // `row` restarts on each sheet while `expected` goes on, so A1 of the second sheet must hold
    // 1001.
    for (int row = 1; row <= 1000 && expected <= 3000; ++row, ++expected) {
      // ASSERT rather than EXPECT, so that one shifted row doesn't report thousands of failures.
      ASSERT_EQ(cells[fmt::format("A{}", row)]["v"], expected) << "sheet " << sheet << " row " << row;
      ASSERT_EQ(cells[fmt::format("B{}", row)]["v"], fmt::format("=A{}*2", row));
      ASSERT_EQ(cells[fmt::format("B{}", row)]["cached"], std::to_string(expected));
    }
  }
  // One past the last value, which proves that the loops checked all 3000.
  EXPECT_EQ(expected, 3001);
  // The program deflates its sheets at the fastest level (general-purpose
  // flag bits 1 and 2 both set), the other parts at the default.
  const auto levels = run_command(fmt::format(
      "/usr/bin/python3 -c 'import sys, zipfile\n"
      "for e in zipfile.ZipFile(sys.argv[1]).infolist(): print(e.filename, e.flag_bits & 6)' '{}'",
      path()));
  ASSERT_EQ(levels.status, 0) << levels.out;
  // The mask 6 is bits 1 and 2 together (2 + 4), so 6 means both are set and 0 neither. The
  // newline in the searched text pins the end of the number.
  EXPECT_NE(levels.out.find("xl/worksheets/sheet1.xml 6\n"), std::string::npos) << levels.out;
  EXPECT_NE(levels.out.find("xl/worksheets/sheet3.xml 6\n"), std::string::npos) << levels.out;
  EXPECT_NE(levels.out.find("xl/workbook.xml 0\n"), std::string::npos) << levels.out;
}

// Cached totals are plain decimal text even where a double would normally print with an exponent.
// The cases are a very large sum, a sum that loses its fraction, a total over no values and a tiny
// fraction of a day.
TEST_F(XlsxTest, CachedTotalsKeepEveryDigitWithoutExponent) {
  // Each `half` value is 2^62, so their sum is 2^63, exactly 9223372036854775808. In `huge` the
  // 0.25 is too small to change 1e21 in a double. The larger `when` value is 0.045 s, and divided
  // by 86400 it gives the cached 0.0000005208333333333334.
  const auto rows = batch({
      {"label", texts({"x", std::nullopt, "z"})},
      {"half", floats({4611686018427387904.0, 4611686018427387904.0, std::nullopt})},
      {"huge", floats({1e21, std::nullopt, 0.25})},
      {"none", floats({std::nullopt, std::nullopt, std::nullopt})},
      {"when", ints({45000, std::nullopt, 1}, DataType::time64(TimeUnit::Microsecond))},
  });
  // The first column has no total, so the label "All" goes into B5. An average over nulls alone
  // must cache #DIV/0!, the error Excel itself gives for AVERAGE without numbers.
  const Outcome outcome = write(R"({"totals_label": "All"})",
                                {{meta("Totals", "B1", std::nullopt,
                                       R"({"half": {"total": "sum"}, "huge": {"total": "sum"},
                                           "none": {"total": "average"}, "when": {"total": "max"}})"),
                                  {rows}}});
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_EQ(cells(), Json::parse(R"json(
      {
        "B1": {"v": "label", "t": "s", "f": "General", "bold": true},
        "C1": {"v": "half", "t": "s", "f": "General", "bold": true},
        "D1": {"v": "huge", "t": "s", "f": "General", "bold": true},
        "E1": {"v": "none", "t": "s", "f": "General", "bold": true},
        "F1": {"v": "when", "t": "s", "f": "General", "bold": true},
        "B2": {"v": "x", "t": "s", "f": "General"},
        "C2": {"v": 4.611686018427388e+18, "t": "n", "f": "General"},
        "D2": {"v": 1e+21, "t": "n", "f": "General"},
        "F2": {"v": "00:00:00.045000", "t": "d", "f": "hh:mm:ss"},
        "C3": {"v": 4.611686018427388e+18, "t": "n", "f": "General"},
        "B4": {"v": "z", "t": "s", "f": "General"},
        "D4": {"v": 0.25, "t": "n", "f": "General"},
        "F4": {"v": "00:00:00", "t": "d", "f": "hh:mm:ss"},
        "B5": {"v": "All", "t": "s", "f": "General", "bold": true, "top": "thin"},
        "C5": {"v": "=SUM(C2:C4)", "t": "f", "f": "General", "bold": true, "top": "thin", "cached": "9223372036854775808"},
        "D5": {"v": "=SUM(D2:D4)", "t": "f", "f": "General", "bold": true, "top": "thin", "cached": "1000000000000000000000"},
        "E5": {"v": "=AVERAGE(E2:E4)", "t": "f", "f": "General", "bold": true, "top": "thin", "cached": "#DIV/0!"},
        "F5": {"v": "=MAX(F2:F4)", "t": "f", "f": "hh:mm:ss", "bold": true, "top": "thin", "cached": "0.0000005208333333333334"}
      })json"));
}

// Runs a failing write and two good ones on the same process, because state carried from one
// request to the next can't show when each write has a process of its own.
TEST_F(XlsxTest, WarningsOfAFailedWriteDontReachTheNext) {
  auto plugin = start();
  ASSERT_TRUE(plugin);
  // Both ids have 16 digits, one more than Excel keeps, so writing this batch gives rise to
  // warnings.
  const auto long_ids = batch({{"id", ints({1234567890123456, 1234567890123457})}});
  // The request fails because no sheet has the column `missing`, although its data is valid and
  // would bring warnings of its own.
  const Outcome failed = write(R"({"columns": {"missing": {"format": "0"}}})", {{meta("Ids"), {long_ids}}}, "a.xlsx",
                               &*plugin);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(*failed.error, "`columns` names `missing`, which no sheet has (sheets: Ids); no workbook was written");
  // A short id causes no warning itself, so one seen here could only come from the failed write.
  // The streamed `warnings[0]` is evaluated only when the check fails, which is when the list has
  // an entry.
  const Outcome written = write("{}", {{meta("Ids"), {batch({{"id", ints({1})}})}}}, "b.xlsx", &*plugin);
  ASSERT_FALSE(written.error) << *written.error;
  EXPECT_TRUE(written.warnings.empty()) << written.warnings[0];
  // The long ids again, now in a write that succeeds: the warning must still appear, and count 2
  // values rather than 4.
  const Outcome again = write("{}", {{meta("Ids"), {long_ids}}}, "c.xlsx", &*plugin);
  ASSERT_FALSE(again.error) << *again.error;
  EXPECT_EQ(again.warnings, std::vector<std::string>{"column `id`: 2 value(s) have more than Excel's 15 significant "
                                                     "digits and were written as text, keeping every digit"});
  // write() leaves a process it was handed open, so the test closes it here, before TearDown()
  // looks for remaining children.
  karvo_protocol::host::PluginProcess::close(std::move(*plugin));
  // Lists the whole folder, so it shows both that a.xlsx was never left behind and that no
  // temporary files remain.
  EXPECT_EQ(files(), (std::vector<std::string>{"b.xlsx", "c.xlsx"}));
}

// With no sets the request is just a begin and a finish. An xlsx workbook needs at least one
// sheet, so the plugin has to supply an empty one.
TEST_F(XlsxTest, AWriteWithoutResultSetsSavesOneEmptySheet) {
  const Outcome outcome = write("{}", {});
  ASSERT_FALSE(outcome.error) << *outcome.error;
  EXPECT_EQ(read(), Json::parse(R"json([{"name": "Sheet1", "cells": {}}])json"));
}

}  // namespace
}  // namespace karvo::test
