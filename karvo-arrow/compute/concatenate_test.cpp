/*
 * Checks that slices of a sample batch join back into the original, that an empty list of batches
 * still gives a batch with its columns, and that arrays of different types are refused with a
 * message.
 */
#include "karvo-arrow/compute/concatenate.h"

#include <gtest/gtest.h>

#include "karvo-arrow/builder.h"
#include "tests/arrow/sample_batch.h"

namespace karvo_arrow::compute {
namespace {

TEST(Concatenate, JoinsSlicesOfEveryTypeBackIntoTheWhole) {
  const RecordBatch batch = karvo::test::sample_batch();
  // Odd split points make the bitmaps shift across byte boundaries.
  auto joined = concatenate(batch.schema, {batch.slice(0, 1), batch.slice(1, 3), batch.slice(4, 1)});
  ASSERT_TRUE(joined) << joined.error();
  ASSERT_EQ(joined->num_rows, batch.num_rows);
  for (size_t c = 0; c < batch.columns.size(); ++c) {
    SCOPED_TRACE(batch.schema.fields[c].name);
    EXPECT_TRUE(equals(joined->columns[c], batch.columns[c]));
    // The null count is compared separately from the values, because the joined array gets a newly
    // built bitmap and its own count.
    EXPECT_EQ(joined->columns[c].null_count(), batch.columns[c].null_count());
  }
}

TEST(Concatenate, JoinsNothingIntoAnEmptyBatch) {
  const Schema schema = karvo::test::sample_batch().schema;
  auto joined = concatenate(schema, {});
  ASSERT_TRUE(joined);
  EXPECT_EQ(joined->num_rows, 0);
  // The columns must exist even with zero rows, so that code indexing them by schema position
  // still works.
  EXPECT_EQ(joined->columns.size(), schema.fields.size());
}

TEST(Concatenate, RefusesMixedTypes) {
  auto joined = concatenate({empty_array(DataType::int64()), empty_array(DataType::utf8())});
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error(), "cannot concatenate Int64 and Utf8 arrays");
}

}  // namespace
}  // namespace karvo_arrow::compute
