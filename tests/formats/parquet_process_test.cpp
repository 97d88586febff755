/*
 * Runs the Parquet plugin as a child process and has DuckDB, through a Node script, read what it
 * wrote. Batches go in between write_begin and send_result_set_end, and write_finish_with_warnings
 * returns the list of files, which must hold just the requested path. A second test sends requests
 * that must be refused, and checks the exact error and that no file exists. The fixture gives each
 * test a new folder and looks for leftover child processes at the end.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <optional>

#include "karvo-arrow/builder.h"
#include "karvo-base/temp_dir.h"
#include "karvo-protocol/host/plugin_process.h"
#include "tests/support/paths.h"

namespace karvo_protocol::host {
namespace {

using msg::Json;

const std::filesystem::path kParquetPlugin = KARVO_PARQUET_PLUGIN_PATH;

template <typename T>
std::string failure(const HostResult<T>& result) {
  return result ? "succeeded" : text(result.error());
}

// Builds rows 0 to 2 and then a row of nulls, so four rows with an integer, a timestamp in UTC, a
// decimal and a text.
karvo_arrow::RecordBatch sample_batch() {
  karvo_arrow::ArrayBuilder ids(karvo_arrow::DataType::int64());
  karvo_arrow::ArrayBuilder stamps(
      karvo_arrow::DataType::timestamp(karvo_arrow::TimeUnit::Microsecond, "UTC"));
  karvo_arrow::ArrayBuilder amounts(karvo_arrow::DataType::decimal128(10, 2));
  karvo_arrow::ArrayBuilder texts(karvo_arrow::DataType::utf8());
  for (int64_t i = 0; i < 3; ++i) {
    ids.append_int(i);
    // Neighbouring rows differ by one microsecond, so a writer that rounded to milliseconds would
    // turn 1706704496789001 into 1706704496789000 and fail the comparison.
    stamps.append_int(1'706'704'496'789'000 + i);
    // Decimals are appended unscaled: with scale 2, -12345, 0 and 12345 mean -123.45, 0.00 and
    // 123.45.
    amounts.append_decimal128(12345 * (i - 1));
    EXPECT_TRUE(texts.append_bytes(fmt::format("row {}", i)));
  }
  ids.append_null();
  stamps.append_null();
  amounts.append_null();
  texts.append_null();
  karvo_arrow::Schema schema{
      {{"id", karvo_arrow::DataType::int64(), true, {}},
       {"at",
        karvo_arrow::DataType::timestamp(karvo_arrow::TimeUnit::Microsecond, "UTC"),
        true,
        {}},
       {"amount", karvo_arrow::DataType::decimal128(10, 2), true, {}},
       {"text", karvo_arrow::DataType::utf8(), true, {}}},
      {}};
  return *karvo_arrow::make_batch(
      schema, {ids.finish(), stamps.finish(), amounts.finish(), texts.finish()});
}

class ParquetProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = std::make_unique<karvo::TempDir>(*karvo::TempDir::create()); }
  void TearDown() override {
    errno = 0;
    // The result is -1 when no child is left; a plugin that is still running gives 0, and one that
    // has exited but was not reaped gives its pid.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  }
  std::filesystem::path output() const { return folder_->path() / "out.parquet"; }
  std::unique_ptr<karvo::TempDir> folder_;
};

TEST_F(ParquetProcessTest, DuckDbReadsTheFileAtTheReturnedPath) {
  auto plugin = PluginProcess::start_for(kParquetPlugin, PluginId{Kind::Format, "parquet"}, nullptr,
                                         folder_->path());
  ASSERT_TRUE(plugin) << failure(plugin);
  EXPECT_EQ(plugin->info().name, "parquet");
  const std::string path = output().string();
  const std::vector<msg::ResultSetMeta> sets = {
      {"rows", "select", 1, std::nullopt, std::nullopt, {}}};
  ASSERT_TRUE(plugin->write_begin(path, "parquet", Json::object(), sets, std::nullopt));
  ASSERT_TRUE(plugin->send_batch(sample_batch()));
  // A second, one-row batch in the same result set must be appended after the first, giving 4 + 1
  // = 5 rows with row 0 again at the end.
  ASSERT_TRUE(plugin->send_batch(sample_batch().slice(0, 1)));
  ASSERT_TRUE(plugin->send_result_set_end());
  auto written = plugin->write_finish_with_warnings();
  ASSERT_TRUE(written) << failure(written);
  EXPECT_EQ(written->files, std::vector<std::string>{path});
  EXPECT_TRUE(written->warnings.empty());
  PluginProcess::close(std::move(*plugin));

  const auto read =
      karvo::test::run_command(fmt::format("KARVO_NODE_MODULES='{}' node '{}' duckdb '{}'",
                                           KARVO_NODE_MODULES, KARVO_PARQUET_ORACLE, path));
  ASSERT_EQ(read.status, 0);
  const Json seen = Json::parse(read.out);
  // The column types must survive as well as the values: the timestamp keeps its time zone, and
  // the decimal keeps its precision and scale.
  EXPECT_EQ(seen["columns"], Json::parse(R"j([{"name":"id","type":"BIGINT"},
      {"name":"at","type":"TIMESTAMP WITH TIME ZONE"},{"name":"amount","type":"DECIMAL(10,2)"},
      {"name":"text","type":"VARCHAR"}])j"));
  EXPECT_EQ(seen["rows"], Json::parse(R"([["0","1706704496789000","-123.45","row 0"],
      ["1","1706704496789001","0.00","row 1"],["2","1706704496789002","123.45","row 2"],[null,null,null,null],
      ["0","1706704496789000","-123.45","row 0"]])"));
}

// The runtime or the plugin refuses these as soon as it reads the request;
// the host may see the reply at any later step, and no file is left.
TEST_F(ParquetProcessTest, RefusalsLeaveNoFile) {
  const msg::ResultSetMeta set = {"rows", "select", 1, std::nullopt, std::nullopt, {}};
  const struct {
    const char* name;
    const char* options;
    std::vector<msg::ResultSetMeta> sets;
    const char* error;
  } cases[] = {
      {"any option",
       R"({"compression": "zstd"})",
       {set},
       "the `parquet` format takes no options, but got `compression`; check the key's spelling"},
      {"two result sets",
       "{}",
       {set, set},
       "parquet writes exactly one result set per file, got 2"},
  };
  // Each case starts its own plugin, but the cases share one output path, so a file left by one
  // case would also fail the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto plugin = PluginProcess::start_for(kParquetPlugin, PluginId{Kind::Format, "parquet"},
                                           nullptr, folder_->path());
    ASSERT_TRUE(plugin) << failure(plugin);
    const std::string path = output().string();
    ASSERT_TRUE(plugin->write_begin(path, "parquet", Json::parse(c.options), c.sets, std::nullopt));
    auto refusal = [&]() -> std::optional<std::string> {
      // Sends as many result sets as write_begin announced, so that the refusal is for the
      // announced count and not for a stream that ends early.
      for (size_t s = 0; s < c.sets.size(); ++s) {
        if (auto sent = plugin->send_batch(sample_batch()); !sent) return text(sent.error());
        if (auto ended = plugin->send_result_set_end(); !ended) return text(ended.error());
      }
      auto written = plugin->write_finish_with_warnings();
      if (!written) return text(written.error());
      return std::nullopt;
    }();
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(*refusal, c.error);
    EXPECT_FALSE(std::filesystem::exists(path));
    PluginProcess::close(std::move(*plugin));
  }
}

}  // namespace
}  // namespace karvo_protocol::host
