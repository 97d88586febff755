/*
 * Runs the CSV plugin as a child process and checks its output with Python's csv module. A write
 * goes through write_begin, send_batch, send_result_set_end and write_finish_with_warnings in that
 * order, then close. One test compares the cells of the file with the batch that went in; the
 * other checks that validation and a write refuse an unsupported encoding with the same text, and
 * that no file appears. The fixture supplies a temporary folder and checks that no child process
 * remains.
 */
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "karvo-arrow/builder.h"
#include "karvo-base/temp_dir.h"
#include "karvo-protocol/host/plugin_process.h"
#include "tests/support/paths.h"

namespace karvo_protocol::host {
namespace {

using msg::Json;

const std::filesystem::path kCsvPlugin = KARVO_CSV_PLUGIN_PATH;

template <typename T>
std::string failure(const HostResult<T>& result) {
  return result ? "succeeded" : text(result.error());
}

// Builds seven rows: six texts that include a comma, quotes, a line break, non-ASCII characters
// and an empty string, then a row of nulls. Each builder gets one value per row so that the
// columns end up equally long.
karvo_arrow::RecordBatch sample_batch() {
  karvo_arrow::ArrayBuilder ids(karvo_arrow::DataType::int64());
  karvo_arrow::ArrayBuilder texts(karvo_arrow::DataType::utf8());
  karvo_arrow::ArrayBuilder amounts(karvo_arrow::DataType::float64());
  const std::vector<std::string> values = {"plain", "with, comma", "say \"hi\"", "two\r\nlines", "caf\u00E9 \u20AC",
                                           ""};
  for (size_t i = 0; i < values.size(); ++i) {
    // The cast comes before the subtraction because size_t would wrap below zero: ids run from -2
    // to 3.
    ids.append_int(static_cast<int64_t>(i) - 2);
    EXPECT_TRUE(texts.append_bytes(values[i]));
    amounts.append_float(0.1 * static_cast<double>(i));
  }
  ids.append_null();
  texts.append_null();
  amounts.append_null();
  karvo_arrow::Schema schema{{{"id", karvo_arrow::DataType::int64(), true, {}},
                              {"text", karvo_arrow::DataType::utf8(), true, {}},
                              {"amount", karvo_arrow::DataType::float64(), true, {}}},
                             {}};
  return *karvo_arrow::make_batch(schema, {ids.finish(), texts.finish(), amounts.finish()});
}

class CsvProcessTest : public ::testing::Test {
 protected:
  void SetUp() override { folder_ = std::make_unique<karvo::TempDir>(*karvo::TempDir::create()); }
  void TearDown() override {
    errno = 0;
    // With WNOHANG, waitpid returns -1 when no child is left, 0 while one still runs and a pid
    // when one has exited unreaped, so -1 shows that the plugin is gone.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  }
  std::unique_ptr<karvo::TempDir> folder_;
};

TEST_F(CsvProcessTest, PythonReadsBackWhatWeWrite) {
  const struct {
    const char* format;
    const char* options;
  } cases[] = {
      {"csv", R"({})"},
      {"delimited", R"({"quoting": "all", "line_ending": "\n", "byte_order_mark": true})"},
      {"csv", R"({"quoting": "strings", "delimiter": ";"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    auto plugin = PluginProcess::start_for(kCsvPlugin, PluginId{Kind::Format, c.format}, nullptr, folder_->path());
    ASSERT_TRUE(plugin) << failure(plugin);
    EXPECT_EQ(plugin->info().name, c.format);
    const std::string path = (folder_->path() / "out.csv").string();
    const std::vector<msg::ResultSetMeta> sets = {{"rows", "select", 1, std::nullopt, std::nullopt, {}}};
    ASSERT_TRUE(plugin->write_begin(path, c.format, Json::parse(c.options), sets, std::nullopt));
    ASSERT_TRUE(plugin->send_batch(sample_batch()));
    ASSERT_TRUE(plugin->send_result_set_end());
    auto written = plugin->write_finish_with_warnings();
    ASSERT_TRUE(written) << failure(written);
    EXPECT_EQ(written->files, std::vector<std::string>{path});
    PluginProcess::close(std::move(*plugin));

    // The reader needs the delimiter the file was written with; options without one fall back to a
    // comma, and the third case gives a semicolon.
    const std::string delimiter = Json::parse(c.options).value("delimiter", ",");
    // An empty newline argument keeps the CRLF inside a quoted field from being translated, and
    // utf-8-sig drops the byte order mark of the second case while accepting files without one.
    const auto read = karvo::test::run_command(
        fmt::format("/usr/bin/python3 -c 'import csv,json,sys; f=open(sys.argv[1],newline=\"\",encoding=\"utf-8-sig\"); "
                    "print(json.dumps(list(csv.reader(f,delimiter=sys.argv[2]))))' {} '{}'",
                    path, delimiter));
    ASSERT_EQ(read.status, 0);
    // The row with id 3 holds an empty string and the last row holds nulls, but csv.reader gives
    // an empty string for both. 0.1 * 3 must be written with enough digits to read back as the
    // same double.
    EXPECT_EQ(Json::parse(read.out),
              Json::parse(R"([["id","text","amount"],["-2","plain","0.0"],["-1","with, comma","0.1"],
                 ["0","say \"hi\"","0.2"],["1","two\r\nlines","0.30000000000000004"],["2","café €","0.4"],
                 ["3","","0.5"],["","",""]])"));
  }
}

TEST_F(CsvProcessTest, RefusedEncodingStopsBeforeAnyFile) {
  auto plugin = PluginProcess::start_for(kCsvPlugin, PluginId{Kind::Format, "csv"}, nullptr, folder_->path());
  ASSERT_TRUE(plugin) << failure(plugin);
  auto errors = plugin->validate(Json::parse(R"({"encoding": "utf-16"})"));
  ASSERT_TRUE(errors) << failure(errors);
  EXPECT_EQ(*errors, std::vector<std::string>{"unknown or unsupported `encoding` \"utf-16\""});

  const std::string path = (folder_->path() / "out.csv").string();
  const std::vector<msg::ResultSetMeta> sets = {{"rows", "select", 1, std::nullopt, std::nullopt, {}}};
  ASSERT_TRUE(plugin->write_begin(path, "csv", Json::parse(R"({"encoding": "utf-16"})"), sets, std::nullopt));
  // The plugin refuses the write as soon as it reads the request; depending on
  // how fast that reply arrives, the host sees it at any of the later steps.
  auto refusal = [&]() -> std::optional<std::string> {
    // The first step that fails ends the lambda with its error; nullopt means that every step
    // succeeded.
    if (auto sent = plugin->send_batch(sample_batch()); !sent) return text(sent.error());
    if (auto ended = plugin->send_result_set_end(); !ended) return text(ended.error());
    auto written = plugin->write_finish_with_warnings();
    if (!written) return text(written.error());
    return std::nullopt;
  }();
  ASSERT_TRUE(refusal.has_value());
  EXPECT_EQ(*refusal, "unknown or unsupported `encoding` \"utf-16\"");
  EXPECT_FALSE(std::filesystem::exists(path));
  PluginProcess::close(std::move(*plugin));
}

}  // namespace
}  // namespace karvo_protocol::host
