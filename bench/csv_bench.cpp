// Delimited-text figures: 10 million rows (integers, floats, text, timestamps,
// decimals) written to CSV through the plugin program, beside python3's csv
// module writing the same rows in the same run. Prints MB/s and the ratio.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "karvo-arrow/builder.h"
#include "karvo-base/temp_dir.h"
#include "karvo-protocol/host/plugin_process.h"

namespace {

namespace kp = karvo_protocol;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kRows = 10'000'000;
// 10,000,000 rows make 152 full batches and a last one of 38,528 rows, so the plugin also has to
// take a batch shorter than the others.
constexpr std::int64_t kRowsPerBatch = 65536;
constexpr std::int64_t kBaseMicros = 1'704'067'200'000'000;  // 2024-01-01 00:00:00

// Builds rows first to first + count - 1. Each value depends only on the row index, so separately
// made batches join into one sequence and kPythonWriter can compute the same rows from its loop
// counter. Row 1001 is id 1001, value 250.25, label "label 1", time 00:16:41 and amount 70.07. A
// change to a formula here has to be made in the script too.
karvo_arrow::RecordBatch make_batch(std::int64_t first, std::int64_t count) {
  karvo_arrow::ArrayBuilder ids(karvo_arrow::DataType::int64());
  karvo_arrow::ArrayBuilder values(karvo_arrow::DataType::float64());
  karvo_arrow::ArrayBuilder labels(karvo_arrow::DataType::utf8());
  karvo_arrow::ArrayBuilder stamps(karvo_arrow::DataType::timestamp(karvo_arrow::TimeUnit::Microsecond));
  karvo_arrow::ArrayBuilder amounts(karvo_arrow::DataType::decimal128(18, 2));
  for (std::int64_t i = first; i < first + count; ++i) {
    ids.append_int(i);
    // Multiples of 0.25 are exact in a double at these sizes, so both writers start from identical
    // values.
    values.append_float(static_cast<double>(i) * 0.25);
    static_cast<void>(labels.append_bytes(fmt::format("label {}", i % 1000)));
    stamps.append_int(kBaseMicros + i * 1'000'000);
    // The decimal has scale 2, so the integer holds hundredths: 7007 stands for 70.07. The script
    // splits the same integer by 100 to print it.
    amounts.append_decimal128(i * 7);
  }
  karvo_arrow::Schema schema{{{"id", karvo_arrow::DataType::int64(), true, {}},
                              {"value", karvo_arrow::DataType::float64(), true, {}},
                              {"label", karvo_arrow::DataType::utf8(), true, {}},
                              {"at", karvo_arrow::DataType::timestamp(karvo_arrow::TimeUnit::Microsecond), true, {}},
                              {"amount", karvo_arrow::DataType::decimal128(18, 2), true, {}}},
                             {}};
  // Arrays are matched to the schema's fields by position, so both lists must keep the same order.
  return *karvo_arrow::make_batch(schema, {ids.finish(), values.finish(), labels.finish(), stamps.finish(),
                                           amounts.finish()});
}

// Takes the output path and the row count as arguments. newline="" stops Python's text layer from
// translating the line ends that the csv module writes itself.
constexpr const char* kPythonWriter = R"py(
import csv, sys, datetime
base = datetime.datetime(2024, 1, 1)
with open(sys.argv[1], "w", newline="") as f:
    w = csv.writer(f)
    w.writerow(["id", "value", "label", "at", "amount"])
    for i in range(int(sys.argv[2])):
        a = i * 7
        w.writerow((i, repr(i * 0.25), "label %d" % (i % 1000),
                    (base + datetime.timedelta(seconds=i)).strftime("%Y-%m-%d %H:%M:%S"), "%d.%02d" % (a // 100, a % 100)))
)py";

}  // namespace

int main() {
  auto folder = karvo::TempDir::create();
  const auto ours = folder->path() / "ours.csv";
  const auto theirs = folder->path() / "python.csv";
  std::vector<karvo_arrow::RecordBatch> batches;
  // All batches are built before the clock starts, so the plugin's time doesn't include making the
  // rows.
  for (std::int64_t first = 0; first < kRows; first += kRowsPerBatch) {
    batches.push_back(make_batch(first, std::min(kRowsPerBatch, kRows - first)));
  }
  auto plugin = kp::host::PluginProcess::start_for(KARVO_BENCH_CSV_PLUGIN, std::nullopt, nullptr, std::nullopt);
  if (!plugin) {
    std::fprintf(stderr, "can't start the plugin: %s\n", kp::host::text(plugin.error()).c_str());
    return 1;
  }
  const auto started = Clock::now();
  // Declares one result set. The batches sent next belong to it, and it has to be ended before the
  // write is finished.
  const std::vector<kp::msg::ResultSetMeta> sets = {{"rows", "select", 1, std::nullopt, std::nullopt, {}}};
  if (!plugin->write_begin(ours.string(), "csv", kp::msg::Json::object(), sets, std::nullopt)) return 1;
  for (const auto& batch : batches) {
    if (!plugin->send_batch(batch)) return 1;
  }
  if (!plugin->send_result_set_end()) return 1;
  // Waiting for the plugin's final answer stays inside the timed span; otherwise only the sending
  // would be measured.
  if (!plugin->write_finish_with_warnings()) return 1;
  const double our_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  kp::host::PluginProcess::close(std::move(*plugin));

  // This span covers writing the script, starting the interpreter and computing the rows as well
  // as the CSV output.
  const auto python_started = Clock::now();
  const std::string script = (folder->path() / "writer.py").string();
  std::FILE* file = std::fopen(script.c_str(), "w");
  std::fputs(kPythonWriter, file);
  // Closing flushes the buffered script to disk before the interpreter opens it.
  std::fclose(file);
  if (std::system(fmt::format("/usr/bin/python3 {} {} {}", script, theirs.string(), kRows).c_str()) != 0) return 1;
  const double python_seconds = std::chrono::duration<double>(Clock::now() - python_started).count();

  const double megabytes = static_cast<double>(std::filesystem::file_size(ours)) / 1e6;
  std::printf("csv plugin: %lld rows, %.1f MB in %.2f s: %.1f MB/s\n", static_cast<long long>(kRows), megabytes,
              our_seconds, megabytes / our_seconds);
  std::printf("python3 csv: %.1f MB in %.2f s\n", static_cast<double>(std::filesystem::file_size(theirs)) / 1e6,
              python_seconds);
  // Python's time is on top, so 10 s against 2 s prints 5.0x.
  std::printf("ratio: %.1fx faster\n", python_seconds / our_seconds);
}
