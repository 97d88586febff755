// IPC write and read speed of our Arrow layer on about 10 million rows, each
// column on its own, beside a plain memcpy of the same value bytes in the same
// run. Prints MB/s (of column bytes) and the ratio to memcpy; best of several runs.
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "karvo-arrow/builder.h"
#include "karvo-arrow/ipc/stream.h"

namespace {

using karvo_arrow::Array;
using karvo_arrow::ArrayBuilder;
using karvo_arrow::DataType;
using karvo_arrow::RecordBatch;
using karvo_arrow::Schema;

constexpr int64_t kRows = 10'000'000;
constexpr int64_t kBatchRows = 1 << 20;
constexpr int kRepeats = 5;

double best_seconds(const std::function<void()>& run) {
  double best = 1e300;
  for (int i = 0; i < kRepeats; ++i) {
    const auto start = std::chrono::steady_clock::now();
    run();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    best = std::min(best, took.count());
  }
  return best;
}

Array make_column(const DataType& type) {
  ArrayBuilder builder(type);
  builder.reserve(kRows);
  uint64_t state = 88172645463325252ULL;
  for (int64_t i = 0; i < kRows; ++i) {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    if (type.id == karvo_arrow::TypeId::Float64) {
      builder.append_float(static_cast<double>(state % 1000000) / 7.0);
    } else if (type.id == karvo_arrow::TypeId::Utf8) {
      static_cast<void>(builder.append_bytes("customer-" + std::to_string(state % 100000)));
    } else if (type.id == karvo_arrow::TypeId::Decimal128) {
      builder.append_decimal128(static_cast<karvo_arrow::Int128>(state % 100000000));
    } else {
      builder.append_int(static_cast<int64_t>(state >> 1));
    }
  }
  return builder.finish();
}

int64_t column_bytes(const Array& array) {
  int64_t bytes = 0;
  for (const auto& buffer : array.buffers()) bytes += buffer.size();
  return bytes;
}

void bench_column(const char* name, const DataType& type) {
  const Array column = make_column(type);
  const Schema schema{{{name, type, true, {}}}, {}};
  std::vector<RecordBatch> batches;
  for (int64_t at = 0; at < kRows; at += kBatchRows) {
    const int64_t rows = std::min(kBatchRows, kRows - at);
    batches.push_back(RecordBatch{schema, {column.slice(at, rows)}, rows});
  }
  const int64_t bytes = column_bytes(column);
  const double megabytes = static_cast<double>(bytes) / 1e6;

  // memcpy of the same bytes into a new allocation, as the writer and the
  // copying reader make one.
  const double copy = best_seconds([&] {
    auto target = std::make_unique_for_overwrite<char[]>(static_cast<size_t>(bytes));
    int64_t at = 0;
    for (const auto& buffer : column.buffers()) {
      std::memcpy(target.get() + at, buffer.data(), static_cast<size_t>(buffer.size()));
      at += buffer.size();
    }
    if (target[0] == 7) std::puts("");
  });

  std::string stream;
  const double write = best_seconds([&] { stream = *karvo_arrow::ipc::write_stream(schema, batches); });
  const double read_copy = best_seconds([&] {
    auto read = karvo_arrow::ipc::read_stream(std::string_view(stream));
    if (!read) std::abort();
  });
  auto shared = std::make_shared<const std::string>(stream);
  const double read_shared = best_seconds([&] {
    auto read = karvo_arrow::ipc::read_stream(shared);
    if (!read) std::abort();
  });

  const double memcpy_rate = megabytes / copy;
  // Reading shared bytes copies nothing, so its time is shown, not a rate.
  std::printf("%-11s %6.1f MB | memcpy %6.0f MB/s | write %6.0f MB/s = %5.1f%% | read %6.0f MB/s = %5.1f%% | "
              "zero-copy read %7.0f us\n",
              name, megabytes, memcpy_rate, megabytes / write, 100 * copy / write, megabytes / read_copy,
              100 * copy / read_copy, read_shared * 1e6);
}

}  // namespace

int main() {
  // Keep freed memory in the heap: on some virtual machines first-touch page
  // faults cost more than the copying itself, which would measure the host, not
  // the code. The memcpy baseline runs under the same setting.
  mallopt(M_MMAP_THRESHOLD, 1 << 30);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
  std::printf("Arrow IPC stream, %lld rows in batches of %lld; ratios against memcpy of the same bytes\n",
              static_cast<long long>(kRows), static_cast<long long>(kBatchRows));
  bench_column("int64", DataType::int64());
  bench_column("float64", DataType::float64());
  bench_column("timestamp", DataType::timestamp(karvo_arrow::TimeUnit::Microsecond));
  bench_column("decimal128", DataType::decimal128(18, 2));
  bench_column("utf8", DataType::utf8());
  return 0;
}
