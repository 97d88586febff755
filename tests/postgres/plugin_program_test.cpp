/*
 * Starts the Postgres plugin as a child process, loads a lookup into it and queries that lookup
 * back through the host. The received batches are then written to an Arrow stream file, and a Node
 * script describes what it reads there. The steps build on each other: the session must be open
 * before the load, and the select needs the loaded table.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>

#include "karvo-arrow/builder.h"
#include "karvo-arrow/ipc/stream.h"
#include "karvo-base/temp_dir.h"
#include "karvo-protocol/host/plugin_process.h"
#include "tests/postgres/fixture.h"
#include "tests/support/paths.h"

namespace karvo_postgres::test {
namespace {

using karvo_protocol::host::PluginProcess;
using karvo_protocol::msg::Json;

// Turns either outcome into text, so an unexpected success shows up as `succeeded` in a comparison
// with an error message.
template <typename T>
std::string failure(const karvo_protocol::host::HostResult<T>& result) {
  return result ? "succeeded" : karvo_protocol::host::text(result.error());
}

// The program as the host runs it; its batches are read back by the
// independent Arrow reader (npm apache-arrow).
TEST(PostgresProgram, ServesTheHostAndWritesArrowOthersRead) {
  KARVO_REQUIRE_SERVICES();
  auto process = PluginProcess::start_for(
      KARVO_POSTGRES_PROGRAM, karvo_protocol::PluginId{karvo_protocol::Kind::Source, "postgres"},
      nullptr, std::nullopt);
  ASSERT_TRUE(process) << failure(process);
  EXPECT_EQ(process->info().version, "0.0.1-alpha-12");
  for (const char* capability : {"sessions", "read_only", "check", "load"})
    EXPECT_TRUE(process->has(capability));
  ASSERT_TRUE(process->open(server_connection(), false));

  karvo_arrow::Schema schema{{{"code", karvo_arrow::DataType::utf8()}}};
  karvo_arrow::ArrayBuilder codes(karvo_arrow::DataType::utf8());
  EXPECT_TRUE(codes.append_bytes("\u00e9t\u00e9 \U0001F600"));
  EXPECT_TRUE(codes.append_bytes(""));
  codes.append_null();
  auto loaded =
      process->load("Codes", schema, {*karvo_arrow::make_batch(schema, {codes.finish()})});
  ASSERT_TRUE(loaded) << failure(loaded);
  EXPECT_EQ(loaded->relation, "karvo_lookup_Codes");
  EXPECT_EQ(loaded->rows, 3u);

  std::mutex mutex;
  std::vector<karvo_arrow::RecordBatch> batches;
  // Returning no text tells the host that the batch was kept; a text would end the execute with
  // that failure.
  auto keep = [&](karvo_arrow::RecordBatch batch) -> std::optional<std::string> {
    std::lock_guard lock(mutex);
    batches.push_back(std::move(batch));
    return std::nullopt;
  };
  auto executed = process->execute(
      "select code, 12.5::numeric(6,2) as amount, '2024-01-31 10:00:00+00'::timestamptz as at "
      "from karvo_lookup_codes order by code nulls last",
      std::nullopt, keep);
  ASSERT_TRUE(executed) << failure(executed);
  // The stream below takes its schema from the first batch, so there must be one.
  ASSERT_EQ(batches.size(), 1u);

  auto folder = *karvo::TempDir::create();
  const auto path = folder.path() / "rows.arrows";
  auto bytes = karvo_arrow::ipc::write_stream(batches[0].schema, batches);
  ASSERT_TRUE(bytes) << bytes.error();
  // The temporary stream is closed at the end of this statement, so the bytes are on disk before
  // Node opens the file.
  std::ofstream(path, std::ios::binary) << *bytes;
  auto described = karvo::test::run_command(
      fmt::format("KARVO_NODE_MODULES='{}' node '{}' describe '{}'",
                  karvo::test::node_modules().string(), KARVO_ARROW_ORACLE, path.string()));
  ASSERT_EQ(described.status, 0) << described.out;
  auto json = Json::parse(described.out);
  EXPECT_EQ(json["fields"][0]["type"], "Utf8");
  // `numeric(6,2)` must arrive with its precision 6 and scale 2 intact.
  EXPECT_EQ(json["fields"][1]["type"], "Decimal[6e+2]");
  EXPECT_EQ(json["fields"][2]["type"], "Timestamp<MICROSECOND, UTC>");
  // The empty string sorts first and the null comes last, so both must have survived the load and
  // the Arrow file as different values.
  EXPECT_EQ(json["batches"][0]["columns"][0],
            Json::parse("[\"\", \"\u00e9t\u00e9 \U0001F600\", null]"));

  // The error names a prepared statement: PostgreSQL accepts a single command in each, so two
  // commands fail the check.
  EXPECT_EQ(failure(process->check("select 1; select 2")),
            "ERROR: cannot insert multiple commands into a prepared statement");
  PluginProcess::close(std::move(*process));
}

}  // namespace
}  // namespace karvo_postgres::test
