// Fetches a 10-column result (integers, numerics, text, timestamps) as Arrow
// batches encoded to IPC, beside psql's CSV copy of the same query, and
// prints both times, their ratio and this process's peak memory.
//   karvo_postgres_bench <rows> <services.env folder>
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "karvo-arrow/ipc/stream.h"
#include "plugins/postgres/postgres.h"

namespace {

std::map<std::string, std::string> read_env(const std::string& folder) {
  std::map<std::string, std::string> vars;
  std::ifstream in(folder + "/services.env");
  std::string line;
  while (std::getline(in, line)) {
    auto eq = line.find('=');
    if (eq != std::string::npos) vars[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return vars;
}

class IpcSink final : public karvo_protocol::plugin::ResultSink {
 public:
  karvo::Result<void> no_result(std::optional<std::uint64_t>) override { return {}; }
  karvo::Result<void> begin(const karvo_arrow::Schema&) override { return {}; }
  karvo::Result<bool> batch(karvo_arrow::RecordBatch batch) override {
    rows += batch.num_rows;
    auto bytes = karvo_arrow::ipc::write_stream(batch.schema, {batch});
    if (!bytes) return karvo::unexpected(bytes.error());
    encoded_bytes += bytes->size();
    return true;
  }
  int64_t rows = 0;
  std::size_t encoded_bytes = 0;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: karvo_postgres_bench <rows> <services folder>\n");
    return 2;
  }
  const long rows = std::atol(argv[1]);
  auto env = read_env(argv[2]);
  const std::string query = fmt::format(
      "select g as id, g * 7 as a, (g % 1000)::int4 as b, (g * 3)::int8 as c, "
      "(g / 100.0)::numeric(12,2) as amount, (g % 997 * 1.5)::numeric(10,1) as price, "
      "md5(g::text) as label, 'row ' || g as note, "
      "timestamp '2020-01-01' + g * interval '1 second' as at, "
      "timestamptz '2020-01-01 00:00:00+00' + g * interval '1 minute' as at_tz "
      "from generate_series(1, {}) g",
      rows);
  karvo_postgres::Postgres source;
  karvo_protocol::msg::Json connection = {
      {"host", env["PGHOST"]},         {"port", env["PGPORT"]},         {"user", env["PGUSER"]},
      {"password", env["PGPASSWORD"]}, {"database", env["PGDATABASE"]}, {"sslmode", "disable"}};
  if (auto opened = source.open(connection, false); !opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  IpcSink sink;
  auto start = std::chrono::steady_clock::now();
  if (auto done = source.execute(query, std::nullopt, sink); !done) {
    std::fprintf(stderr, "%s\n", done.error().c_str());
    return 1;
  }
  const double karvo_seconds = seconds_since(start);
  const std::string psql = fmt::format(
      "PGPASSWORD='{}' psql -X -q -h '{}' -p '{}' -U '{}' -d '{}' -c \"\\copy ({}) to '/dev/null' "
      "csv\"",
      env["PGPASSWORD"], env["PGHOST"], env["PGPORT"], env["PGUSER"], env["PGDATABASE"], query);
  start = std::chrono::steady_clock::now();
  if (std::system(psql.c_str()) != 0) return 1;
  const double psql_seconds = seconds_since(start);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf(
      "rows %ld: karvo %.2f s (%.1f MB of IPC), psql csv %.2f s, karvo/psql %.2f, peak RSS %ld "
      "MB\n",
      static_cast<long>(sink.rows), karvo_seconds, sink.encoded_bytes / 1e6, psql_seconds,
      karvo_seconds / psql_seconds, usage.ru_maxrss / 1024);
  return 0;
}
