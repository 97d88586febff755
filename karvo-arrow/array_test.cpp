/*
 * Checks columns from building to reading: builders fill arrays, the arrays are validated, sliced
 * and compared, and batches are made from them. Several tests compare exact error texts, so
 * rewording a message in the library means changing it here too. The builder tests also look at
 * buffer addresses and sizes, because reuse of memory and the absence of copies do not show in the
 * values.
 */
#include "karvo-arrow/array.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>

#include "karvo-arrow/builder.h"
#include "karvo-arrow/record_batch.h"

namespace karvo_arrow {
namespace {

// The nulls fall on rows 3, 10 and 17, one in each of the three bitmap bytes. The first comes
// after three valid rows, so the builder must fill in their bits afterwards.
TEST(ArrayBuilder, TracksNullsAcrossByteBoundaries) {
  ArrayBuilder builder(DataType::int32());
  for (int i = 0; i < 20; ++i) {
    if (i % 7 == 3) builder.append_null();
    else builder.append_int(i);
  }
  const Array array = builder.finish();
  ASSERT_TRUE(validate(array));
  EXPECT_EQ(array.length(), 20);
  EXPECT_EQ(array.null_count(), 3);
  for (int i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(array.is_null(i), i % 7 == 3);
    if (i % 7 != 3) {
      EXPECT_EQ(array.value<int32_t>(i), i);
    }
  }
  // The builder starts over after finishing.
  EXPECT_EQ(builder.finish().length(), 0);
}

// An empty string is a value, not a null, so it must not bring a bitmap into being.
TEST(ArrayBuilder, LeavesOutTheBitmapWithoutNulls) {
  ArrayBuilder builder(DataType::utf8());
  EXPECT_TRUE(builder.append_bytes("a"));
  EXPECT_TRUE(builder.append_bytes(""));
  const Array array = builder.finish();
  EXPECT_TRUE(array.buffers()[0].is_empty());
  EXPECT_EQ(array.null_count(), 0);
  EXPECT_EQ(array.bytes_value(0), "a");
  EXPECT_EQ(array.bytes_value(1), "");
}

// Builders are reused batch after batch: a batch still alive must never see
// the next one's values, and a batch that is gone gives its memory back.
TEST(ArrayBuilder, ReusesBuffersOnlyOnceNothingSharesThem) {
  ArrayBuilder texts(DataType::utf8());
  ArrayBuilder flags(DataType::boolean());
  // Every ninth row from row 4 is null, which puts 11 nulls in 100 rows and runs the bitmap, the
  // offsets and the packed Booleans across many byte boundaries.
  const auto fill = [&](const std::string& prefix) {
    for (int i = 0; i < 100; ++i) {
      if (i % 9 == 4) {
        texts.append_null();
        flags.append_null();
        continue;
      }
      EXPECT_TRUE(texts.append_bytes(prefix + std::to_string(i)));
      flags.append_bool(i % 2 == 0);
    }
  };
  const auto check = [](const Array& text_array, const Array& flag_array, const std::string& prefix) {
    ASSERT_TRUE(validate(text_array));
    ASSERT_TRUE(validate(flag_array));
    ASSERT_EQ(text_array.length(), 100);
    for (int i = 0; i < 100; ++i) {
      SCOPED_TRACE(i);
      ASSERT_EQ(text_array.is_null(i), i % 9 == 4);
      if (i % 9 == 4) continue;
      EXPECT_EQ(text_array.bytes_value(i), prefix + std::to_string(i));
      EXPECT_EQ(flag_array.bool_value(i), i % 2 == 0);
    }
  };
  fill("first ");
  Array first_texts = texts.finish();
  Array first_flags = flags.finish();
  // The first arrays are still alive here, so the builders have nothing to take back and must
  // allocate new memory.
  fill("second ");
  const Array second_texts = texts.finish();
  const Array second_flags = flags.finish();
  check(first_texts, first_flags, "first ");
  check(second_texts, second_flags, "second ");

  const uint8_t* data = first_texts.buffers()[2].data();
  // Assigning an empty array drops the last reference to the first batch's buffers, which sends
  // them back to their builders.
  first_texts = Array();
  first_flags = Array();
  fill("third ");
  const Array third_texts = texts.finish();
  // The same address proves the reuse. "third " is as long as "first ", so the returned buffer has
  // room for the whole batch and does not have to grow.
  EXPECT_EQ(third_texts.buffers()[2].data(), data);
  check(third_texts, flags.finish(), "third ");
  // The second batch was alive while the third was written, so its values must be unchanged.
  check(second_texts, second_flags, "second ");
}

TEST(ArrayBuilder, RefusesValuesItsOffsetsCannotReach) {
  ArrayBuilder small(DataType::binary(), 10);
  EXPECT_TRUE(small.append_bytes("123456"));
  // With 6 of 10 bytes used, 5 more do not fit. The refusal must leave the builder as it was, so
  // the 4 bytes that follow fill it exactly.
  auto refused = small.append_bytes("12345");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "a Binary array can hold at most 10 bytes of values; it holds 6 and the next value has 5");
  EXPECT_TRUE(small.append_bytes("1234"));
  // A null repeats the last offset and adds no data, so it fits even when the limit is reached.
  small.append_null();
  const Array array = small.finish();
  ASSERT_TRUE(validate(array));
  // The three rows are "123456", "1234" and the null; the refused value left no row behind.
  EXPECT_EQ(array.length(), 3);
  EXPECT_EQ(array.bytes_value(1), "1234");

  // The real limit of 32-bit offsets, checked before a byte is copied: the
  // pages behind the value are never touched.
  const size_t size = size_t{1} << 31;
  void* pages = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(pages, MAP_FAILED);
  ArrayBuilder texts(DataType::utf8());
  EXPECT_TRUE(texts.append_bytes("x"));
  // One byte is held already, so this value would bring the total to 2^31, one more than a signed
  // 32-bit offset can express.
  auto too_large = texts.append_bytes(std::string_view(static_cast<const char*>(pages), size - 1));
  ::munmap(pages, size);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error(),
            "a Utf8 array can hold at most 2147483647 bytes of values; it holds 1 and the next value has 2147483647");
  EXPECT_EQ(texts.length(), 1);
  // Two 4-byte offsets and the one byte of "x" make 9; the refused value added neither an offset
  // nor data.
  EXPECT_EQ(texts.size_bytes(), 9);
}

TEST(Array, SlicesShareBuffersAndCountTheirOwnNulls) {
  ArrayBuilder builder(DataType::boolean());
  const bool values[] = {true, false, true, true, false, false, true, true, false, true};
  for (int i = 0; i < 10; ++i) {
    if (i == 2 || i == 9) builder.append_null();
    else builder.append_bool(values[i]);
  }
  const Array array = builder.finish();
  // Rows 3 to 8 lie just between the nulls at 2 and 9, so a count that strays by one row at either
  // end would not be 0.
  const Array slice = array.slice(3, 6);
  EXPECT_EQ(slice.buffers()[1].data(), array.buffers()[1].data());
  EXPECT_EQ(slice.length(), 6);
  EXPECT_EQ(slice.null_count(), 0);
  EXPECT_EQ(array.slice(1, 2).null_count(), 1);
  EXPECT_EQ(slice.bool_value(0), true);
  EXPECT_EQ(slice.bool_value(1), false);
  // Offsets add up: row 2 of a slice that starts at 3 is row 5 of the array.
  EXPECT_TRUE(equals(slice.slice(2, 2), array.slice(5, 2)));
  // Both sides have six rows, but the right one starts with the null at row 2 where the left has a
  // value.
  EXPECT_FALSE(equals(slice, array.slice(2, 6)));
}

// The types cover packed bits, 64-bit offsets, 32-byte values, 8-byte values and no buffers at
// all. Nine rows need a second bitmap byte, and row 8 is its first bit.
TEST(Array, NullsOfAnyTypeAreValid) {
  for (const DataType& type : {DataType::boolean(), DataType::large_utf8(), DataType::decimal256(40, 2),
                               DataType::timestamp(TimeUnit::Second, "UTC"), DataType::null()}) {
    SCOPED_TRACE(display_name(type));
    const Array array = Array::nulls(type, 9);
    EXPECT_TRUE(validate(array));
    EXPECT_EQ(array.null_count(), 9);
    EXPECT_TRUE(array.is_null(8));
  }
}

TEST(MakeBatch, RefusesColumnsThatDisagreeWithTheSchema) {
  ArrayBuilder ints(DataType::int64());
  ints.append_int(1);
  ints.append_null();
  const Array two_ints = ints.finish();
  // Each case breaks one rule and keeps to the others, so the message shows which check refused
  // it.
  const struct {
    const char* name;
    Schema schema;
    std::vector<Array> columns;
    const char* error;
  } cases[] = {
      {"count", Schema{{{"a", DataType::int64(), true, {}}}, {}}, {two_ints, two_ints},
       "a batch has 2 columns but its schema has 1 fields"},
      {"no columns", Schema{}, {}, "a record batch needs at least one column to tell its row count"},
      {"type", Schema{{{"a", DataType::utf8(), true, {}}}, {}}, {two_ints}, "column `a` is Int64 but its field says Utf8"},
      {"length",
       Schema{{{"a", DataType::int64(), true, {}}, {"b", DataType::int64(), true, {}}}, {}},
       {two_ints, two_ints.slice(0, 1)},
       "column `b` has 1 rows, but the first column has 2"},
      {"nulls in non-nullable", Schema{{{"a", DataType::int64(), false, {}}}, {}}, {two_ints},
       "column `a` holds nulls but its field is not nullable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto batch = make_batch(c.schema, c.columns);
    ASSERT_FALSE(batch);
    EXPECT_EQ(batch.error(), c.error);
  }
}

TEST(EmptyBatch, HasTheSchemaAndNoRows) {
  const Schema schema{{{"a", DataType::utf8(), true, {}}, {"b", DataType::decimal128(5, 1), false, {}}}, {{"k", "v"}}};
  const RecordBatch batch = empty_batch(schema);
  EXPECT_EQ(batch.schema, schema);
  EXPECT_EQ(batch.num_rows, 0);
  ASSERT_EQ(batch.columns.size(), 2u);
  EXPECT_EQ(batch.columns[1].type(), DataType::decimal128(5, 1));
  // Even without rows a Utf8 column needs its one leading offset: validate asks for (0 + 1) * 4
  // bytes.
  EXPECT_TRUE(validate(batch.columns[0]));
}

TEST(Validate, RefusesBuffersTooSmallForTheLength) {
  const std::vector<uint8_t> four(4, 0);
  const Array short_values(DataType::int64(), 1, {Buffer(), Buffer::from_vector(four)});
  auto valid = validate(short_values);
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error(), "the values buffer holds 4 bytes, but 8 are needed");

  // As little-endian 32-bit integers these are 0, 9 and 2. The data has 10 bytes, so 9 is in range
  // and only the step back to 2 is wrong.
  const std::vector<uint8_t> offsets{0, 0, 0, 0, 9, 0, 0, 0, 2, 0, 0, 0};
  const Array backwards(DataType::utf8(), 2, {Buffer(), Buffer::from_vector(offsets), Buffer::from_string("abcdefghij")});
  valid = validate(backwards);
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error(), "offset 2 of a Utf8 array is 2 after 9; offsets must not decrease");
}

TEST(HalfFloat, RoundTripsAndRounds) {
  // The cases include the largest finite half (65504), a value too large for one (1e6), the
  // smallest subnormal (2^-24) and a fraction with a mixed mantissa.
  const struct {
    float value;
    uint16_t bits;
  } cases[] = {{0.0f, 0x0000}, {1.0f, 0x3C00}, {-2.0f, 0xC000}, {65504.0f, 0x7BFF}, {1e6f, 0x7C00},
               {5.9604645e-8f, 0x0001}, {0.099975586f, 0x2E66}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    EXPECT_EQ(float_to_half(c.value), c.bits);
    // 1e6 became infinity, so it cannot come back as the same number.
    if (c.bits != 0x7C00) {
      EXPECT_EQ(half_to_float(c.bits), c.value);
    }
  }
}

}  // namespace
}  // namespace karvo_arrow
