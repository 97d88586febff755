// Template filling figures: a template's block filled with 200,000 rows of
// 10 columns, under it a totals row and beside it a summary sheet reading
// it, through the xlsx plugin program; beside it python3-openpyxl loading
// the same template, inserting and writing the same rows and saving, in the
// same run. Prints both times, the ratio and the plugin's peak memory.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>

#include "karvo-arrow/builder.h"
#include "karvo-base/temp_dir.h"
#include "karvo-protocol/host/plugin_process.h"

namespace {

namespace kp = karvo_protocol;
using Clock = std::chrono::steady_clock;

// Has the xlsx plugin and an openpyxl script fill the same template with the same rows, and
// compares the times. A Python script makes the template first, and the batches are built before
// the clock starts, so unlike a streaming run nothing has to be deducted. The plugin's peak memory
// is read from /proc while the process still exists, so that step sits between the finished write
// and the close. make_batch and kPythonFiller compute the same values and must be kept in step.
constexpr std::int64_t kRows = 200'000;
constexpr std::int64_t kRowsPerBatch = 65536;

// The ten columns appear in three places, the appends, the schema list and the finish list; the
// last two are matched by position, so their order must agree.
karvo_arrow::RecordBatch make_batch(std::int64_t first, std::int64_t count) {
  using karvo_arrow::DataType;
  karvo_arrow::ArrayBuilder name(DataType::utf8());
  karvo_arrow::ArrayBuilder qty(DataType::int64());
  karvo_arrow::ArrayBuilder amount(DataType::float64());
  karvo_arrow::ArrayBuilder day(DataType::date32());
  karvo_arrow::ArrayBuilder code(DataType::utf8());
  karvo_arrow::ArrayBuilder even(DataType::boolean());
  karvo_arrow::ArrayBuilder ratio(DataType::float64());
  karvo_arrow::ArrayBuilder bucket(DataType::int64());
  karvo_arrow::ArrayBuilder label(DataType::utf8());
  karvo_arrow::ArrayBuilder big(DataType::int64());
  for (std::int64_t i = first; i < first + count; ++i) {
    static_cast<void>(name.append_bytes(fmt::format("item {}", i)));
    qty.append_int(i % 97);
    amount.append_float(static_cast<double>(i) * 0.5);
    // 19723 is 2024-01-01 counted in days from 1970, the base date of the Python script. Row 365
    // starts over at that day.
    day.append_int(19723 + i % 365);
    // Padded to six digits like Python's %06d: row 42 gives "C000042".
    static_cast<void>(code.append_bytes(fmt::format("C{:06}", i)));
    even.append_bool(i % 2 == 0);
    ratio.append_float(static_cast<double>(i) / 7);
    // Multiplied first, then reduced: row 150 gives 1050 % 1000 = 50.
    bucket.append_int(i * 7 % 1000);
    static_cast<void>(label.append_bytes(fmt::format("label {}", i % 1000)));
    // Reaches 199,999,599,997 in the last row, too large for 32 bits but still exact as a double,
    // the form in which spreadsheets keep numbers.
    big.append_int(i * 1000003);
  }
  karvo_arrow::Schema schema;
  // Only the first entry spells out std::pair; it fixes the element type that the other braces are
  // converted to.
  for (const auto& [field, type] : {std::pair{"name", DataType::utf8()}, {"qty", DataType::int64()},
                                    {"amount", DataType::float64()}, {"day", DataType::date32()},
                                    {"code", DataType::utf8()}, {"even", DataType::boolean()},
                                    {"ratio", DataType::float64()}, {"bucket", DataType::int64()},
                                    {"label", DataType::utf8()}, {"big", DataType::int64()}}) {
    schema.fields.push_back({field, type, true, {}});
  }
  return *karvo_arrow::make_batch(schema, {name.finish(), qty.finish(), amount.finish(), day.finish(), code.finish(),
                                           even.finish(), ratio.finish(), bucket.finish(), label.finish(), big.finish()});
}

// Takes the template, the output path and the row count. Row 6 is the first data row, so inserting
// rows - 1 rows at 7 moves what lies below it down and makes room: 200,000 rows fill rows 6 to
// 200,005.
constexpr const char* kPythonFiller = R"py(
import datetime, sys
import openpyxl
book = openpyxl.load_workbook(sys.argv[1])
sheet = book["Data"]
rows = int(sys.argv[3])
sheet.insert_rows(7, rows - 1)
base = datetime.date(2024, 1, 1)
for i in range(rows):
    r = 6 + i
    values = ("item %d" % i, i % 97, i * 0.5, base + datetime.timedelta(days=i % 365), "C%06d" % i,
              i % 2 == 0, i / 7, i * 7 % 1000, "label %d" % (i % 1000), i * 1000003)
    for c, value in enumerate(values, start=1):
        sheet.cell(r, c, value)
book.save(sys.argv[2])
)py";

/// Peak resident kB of our child running `program`, read while it is alive.
long child_peak_kb(const std::string& program) {
  // Entries of /proc that aren't processes have no readable stat file of this form, so the
  // extraction below fails and they are skipped.
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string pid, comm, state;
    long parent = 0;
    // stat begins with pid, name in parentheses, state and parent pid. Matching the parent keeps
    // out a plugin of the same name started by another program.
    if (!(stat >> pid >> comm >> state >> parent) || parent != ::getpid()) continue;
    // Linux cuts this name to 15 characters, so "karvo-format-xlsx" shows up as
    // "(karvo-format-xl)"; comparing the full name would never match. find also steps over the
    // parentheses.
    if (comm.find(program.substr(0, 15)) == std::string::npos) continue;
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      // The figure is already in kB, and atol stops at the unit.
      if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    }
  }
  return -1;
}

}  // namespace

int main() {
  auto folder = karvo::TempDir::create();
  const auto templ = folder->path() / "template.xlsx";
  const auto ours = folder->path() / "ours.xlsx";
  const auto theirs = folder->path() / "python.xlsx";
  if (std::system(fmt::format("/usr/bin/python3 {} report {}", KARVO_BENCH_MAKE_TEMPLATE, templ.string()).c_str()) != 0) {
    return 1;
  }
  std::vector<karvo_arrow::RecordBatch> batches;
  // Gives three full batches and a last one of 3,392 rows, all held in memory until they are sent.
  for (std::int64_t first = 0; first < kRows; first += kRowsPerBatch) {
    batches.push_back(make_batch(first, std::min(kRowsPerBatch, kRows - first)));
  }
  auto plugin = kp::host::PluginProcess::start_for(KARVO_BENCH_XLSX_PLUGIN, std::nullopt, nullptr, std::nullopt);
  if (!plugin) {
    std::fprintf(stderr, "can't start the plugin: %s\n", kp::host::text(plugin.error()).c_str());
    return 1;
  }
  // The template travels in this payload, while the output path goes to write_begin. "Data" is
  // also the sheet the Python script opens.
  const kp::msg::Json payload = {
      {"file", templ.string()},
      {"bindings", kp::msg::Json::array({{{"sheet", "Data"}, {"query", "rows"}, {"anchor", "A5"}}})}};
  const auto started = Clock::now();
  const std::vector<kp::msg::ResultSetMeta> sets = {{"Rows", "rows", 1, std::nullopt, std::nullopt, {}}};
  if (!plugin->write_begin(ours.string(), "xlsx", kp::msg::Json::object(), sets, payload)) return 1;
  for (const auto& batch : batches) {
    if (!plugin->send_batch(batch)) return 1;
  }
  if (!plugin->send_result_set_end()) return 1;
  auto written = plugin->write_finish_with_warnings();
  if (!written) {
    std::fprintf(stderr, "the fill failed: %s\n", kp::host::text(written.error()).c_str());
    return 1;
  }
  const double our_seconds = std::chrono::duration<double>(Clock::now() - started).count();
  // Must run before close, since the /proc entry vanishes with the process and the result would be
  // -1. The children's figure from getrusage wouldn't serve here, because it would also take in
  // the template script run earlier. The clock has already been read, so the scan costs no
  // measured time.
  const long peak_kb = child_peak_kb("karvo-format-xlsx");
  kp::host::PluginProcess::close(std::move(*plugin));

  const std::string script = (folder->path() / "filler.py").string();
  // The temporary stream closes at the end of the statement, so the script is complete on disk
  // when Python starts.
  std::ofstream(script) << kPythonFiller;
  const auto python_started = Clock::now();
  if (std::system(fmt::format("/usr/bin/python3 {} {} {} {}", script, templ.string(), theirs.string(), kRows).c_str()) !=
      0) {
    return 1;
  }
  // Covers the whole Python run: interpreter start, loading the template, filling and saving.
  const double python_seconds = std::chrono::duration<double>(Clock::now() - python_started).count();
  std::printf("xlsx template fill: %lld rows x 10 columns in %.2f s, %.1f MB, plugin peak memory %.0f MB\n",
              static_cast<long long>(kRows), our_seconds, static_cast<double>(std::filesystem::file_size(ours)) / 1e6,
              static_cast<double>(peak_kb) / 1024);
  std::printf("python3-openpyxl: %.2f s, %.1f MB\n", python_seconds,
              static_cast<double>(std::filesystem::file_size(theirs)) / 1e6);
  std::printf("ratio: %.1fx faster\n", python_seconds / our_seconds);
}
