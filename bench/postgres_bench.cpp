// The PostgreSQL source on its own: a stored table of the column types
// reports carry (bigint and integer keys, numeric(12,2), float8, non-ASCII
// text, nullable text, timestamp, timestamptz, date, bool), read through
// Postgres::execute and written as Arrow frames to /dev/null the way the
// plugin program writes them, beside psql's CSV copy of the same query.
// Alternating runs; prints the medians, their ratio and the peak memory.
//   karvo_postgres_bench <rows> <services.env folder> [runs]
// The table (karvo_bench_<rows>) is made once and kept for later runs.
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <vector>

#include "karvo-protocol/plugin/streaming.h"
#include "plugins/postgres/postgres.h"

namespace {

// Splits at the first equals sign, so a value may contain more of them: KEY=a=b gives a=b. Lines
// without one are skipped, a repeated key keeps its last value, and quotes or spaces stay part of
// the text. A file that can't be opened gives an empty map.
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

// Counts what passes on its way to the frames.
class CountingSink final : public karvo_protocol::plugin::ResultSink {
 public:
  // Keeps a reference only, so the inner sink must outlive this one.
  explicit CountingSink(karvo_protocol::plugin::ResultSink& inner) : inner_(inner) {}
  karvo::Result<void> no_result(std::optional<std::uint64_t> rows_affected) override {
    return inner_.no_result(rows_affected);
  }
  karvo::Result<void> begin(const karvo_arrow::Schema& schema) override { return inner_.begin(schema); }
  karvo::Result<bool> batch(karvo_arrow::RecordBatch batch) override {
    // Counted before the batch is moved into the inner sink, as its contents can't be relied on
    // afterwards.
    rows += batch.num_rows;
    ++batches;
    // The inner sink's answer goes back unchanged, so wrapping it doesn't alter how the source
    // proceeds.
    return inner_.batch(std::move(batch));
  }
  std::int64_t rows = 0;
  std::int64_t batches = 0;

 private:
  karvo_protocol::plugin::ResultSink& inner_;
};

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Sorts its own copy, leaving the caller's run order alone. Five values give the third smallest;
// with an even number it takes the upper of the two middle ones. It needs at least one value.
double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: karvo_postgres_bench <rows> <services folder> [runs]\n");
    return 2;
  }
  const long rows = std::atol(argv[1]);
  const int runs = argc == 4 ? std::atoi(argv[3]) : 5;
  auto env = read_env(argv[2]);
  // The row count is part of the name, so tables of several sizes can exist side by side.
  const std::string table = fmt::format("karvo_bench_{}", rows);
  // An existing table is left as it is, so an edit to these columns takes effect only after the
  // old table is dropped. Rows are functions of g: g = 35 gives customer_id 35, amount 0.35, ratio
  // 5, a null note because 35 divides by 5, and flag false because it doesn't divide by 3.
  const std::string make_table = fmt::format(
      "create table if not exists {} as "
      "select g::bigint as id, (g % 100000)::integer as customer_id, "
      "((g % 1000000) / 100.0)::numeric(12,2) as amount, g / 7.0::float8 as ratio, "
      "'Ünïcødé name ' || (g % 5000) || ' – café' as name, "
      "case when g % 5 = 0 then null else 'note ' || g end as note, "
      "timestamp '2020-01-01' + g * interval '17 second' as created_at, "
      "timestamptz '2020-01-01 00:00:00+00' + g * interval '1 minute' as updated_at, "
      "date '2020-01-01' + (g % 2000) as day, g % 3 = 0 as flag "
      "from generate_series(1, {}) g",
      table, rows);
  const std::string query = fmt::format("select * from {}", table);
  karvo_postgres::Postgres source;
  // A setting absent from the file reaches the connection as an empty string.
  karvo_protocol::msg::Json connection = {
      {"host", env["PGHOST"]},         {"port", env["PGPORT"]},         {"user", env["PGUSER"]},
      {"password", env["PGPASSWORD"]}, {"database", env["PGDATABASE"]}, {"sslmode", "disable"}};
  if (auto opened = source.open(connection, false); !opened) {
    std::fprintf(stderr, "%s\n", opened.error().c_str());
    return 1;
  }
  // Creates the table, then analyzes it so the planner has statistics before the timed runs. Both
  // go through the same execute as the query, with their frames collected in a string that nobody
  // reads.
  for (const std::string& setup : {make_table, fmt::format("analyze {}", table)}) {
    karvo_protocol::frame::StringWriter ignored;
    karvo_protocol::plugin::Output output(ignored);
    karvo_protocol::plugin::FrameSink sink(output, std::nullopt);
    if (auto done = source.execute(setup, std::nullopt, sink); !done) {
      std::fprintf(stderr, "%s\n", done.error().c_str());
      return 1;
    }
  }
  // \copy sends the rows to the client, which discards them, so psql has to receive the data just
  // as our source does. -X ignores a personal startup file that could change its behaviour.
  const std::string psql = fmt::format(
      "PGPASSWORD='{}' psql -X -q -h '{}' -p '{}' -U '{}' -d '{}' -c \"\\copy ({}) to '/dev/null' csv\"",
      env["PGPASSWORD"], env["PGHOST"], env["PGPORT"], env["PGUSER"], env["PGDATABASE"], query);
  std::vector<double> karvo_times;
  std::vector<double> psql_times;
  std::int64_t batches = 0;
  for (int run = 0; run < runs; ++run) {
    // Each run gets a new chain of writer, output and sinks, built before the clock starts.
    // Close-on-exec keeps the descriptor out of the psql process started below.
    karvo_protocol::frame::FdWriter writer(karvo::UniqueFd(::open("/dev/null", O_WRONLY | O_CLOEXEC)));
    karvo_protocol::plugin::Output output(writer);
    karvo_protocol::plugin::FrameSink frames(output, std::nullopt);
    CountingSink sink(frames);
    auto start = std::chrono::steady_clock::now();
    if (auto done = source.execute(query, std::nullopt, sink); !done) {
      std::fprintf(stderr, "%s\n", done.error().c_str());
      return 1;
    }
    karvo_times.push_back(seconds_since(start));
    // The query is the same in each run, so the last count serves for the report.
    batches = sink.batches;
    // Running psql straight after our read in each round spreads slow changes in machine load over
    // both sides. This span includes the shell, psql's start and its login, while our source
    // connected once before the loop.
    start = std::chrono::steady_clock::now();
    if (std::system(psql.c_str()) != 0) return 1;
    psql_times.push_back(seconds_since(start));
  }
  // RUSAGE_SELF leaves psql out. The peak covers the whole life of this process, including the
  // setup statements, and comes in kilobytes on Linux.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double karvo_seconds = median(karvo_times);
  const double psql_seconds = median(psql_times);
  // Our time is on top of the ratio, so below 1 means the source was quicker than psql.
  std::printf("rows %ld in %ld batches: karvo %.3f s, psql csv %.3f s (medians of %d), karvo/psql %.2f, peak RSS %ld MB\n",
              rows, static_cast<long>(batches), karvo_seconds, psql_seconds, runs, karvo_seconds / psql_seconds,
              usage.ru_maxrss / 1024);
  return 0;
}
