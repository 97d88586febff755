/*
 * Runs the fixed-width plugin as a child process through one session: it refuses a layout that is
 * too wide, then the same process writes two records that are compared byte for byte. After close,
 * no child process may remain.
 */
#include <sys/wait.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "karvo-arrow/builder.h"
#include "karvo-base/temp_dir.h"
#include "karvo-protocol/host/plugin_process.h"

namespace karvo_protocol::host {
namespace {

using msg::Json;

const std::filesystem::path kFixedWidthPlugin = KARVO_FIXED_WIDTH_PLUGIN_PATH;

TEST(FixedWidthProcess, WritesRecordsAndRefusesBadLayouts) {
  auto folder = karvo::TempDir::create();
  ASSERT_TRUE(folder);
  auto plugin = PluginProcess::start_for(kFixedWidthPlugin, std::nullopt, nullptr, folder->path());
  ASSERT_TRUE(plugin) << text(plugin.error());
  EXPECT_EQ(plugin->info().name, "fixed_width");

  // The j delimiter is needed because the JSON has a closing parenthesis followed by a quote,
  // which would end a plain raw string.
  auto errors = plugin->validate(Json::parse(R"j({"columns": [{"name": "a", "picture": "X(99999999999)"}]})j"));
  ASSERT_TRUE(errors);
  EXPECT_EQ(*errors, std::vector<std::string>{
                         "column `a`: `picture` `X(99999999999)` is wider than the limit of 65535 characters"});

  karvo_arrow::ArrayBuilder amounts(karvo_arrow::DataType::float64());
  karvo_arrow::ArrayBuilder names(karvo_arrow::DataType::utf8());
  amounts.append_float(-1.5);
  EXPECT_TRUE(names.append_bytes("abc"));
  amounts.append_float(12.34);
  names.append_null();
  karvo_arrow::Schema schema{{{"amount", karvo_arrow::DataType::float64(), true, {}},
                              {"name", karvo_arrow::DataType::utf8(), true, {}}},
                             {}};
  auto batch = karvo_arrow::make_batch(schema, {amounts.finish(), names.finish()});
  const std::string path = (folder->path() / "out.dat").string();
  const std::vector<msg::ResultSetMeta> sets = {{"rows", "select", 1, std::nullopt, std::nullopt, {}}};
  // The layout lists name before amount while the batch has them the other way round, so columns
  // must be matched by name.
  ASSERT_TRUE(plugin->write_begin(
      path, "fixed_width",
      Json::parse(R"j({"columns": [{"name": "name", "width": 5}, {"name": "amount", "picture": "S9(3)V99"}]})j"), sets,
      std::nullopt));
  ASSERT_TRUE(plugin->send_batch(*batch));
  ASSERT_TRUE(plugin->send_result_set_end());
  auto written = plugin->write_finish_with_warnings();
  ASSERT_TRUE(written) << text(written.error());
  std::stringstream bytes;
  bytes << std::ifstream(path, std::ios::binary).rdbuf();
  // S9(3)V99 takes five characters, since V only marks the decimal point and the sign shares the
  // last digit: -1.5 becomes 00150 with the negative 0 written as }, and 12.34 becomes 01234 with
  // the positive 4 written as D. The name is padded to five, so a null gives five spaces.
  EXPECT_EQ(bytes.str(), "abc  0015}\r\n     0123D\r\n");
  PluginProcess::close(std::move(*plugin));
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
}

}  // namespace
}  // namespace karvo_protocol::host
