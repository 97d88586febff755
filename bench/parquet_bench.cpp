// Parquet figures: 10 million rows (int64, float64, 20-byte text, timestamp
// with zone, decimal128(18,2)) written through the plugin program, beside
// DuckDB (npm, one thread) writing the same rows with Snappy in the same run;
// DuckDB checks that both files hold the same rows. Also the plugin's peak
// memory at 1 and 5 million rows, each measured in a process of its own.
#include <fmt/format.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "karvo-arrow/builder.h"
#include "karvo-base/temp_dir.h"
#include "karvo-protocol/host/plugin_process.h"

namespace {

namespace kp = karvo_protocol;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kRows = 10'000'000;
// One million rows make 15 full batches and one of 16,960 rows; the last batch simply carries what
// is left.
constexpr std::int64_t kRowsPerBatch = 65536;
constexpr std::int64_t kBaseMicros = 1'704'067'200'000'000;  // 2024-01-01 00:00:00 UTC

// Builds rows from their index alone, so batches follow on from each other without shared state,
// and the same index gives the same row in a run of any size.
karvo_arrow::RecordBatch make_batch(std::int64_t first, std::int64_t count) {
  // The builder and the schema field share this one type, so the unit and the zone can't drift
  // apart.
  const auto stamp_type =
      karvo_arrow::DataType::timestamp(karvo_arrow::TimeUnit::Microsecond, "UTC");
  karvo_arrow::ArrayBuilder ids(karvo_arrow::DataType::int64());
  karvo_arrow::ArrayBuilder values(karvo_arrow::DataType::float64());
  karvo_arrow::ArrayBuilder labels(karvo_arrow::DataType::utf8());
  karvo_arrow::ArrayBuilder stamps(stamp_type);
  karvo_arrow::ArrayBuilder amounts(karvo_arrow::DataType::decimal128(18, 2));
  for (std::int64_t i = first; i < first + count; ++i) {
    ids.append_int(i);
    values.append_float(static_cast<double>(i) * 0.25);
    // Six characters of "label " plus 14 padded digits give the 20 bytes. Labels repeat after a
    // million rows, so row 1,000,000 has the label of row 0.
    static_cast<void>(labels.append_bytes(fmt::format("label {:014}", i % 1'000'000)));
    stamps.append_int(kBaseMicros + i * 1'000'000);
    // An unscaled integer at scale 2: row 1001 stores 7007, which is 70.07.
    amounts.append_decimal128(i * 7);
  }
  karvo_arrow::Schema schema{{{"id", karvo_arrow::DataType::int64(), true, {}},
                              {"value", karvo_arrow::DataType::float64(), true, {}},
                              {"label", karvo_arrow::DataType::utf8(), true, {}},
                              {"at", stamp_type, true, {}},
                              {"amount", karvo_arrow::DataType::decimal128(18, 2), true, {}}},
                             {}};
  return *karvo_arrow::make_batch(
      schema, {ids.finish(), values.finish(), labels.finish(), stamps.finish(), amounts.finish()});
}

// Holds the whole data set in memory at once, so a caller can send it without generation costs in
// between. Zero rows give an empty list.
std::vector<karvo_arrow::RecordBatch> make_rows(std::int64_t rows) {
  std::vector<karvo_arrow::RecordBatch> batches;
  for (std::int64_t first = 0; first < rows; first += kRowsPerBatch) {
    batches.push_back(make_batch(first, std::min(kRowsPerBatch, rows - first)));
  }
  return batches;
}

// Seconds the plugin took from `write` to `written`, or a negative number.
// The plugin starts before the rows are made: a child forked from a process
// that holds them would count them in its peak memory until it execs.
double write_through_plugin(const std::filesystem::path& path, std::int64_t rows) {
  auto plugin = kp::host::PluginProcess::start_for(KARVO_BENCH_PARQUET_PLUGIN, std::nullopt,
                                                   nullptr, std::nullopt);
  if (!plugin) {
    std::fprintf(stderr, "can't start the plugin: %s\n", kp::host::text(plugin.error()).c_str());
    return -1;
  }
  const std::vector<karvo_arrow::RecordBatch> batches = make_rows(rows);
  // The clock starts only now, leaving plugin start and row generation out of the result.
  const auto started = Clock::now();
  const std::vector<kp::msg::ResultSetMeta> sets = {
      {"rows", "select", 1, std::nullopt, std::nullopt, {}}};
  if (!plugin->write_begin(path.string(), "parquet", kp::msg::Json::object(), sets, std::nullopt))
    return -1;
  for (const auto& batch : batches) {
    if (!plugin->send_batch(batch)) return -1;
  }
  // The result set has to be closed after its last batch and before the write is finished.
  if (!plugin->send_result_set_end()) return -1;
  // Blocks until the plugin reports the outcome, so the time includes work it does after the last
  // batch arrives.
  auto written = plugin->write_finish_with_warnings();
  if (!written) {
    std::fprintf(stderr, "the plugin failed: %s\n", kp::host::text(written.error()).c_str());
    return -1;
  }
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  kp::host::PluginProcess::close(std::move(*plugin));
  return seconds;
}

// In a process of its own, so that only the plugin is among its children.
long plugin_peak_kilobytes(const char* self, std::int64_t rows) {
  const auto result = karvo::TempDir::create();
  // Runs this same program again in its --memory mode, which main hands to measure_memory. The new
  // process prints one number, read back through the pipe.
  const std::string command =
      fmt::format("'{}' --memory {} '{}'", self, rows, (result->path() / "m.parquet").string());
  std::FILE* pipe = ::popen(command.c_str(), "r");
  long kilobytes = -1;
  // A failed start, or a run that printed no number, is reported as -1.
  if (pipe == nullptr || std::fscanf(pipe, "%ld", &kilobytes) != 1) kilobytes = -1;
  if (pipe != nullptr) ::pclose(pipe);
  return kilobytes;
}

// The child side of plugin_peak_kilobytes. Standard output may carry nothing but the number, since
// the parent scans it from the start; the failure messages of write_through_plugin go to standard
// error.
int measure_memory(std::int64_t rows, const char* path) {
  if (write_through_plugin(path, rows) < 0) return 1;
  // RUSAGE_CHILDREN covers only children that have ended and been waited for, so it is read after
  // write_through_plugin has closed the plugin. The rows held by this process itself don't count.
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  // Linux gives ru_maxrss in kilobytes, which is why main divides by 1024 to print megabytes.
  std::printf("%ld\n", usage.ru_maxrss);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come before the normal benchmark, or the memory child would start measuring children of
  // its own.
  if (argc == 4 && std::string(argv[1]) == "--memory")
    return measure_memory(std::atoll(argv[2]), argv[3]);
  // The peak is the largest among all the children waited for and never falls, so two sizes
  // measured in one process could hide the smaller one. Each size therefore gets a new process.
  const long peak_1m = plugin_peak_kilobytes(argv[0], 1'000'000);
  const long peak_5m = plugin_peak_kilobytes(argv[0], 5'000'000);

  auto folder = karvo::TempDir::create();
  const auto ours = folder->path() / "ours.parquet";
  const auto theirs = folder->path() / "duckdb.parquet";
  // Our file has to exist before the DuckDB command runs, because that script gets both paths in
  // order to compare the rows.
  const double our_seconds = write_through_plugin(ours, kRows);
  if (our_seconds < 0) return 1;

  std::string output;
  {
    const std::string command = fmt::format("node '{}' {} '{}' '{}'", KARVO_BENCH_DUCKDB_SCRIPT,
                                            kRows, theirs.string(), ours.string());
    std::FILE* pipe = ::popen(command.c_str(), "r");
    char buffer[4096];
    size_t n;
    // Collects the script's output until it ends. If the pipe couldn't be opened, the loop is
    // skipped and the check below reports the failure.
    while (pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0)
      output.append(buffer, n);
    if (pipe == nullptr || ::pclose(pipe) != 0) {
      std::fprintf(stderr, "the DuckDB side failed\n");
      return 1;
    }
  }
  const auto duck = nlohmann::json::parse(output);
  // This is the time the script reports for itself, not the length of the whole command.
  const double duck_seconds = duck["seconds"];
  std::printf("parquet plugin: %lld rows in %.2f s, %.1f MB\n", static_cast<long long>(kRows),
              our_seconds, static_cast<double>(std::filesystem::file_size(ours)) / 1e6);
  std::printf("duckdb (1 thread, snappy): %.2f s, %.1f MB\n", duck_seconds,
              static_cast<double>(std::filesystem::file_size(theirs)) / 1e6);
  // Our time is on top, so below 1 means the plugin was quicker: 3 s against 4 s prints 0.75x.
  std::printf("time ratio: %.2fx duckdb's\n", our_seconds / duck_seconds);
  // Two equally incomplete files would show no differences, so "yes" also requires the full row
  // count.
  std::printf(
      "same rows: %s (%lld rows read back; %lld only in ours, %lld only in duckdb's)\n",
      duck["only_ours"] == 0 && duck["only_duckdb"] == 0 && duck["rows"] == kRows ? "yes" : "NO",
      static_cast<long long>(duck["rows"].get<std::int64_t>()),
      static_cast<long long>(duck["only_ours"].get<std::int64_t>()),
      static_cast<long long>(duck["only_duckdb"].get<std::int64_t>()));
  std::printf("plugin peak memory: %.1f MB at 1M rows, %.1f MB at 5M rows\n",
              static_cast<double>(peak_1m) / 1024, static_cast<double>(peak_5m) / 1024);
  return duck["only_ours"] == 0 && duck["only_duckdb"] == 0 ? 0 : 1;
}
