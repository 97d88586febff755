/*
 * Drives plugin processes end to end from the host side, with the testkit program as the child.
 * Each test starts a child for one kind and name, sends it requests in turn, and compares the
 * replies and error texts. It then moves the handle into `close`, because the fixture's teardown
 * expects no child left to reap. The second test chains two children: the files that the format
 * writes become the input of the destination.
 */
#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/protocol/process_fixture.h"

namespace karvo_protocol::host {
namespace {

TEST_F(PluginProcessTest, SourceRoundTripsEveryRequest) {
  std::mutex mutex;
  auto process = PluginProcess::start_for(kTestkit, PluginId{Kind::Source, "mem"}, nullptr, folder());
  ASSERT_TRUE(process) << failure(process);
  EXPECT_EQ(process->info().name, "mem");
  // The count matches the three plugins that the testkit registers in its `main`, not the four
  // capabilities it lists for `mem`.
  EXPECT_EQ(process->info().provides.size(), 3u);
  EXPECT_TRUE(process->has("load"));
  EXPECT_TRUE(process->has("validate"));
  EXPECT_FALSE(process->has("Load"));

  auto described = process->describe_all();
  ASSERT_TRUE(described) << failure(described);
  EXPECT_EQ(described->connection_fields.size(), 2u);
  EXPECT_TRUE(described->connection_fields[1].secret);
  EXPECT_TRUE(described->option_fields.empty());
  auto errors = process->validate(Json::object());
  ASSERT_TRUE(errors);
  EXPECT_TRUE(errors->empty());
  // The source keeps the read-only flag, and the later `none` statement shows it by reporting 0
  // affected rows instead of 7.
  EXPECT_TRUE(process->open(Json::parse(R"({"host":"h"})"), true));
  // This open passes false, but the source fails before it stores the flag, so the session stays
  // read-only.
  EXPECT_EQ(failure(process->open(Json::parse(R"({"fail":true})"), false)),
            "cannot connect to `nowhere`");
  EXPECT_TRUE(process->check("select 1"));
  EXPECT_EQ(failure(process->check("bad")), "syntax error at `bad`");

  std::vector<std::int64_t> seen;
  auto collect = [&](karvo_arrow::RecordBatch batch) -> std::optional<std::string> {
    std::lock_guard lock(mutex);
    seen.push_back(batch.num_rows);
    return std::nullopt;
  };
  auto rows = process->execute("rows 5 2", std::nullopt, collect);
  ASSERT_TRUE(rows) << failure(rows);
  EXPECT_EQ(std::get<Rows>(*rows).rows, 5u);
  EXPECT_EQ(std::get<Rows>(*rows).schema->fields.at(1).name, "label");
  // Batches start at rows 0, 2 and 4, and the last one is cut to the single row left. This check
  // has to come before the next `execute`, which appends to `seen` through the same collector.
  EXPECT_EQ(seen, (std::vector<std::int64_t>{2, 2, 1}));
  // The source ignores its limit argument, so the cut from 5 rows to 3 happens outside the
  // plugin's own code.
  auto limited = process->execute("rows 5 2", 3, collect);
  ASSERT_TRUE(limited);
  EXPECT_EQ(std::get<Rows>(*limited).rows, 3u);
  // With a total of 0 the source still begins a result, so the outcome is `Rows` with a count of 0
  // and not `Affected`.
  auto empty = process->execute("rows 0 1", std::nullopt, collect);
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<Rows>(*empty).rows, 0u);
  auto affected = process->execute("none", std::nullopt, collect);
  ASSERT_TRUE(affected);
  EXPECT_EQ(std::get<Affected>(*affected).rows_affected, 0u);
  EXPECT_EQ(failure(process->execute("fail", std::nullopt, collect)),
            "relation `missing` does not exist");

  auto loaded = process->load("regions", id_batch(0, 1).schema, {id_batch(0, 3), id_batch(3, 4)});
  ASSERT_TRUE(loaded) << failure(loaded);
  EXPECT_EQ(loaded->relation, "tmp_regions");
  EXPECT_EQ(loaded->rows, 7u);
  EXPECT_FALSE(loaded->warning);
  // No batches at all is still a valid load: it succeeds, and the empty count shows up only as a
  // warning.
  auto nothing = process->load("none", id_batch(0, 1).schema, {});
  ASSERT_TRUE(nothing) << failure(nothing);
  EXPECT_EQ(nothing->warning, "no rows to load");
  PluginProcess::close(std::move(*process));
}

TEST_F(PluginProcessTest, FormatWritesAndDestinationDelivers) {
  auto format = PluginProcess::start_for(kTestkit, PluginId{Kind::Format, "lines"}, nullptr, folder());
  ASSERT_TRUE(format) << failure(format);
  auto output = (folder() / "out.txt").string();
  std::vector<msg::ResultSetMeta> sets = {{"first", "q", 1, std::nullopt, std::nullopt, {}},
                                          {"second", "q", 1, std::nullopt, std::nullopt, {}}};
  ASSERT_TRUE(format->write_begin(output, "lines", Json::parse(R"({"separator":";","split":true})"),
                                  sets, std::nullopt));
  // Batches belong to the current set until `send_result_set_end`, so the first set gets ids 0 to
  // 2 from two batches and the second gets one batch without rows.
  ASSERT_TRUE(format->send_batch(id_batch(0, 2)));
  ASSERT_TRUE(format->send_batch(id_batch(2, 1)));
  ASSERT_TRUE(format->send_result_set_end());
  ASSERT_TRUE(format->send_batch(id_batch(0, 0)));
  ASSERT_TRUE(format->send_result_set_end());
  auto written = format->write_finish_with_warnings();
  ASSERT_TRUE(written) << failure(written);
  ASSERT_EQ(written->files, (std::vector<std::string>{output + ".1", output + ".2"}));
  EXPECT_TRUE(written->warnings.empty());
  std::stringstream first;
  first << std::ifstream(written->files[0]).rdbuf();
  EXPECT_EQ(first.str(), "# first\n0;r0\n1;r1\n2;r2\n");
  PluginProcess::close(std::move(*format));

  auto destination =
      PluginProcess::start_for(kTestkit, PluginId{Kind::Destination, "copy"}, nullptr, folder());
  ASSERT_TRUE(destination) << failure(destination);
  // The destination copies files without creating folders, so the target has to exist first.
  std::filesystem::create_directory(folder() / "to");
  auto connection = Json::object();
  connection["folder"] = (folder() / "to").string();
  // The second file has no remote name and falls back to its local file name, `out.txt.2`.
  std::vector<msg::DeliveryFile> files = {{written->files[0], "a.txt"}, {written->files[1], std::nullopt}};
  auto location = destination->deliver_files(files, connection, Json::object());
  ASSERT_TRUE(location) << failure(location);
  EXPECT_EQ(*location, fmt::format("copied 2 file(s) to {}", (folder() / "to").string()));
  EXPECT_TRUE(std::filesystem::exists(folder() / "to" / "a.txt"));
  EXPECT_TRUE(std::filesystem::exists(folder() / "to" / "out.txt.2"));
  // `copy` itself would answer `copied 0 file(s)` to an empty list, so this error comes from the
  // layer around it.
  EXPECT_EQ(failure(destination->deliver_files({}, connection, Json::object())),
            "plugin `karvo-plugin-testkit` broke the protocol: nothing to deliver");
  PluginProcess::close(std::move(*destination));
}

}  // namespace
}  // namespace karvo_protocol::host
