/*
 * Checks that record batches survive a trip through the Arrow file form, whole with write_file and
 * read_file or piece by piece with FileWriter and FileReader. Each round trip starts from the
 * shared sample batch or slices of it and is judged by expect_same_batches or by comparing raw
 * bytes. Tests that touch the disk write into a temporary directory of their own. The later tests
 * feed in missing, cut or altered files and expect an error value back, with its exact text where
 * the text is fixed.
 */
#include "karvo-arrow/ipc/file.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>

#include "karvo-base/atomic_file.h"
#include "karvo-base/temp_dir.h"
#include "tests/arrow/sample_batch.h"

namespace karvo_arrow::ipc {
namespace {

// A failed ASSERT returns from this helper only. It keeps the indexing below in range after a size
// mismatch, but the calling test goes on.
void expect_same_batches(const std::vector<RecordBatch>& expected, const std::vector<RecordBatch>& actual) {
  ASSERT_EQ(expected.size(), actual.size());
  for (size_t b = 0; b < expected.size(); ++b) {
    ASSERT_EQ(expected[b].num_rows, actual[b].num_rows);
    for (size_t i = 0; i < expected[b].columns.size(); ++i) {
      SCOPED_TRACE(expected[b].schema.fields[i].name);
      EXPECT_TRUE(equals(expected[b].columns[i], actual[b].columns[i]));
    }
  }
}

TEST(File, RoundTripsInMemory) {
  const RecordBatch batch = karvo::test::sample_batch();
  const std::vector<RecordBatch> batches{batch, batch.slice(1, 3), empty_batch(batch.schema)};
  auto bytes = write_file(batch.schema, batches);
  ASSERT_TRUE(bytes) << bytes.error();
  // The explicit length 8 keeps the two zero bytes, which a plain literal would lose at the first
  // NUL. They pad the 6-letter magic to 8 bytes; the closing magic has no padding.
  EXPECT_EQ(bytes->substr(0, 8), std::string("ARROW1\0\0", 8));
  EXPECT_EQ(bytes->substr(bytes->size() - 6), "ARROW1");
  auto read = read_file(*bytes);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->schema, batch.schema);
  expect_same_batches(batches, read->batches);
}

TEST(File, WritesIncrementallyAndReadsBatchByBatch) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const auto path = dir->path() / "0.arrow";
  const RecordBatch batch = karvo::test::sample_batch();
  auto writer = FileWriter::create(path, batch.schema);
  ASSERT_TRUE(writer) << writer.error();
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(writer->write(batch.slice(i, 2)));
  // Closing comes before opening: an Arrow file is found through the footer at its end, which is
  // complete only after the last batch.
  ASSERT_TRUE(writer->close());

  auto reader = FileReader::open(path);
  ASSERT_TRUE(reader) << reader.error();
  EXPECT_EQ(reader->schema(), batch.schema);
  ASSERT_EQ(reader->num_batches(), 3);
  for (int i = 0; i < 3; ++i) {
    auto read = reader->batch(i);
    ASSERT_TRUE(read) << read.error();
    expect_same_batches({batch.slice(i, 2)}, {*read});
  }
  // The file also reads as a whole, the same as its bytes.
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator stop this from parsing as a function
  // declaration.
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes, *write_file(batch.schema, {batch.slice(0, 2), batch.slice(1, 2), batch.slice(2, 2)}));
}

// The undecoded form must be exactly what encoding the batch again gives,
// from disk and from memory, into a fresh buffer and into a reused larger one.
TEST(File, BatchStreamsAreTheStreamsOfTheirBatches) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const auto path = dir->path() / "0.arrow";
  const RecordBatch batch = karvo::test::sample_batch();
  const std::vector<RecordBatch> batches{batch, batch.slice(1, 1), empty_batch(batch.schema)};
  const std::string bytes = *write_file(batch.schema, batches);
  // The temporary stream is destroyed at the semicolon, which flushes and closes the file before
  // it is opened below.
  std::ofstream(path, std::ios::binary) << bytes;
  auto on_disk = FileReader::open(path);
  auto in_memory = FileReader::from_bytes(std::make_shared<const std::string>(bytes));
  ASSERT_TRUE(on_disk && in_memory);
  // Declared outside both loops, so later calls find the previous stream in it. Bytes left over
  // from a longer one would break the comparison.
  std::string reused;
  for (const FileReader* reader : {&*on_disk, &*in_memory}) {
    for (int64_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const std::string expected = *write_stream(batch.schema, {batches[static_cast<size_t>(i)]});
      std::string fresh;
      ASSERT_TRUE(reader->batch_stream(i, fresh));
      EXPECT_EQ(fresh, expected);
      ASSERT_TRUE(reader->batch_stream(i, reused));
      EXPECT_EQ(reused, expected);
    }
  }
}

TEST(File, BatchesOutliveTheReader) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const auto path = dir->path() / "x.arrow";
  const RecordBatch batch = karvo::test::sample_batch();
  ASSERT_TRUE(karvo::write_file_atomically(path, *write_file(batch.schema, {batch})));
  // Lives longer than the reader, which is destroyed at the end of the inner block, so the batch
  // itself must keep its memory alive.
  RecordBatch kept;
  {
    auto reader = FileReader::open(path);
    ASSERT_TRUE(reader);
    kept = *reader->batch(0);
  }
  expect_same_batches({batch}, {kept});
}

TEST(File, RefusesWhatIsNotAnArrowFile) {
  const RecordBatch batch = karvo::test::sample_batch();
  const std::string good = *write_file(batch.schema, {batch});
  std::string bad_footer_length = good;
  // The footer length is the 4 bytes before the 6-byte closing magic, hence size - 10. Read as
  // little-endian, ff ff ff 0f is 0x0FFFFFFF, or 268435455: positive, but far larger than the
  // file.
  bad_footer_length.replace(good.size() - 10, 4, std::string("\xff\xff\xff\x0f", 4));
  const struct {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"empty", "", "not an Arrow file: the ARROW1 magic is missing"},
      {"stream instead", *write_stream(batch.schema, {batch}), "not an Arrow file: the ARROW1 magic is missing"},
      {"footer length", bad_footer_length, "the Arrow file's footer length 268435455 does not fit the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto read = read_file(c.bytes);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error(), c.error);
  }
}

// Reads every batch the bytes hold, through memory and through a file on
// disk; fails if either way fails.
bool reads_both_ways(const std::filesystem::path& path, const std::string& bytes) {
  const bool in_memory = static_cast<bool>(read_file(bytes));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
  auto reader = FileReader::open(path);
  bool on_disk = static_cast<bool>(reader);
  // Opening alone does not count as reading: each batch must decode too, and the first failure
  // ends the loop.
  for (int64_t i = 0; on_disk && i < reader->num_batches(); ++i) on_disk = static_cast<bool>(reader->batch(i));
  // True as soon as one way succeeds, so a caller that expects false demands that both ways refuse
  // the bytes.
  return in_memory || on_disk;
}

TEST(File, TruncatedOrCorruptFilesNeverCrash) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const auto path = dir->path() / "x.arrow";
  const RecordBatch batch = karvo::test::sample_batch().slice(0, 3);
  const std::string good = *write_file(batch.schema, {batch});
  for (size_t cut = 0; cut < good.size(); ++cut) EXPECT_FALSE(reads_both_ways(path, good.substr(0, cut))) << cut;
  for (size_t i = 0; i < good.size(); ++i) {
    std::string corrupt = good;
    // XOR with a nonzero value changes the byte at every position. The result is ignored below
    // because a changed value or padding byte can still leave a readable file.
    corrupt[i] = static_cast<char>(corrupt[i] ^ 0x5A);
    // Decoding is shared by both ways, so memory is enough here.
    (void)read_file(corrupt);
  }
}

TEST(File, ReportsAFileCutAfterItWasOpened) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  const auto path = dir->path() / "x.arrow";
  const RecordBatch batch = karvo::test::sample_batch();
  ASSERT_TRUE(karvo::write_file_atomically(path, *write_file(batch.schema, {batch})));
  auto reader = FileReader::open(path);
  ASSERT_TRUE(reader) << reader.error();
  // The footer was accepted at open, so only the later read can notice the cut. The 20 bytes left
  // are the 8 of the opening magic and 12 more, too few to reach the batch.
  std::filesystem::resize_file(path, 20);
  auto read = reader->batch(0);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), fmt::format("`{}` ended early: it was cut while being read", path.string()));
}

TEST(File, ReportsAMissingFile) {
  auto reader = FileReader::open("/nonexistent/karvo/x.arrow");
  ASSERT_FALSE(reader);
  EXPECT_EQ(reader.error(), "cannot open `/nonexistent/karvo/x.arrow`: No such file or directory");
}

}  // namespace
}  // namespace karvo_arrow::ipc
