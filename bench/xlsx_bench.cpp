// Workbook figures: N rows (default 1,000,000) of 10 columns (integers,
// floats, text, dates, timestamps, decimals) written through the xlsx plugin
// program, beside python3-xlsxwriter in constant-memory mode writing the same
// rows in the same run. Prints both times, the ratio and the plugin's peak
// memory, which must not grow with N: run it at 1 and 3 million rows
// (bench/xlsx_bench.sh does both).   karvo_xlsx_bench [rows]
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "karvo-arrow/builder.h"
#include "karvo-base/temp_dir.h"
#include "karvo-protocol/host/plugin_process.h"

namespace {

namespace kp = karvo_protocol;
using Clock = std::chrono::steady_clock;
using karvo_arrow::DataType;
using karvo_arrow::TimeUnit;

// Streams generated batches to an xlsx plugin process, then has an embedded Python script write
// the same rows and compares the times. The write follows a fixed order: begin, batches, end of
// the result set, finish. schema, make_batch and kPythonWriter describe the same ten columns and
// must be changed together, or the ratio compares different work. The plugin is closed before its
// peak memory is read, and that is read before Python starts.
constexpr std::int64_t kDefaultRows = 1'000'000;
constexpr std::int64_t kRowsPerBatch = 65536;
// The same day as kBaseDays, in microseconds: 19723 * 86,400 * 1,000,000.
constexpr std::int64_t kBaseMicros = 1'704'067'200'000'000;  // 2024-01-01 00:00:00
constexpr std::int64_t kBaseDays = 19723;                    // 2024-01-01

karvo_arrow::Schema schema() {
  return {{{"id", DataType::int64(), true, {}},
           {"quantity", DataType::int32(), true, {}},
           {"price", DataType::float64(), true, {}},
           {"ratio", DataType::float64(), true, {}},
           {"name", DataType::utf8(), true, {}},
           {"region", DataType::utf8(), true, {}},
           {"day", DataType::date32(), true, {}},
           {"stamp", DataType::timestamp(TimeUnit::Microsecond), true, {}},
           {"amount", DataType::decimal128(18, 2), true, {}},
           {"total", DataType::decimal128(18, 2), true, {}}},
          {}};
}

// Builds rows first to first + count - 1. Each value depends on the row number alone, so the batch
// size doesn't affect the data and the Python loop can compute the same values.
karvo_arrow::RecordBatch make_batch(std::int64_t first, std::int64_t count) {
  const karvo_arrow::Schema fields = schema();
  std::vector<karvo_arrow::ArrayBuilder> builders;
  for (const auto& field : fields.fields) builders.emplace_back(field.type);
  for (std::int64_t i = first; i < first + count; ++i) {
    // Builders are addressed by position, so each index and append call has to match the field at
    // that place in schema().
    builders[0].append_int(i);
    builders[1].append_int(i % 1000);
    builders[2].append_float(static_cast<double>(i) * 0.25);
    builders[3].append_float(static_cast<double>(i % 997) / 7);
    static_cast<void>(builders[4].append_bytes(fmt::format("name {}", i)));
    static_cast<void>(builders[5].append_bytes(fmt::format("region {}", i % 50)));
    builders[6].append_int(kBaseDays + i % 3650);
    builders[7].append_int(kBaseMicros + i * 1'000'000);
    // Decimals are appended as unscaled integers and the type's scale of 2 places the point: row 3
    // appends 21, meaning 0.21, which Python writes as i * 7 / 100.
    builders[8].append_decimal128(i * 7);
    builders[9].append_decimal128(i % 100000);
  }
  std::vector<karvo_arrow::Array> arrays;
  for (auto& builder : builders) arrays.push_back(builder.finish());
  return *karvo_arrow::make_batch(fields, std::move(arrays));
}

// Takes the output path, the row count and a folder for temporary files. A worksheet holds at most
// 1,048,576 rows, so a new one starts every 1,000,000: row 1,000,000 opens "rows (2)", with its
// header in row 0 and data again from row 1. In constant-memory mode xlsxwriter flushes a row once
// a later one begins, so the cells must be written row by row.
constexpr const char* kPythonWriter = R"py(
import datetime, sys
import xlsxwriter
rows = int(sys.argv[2])
book = xlsxwriter.Workbook(sys.argv[1], {"constant_memory": True, "tmpdir": sys.argv[3]})
bold = book.add_format({"bold": True})
date = book.add_format({"num_format": "yyyy-mm-dd"})
stamp = book.add_format({"num_format": "yyyy-mm-dd hh:mm:ss"})
names = ["id", "quantity", "price", "ratio", "name", "region", "day", "stamp", "amount", "total"]
day0 = datetime.date(2024, 1, 1)
base = datetime.datetime(2024, 1, 1)
sheet = None
for i in range(rows):
    if i % 1000000 == 0:
        sheet = book.add_worksheet("rows" if i == 0 else "rows (%d)" % (i // 1000000 + 1))
        for c, name in enumerate(names):
            sheet.write_string(0, c, name, bold)
        r = 1
    sheet.write_number(r, 0, i)
    sheet.write_number(r, 1, i % 1000)
    sheet.write_number(r, 2, i * 0.25)
    sheet.write_number(r, 3, (i % 997) / 7)
    sheet.write_string(r, 4, "name %d" % i)
    sheet.write_string(r, 5, "region %d" % (i % 50))
    sheet.write_datetime(r, 6, day0 + datetime.timedelta(days=i % 3650), date)
    sheet.write_datetime(r, 7, base + datetime.timedelta(seconds=i), stamp)
    sheet.write_number(r, 8, i * 7 / 100)
    sheet.write_number(r, 9, (i % 100000) / 100)
    r += 1
book.close()
)py";

}  // namespace

int main(int argc, char** argv) {
  const std::int64_t rows = argc > 1 ? std::atoll(argv[1]) : kDefaultRows;
  auto folder = karvo::TempDir::create();
  const auto ours = folder->path() / "ours.xlsx";
  const auto theirs = folder->path() / "python.xlsx";
  // Started ahead of the clock, so our time leaves out the launch of the plugin.
  auto plugin = kp::host::PluginProcess::start_for(KARVO_BENCH_XLSX_PLUGIN, std::nullopt, nullptr, std::nullopt);
  if (!plugin) {
    std::fprintf(stderr, "can't start the plugin: %s\n", kp::host::text(plugin.error()).c_str());
    return 1;
  }
  // Batches are made as they are sent, so the bench's own memory stays flat too.
  const auto started = Clock::now();
  const std::vector<kp::msg::ResultSetMeta> sets = {{"rows", "select", 1, std::nullopt, std::nullopt, {}}};
  if (!plugin->write_begin(ours.string(), "xlsx", kp::msg::Json::object(), sets, std::nullopt)) return 1;
  double making_seconds = 0;
  // The last batch takes what remains: 1,000,000 rows make 15 full batches and one of 16,960.
  for (std::int64_t first = 0; first < rows; first += kRowsPerBatch) {
    const auto making = Clock::now();
    const auto batch = make_batch(first, std::min(kRowsPerBatch, rows - first));
    // Summed apart and deducted below, so that generating the data isn't charged to the plugin.
    making_seconds += std::chrono::duration<double>(Clock::now() - making).count();
    if (!plugin->send_batch(batch)) return 1;
  }
  if (!plugin->send_result_set_end()) return 1;
  auto written = plugin->write_finish_with_warnings();
  if (!written) {
    std::fprintf(stderr, "write failed: %s\n", kp::host::text(written.error()).c_str());
    return 1;
  }
  // Taken after the finish call has returned, so completing the workbook is part of the measured
  // time.
  const double our_seconds = std::chrono::duration<double>(Clock::now() - started).count() - making_seconds;
  kp::host::PluginProcess::close(std::move(*plugin));
  // RUSAGE_CHILDREN covers only children that have ended and been waited for, hence the close
  // first. Its ru_maxrss is the largest child's, in kB on Linux, so reading it after the Python
  // run could report Python's peak instead.
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  const long plugin_peak_kb = usage.ru_maxrss;

  const std::string script = (folder->path() / "writer.py").string();
  // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
  // script before Python opens it.
  std::ofstream(script) << kPythonWriter;
  const auto python_started = Clock::now();
  if (std::system(fmt::format("/usr/bin/python3 {} {} {} {}", script, theirs.string(), rows, folder->path().string())
                      .c_str()) != 0) {
    return 1;
  }
  const double python_seconds = std::chrono::duration<double>(Clock::now() - python_started).count();

  std::printf("xlsx plugin: %lld rows x 10 columns, %.1f MB in %.2f s (batches made apart: %.2f s), peak %.1f MB\n",
              static_cast<long long>(rows), static_cast<double>(std::filesystem::file_size(ours)) / 1e6, our_seconds,
              making_seconds, static_cast<double>(plugin_peak_kb) / 1024);
  std::printf("python3-xlsxwriter (constant memory): %.1f MB in %.2f s\n",
              static_cast<double>(std::filesystem::file_size(theirs)) / 1e6, python_seconds);
  // Python's time over ours: 60 s against 6 s prints 10.0x.
  std::printf("ratio: %.1fx faster\n", python_seconds / our_seconds);
}
