// Protocol figures: Arrow batches streamed host -> plugin -> host (MB/s of
// IPC payload) beside a raw pipe copy of the same bytes through cat in the
// same run, and the median time to start a plugin program and finish `hello`.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <fmt/format.h>

#include "karvo-arrow/builder.h"
#include "karvo-protocol/frame/arrow.h"
#include "karvo-protocol/host/plugin_process.h"

namespace {

namespace kp = karvo_protocol;
using Clock = std::chrono::steady_clock;

// 64 batches of 65,536 rows make 4,194,304 rows in each direction.
constexpr int kBatches = 64;
constexpr std::int64_t kRowsPerBatch = 65536;
// An odd count leaves one true middle value, at index 20 once sorted.
constexpr int kHelloRounds = 41;

// Builds kRowsPerBatch consecutive rows from their index, so calls with starts one batch apart
// give one unbroken sequence.
karvo_arrow::RecordBatch make_batch(std::int64_t first) {
  karvo_arrow::ArrayBuilder ids(karvo_arrow::DataType::int64());
  karvo_arrow::ArrayBuilder values(karvo_arrow::DataType::float64());
  karvo_arrow::ArrayBuilder labels(karvo_arrow::DataType::utf8());
  for (std::int64_t i = first; i < first + kRowsPerBatch; ++i) {
    ids.append_int(i);
    values.append_float(static_cast<double>(i) * 0.5);
    static_cast<void>(labels.append_bytes(fmt::format("label {}", i % 1000)));
  }
  karvo_arrow::Schema schema{{{"id", karvo_arrow::DataType::int64(), true, {}},
                              {"value", karvo_arrow::DataType::float64(), true, {}},
                              {"label", karvo_arrow::DataType::utf8(), true, {}}},
                             {}};
  return *karvo_arrow::make_batch(schema, {ids.finish(), values.finish(), labels.finish()});
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Sends `bytes` through cat and reads them back; returns the seconds taken.
double raw_pipe_copy(const std::string& bytes) {
  int to_cat[2];
  int from_cat[2];
  // Close-on-exec keeps our pipe ends out of cat. If cat inherited the write end of its own input,
  // it would never see that input end. The copies made by dup2 on descriptors 0 and 1 don't carry
  // the flag and stay open in cat.
  if (::pipe2(to_cat, O_CLOEXEC) != 0 || ::pipe2(from_cat, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, to_cat[0], 0);
  posix_spawn_file_actions_adddup2(&actions, from_cat[1], 1);
  char cat[] = "/bin/cat";
  char* argv[] = {cat, nullptr};
  pid_t pid = -1;
  auto start = Clock::now();
  ::posix_spawn(&pid, cat, &actions, nullptr, argv, environ);
  // The parent then closes its copies of cat's two ends. While it still held the write end of
  // from_cat, the read loop below would never reach end of file.
  posix_spawn_file_actions_destroy(&actions);
  ::close(to_cat[0]);
  ::close(from_cat[1]);
  // Writing needs a thread of its own. Pipes hold little, so one thread that wrote everything
  // first would block with cat stuck on its full output and nobody reading it. Closing the pipe at
  // the end is what tells cat to finish.
  std::thread writer([&] {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // A write may take fewer bytes than offered, so done advances by what was really accepted.
      auto put = ::write(to_cat[1], bytes.data() + done, std::min<std::size_t>(bytes.size() - done, 1 << 20));
      if (put <= 0) break;
      done += static_cast<std::size_t>(put);
    }
    ::close(to_cat[1]);
  });
  std::vector<char> buffer(1 << 20);
  std::size_t received = 0;
  while (true) {
    auto got = ::read(from_cat[0], buffer.data(), buffer.size());
    // Zero is the end of cat's output and a negative value an error; both end the loop, and the
    // byte count below tells them apart.
    if (got <= 0) break;
    received += static_cast<std::size_t>(got);
  }
  writer.join();
  ::close(from_cat[0]);
  ::waitpid(pid, nullptr, 0);
  // A short copy gives -1 instead of a time, since its speed would describe fewer bytes.
  return received == bytes.size() ? seconds_since(start) : -1;
}

int run(const std::filesystem::path& plugin) {
  std::vector<karvo_arrow::RecordBatch> batches;
  std::string payload;
  for (int i = 0; i < kBatches; ++i) {
    // Batch i starts at row i * 65,536, right after the end of the batch before it.
    batches.push_back(make_batch(i * kRowsPerBatch));
    // The encoded batches give the payload size and the bytes for the raw pipe copy. This encoding
    // happens before any clock starts.
    payload += *kp::frame::encode_batch(batches.back());
  }
  auto process = kp::host::PluginProcess::start(plugin, nullptr);
  if (!process) {
    fmt::print(stderr, "{}\n", kp::host::text(process.error()));
    return 1;
  }
  auto start = Clock::now();
  // Sends all batches to the plugin and must come before execute, which streams them back. The two
  // directions are timed apart and added later.
  auto loaded = process->load("bench", batches.front().schema, batches);
  double there = seconds_since(start);
  start = Clock::now();
  std::uint64_t rows = 0;
  auto back = process->execute("echo", std::nullopt, [&](karvo_arrow::RecordBatch batch) {
    rows += static_cast<std::uint64_t>(batch.num_rows);
    return std::optional<std::string>();
  });
  double back_seconds = seconds_since(start);
  // Both results are checked only here, after the timings, and a failure on either side discards
  // the figures.
  if (!loaded || !back) {
    fmt::print(stderr, "benchmark exchange failed\n");
    return 1;
  }
  kp::host::PluginProcess::close(std::move(*process));
  double megabytes = static_cast<double>(payload.size()) / 1e6;
  // The payload crosses twice, hence the factor 2: 100 MB at half a second each way is 200 MB in 1
  // s, or 200 MB/s.
  double protocol = 2 * megabytes / (there + back_seconds);
  // Doubling the payload makes the raw copy carry as many bytes as the two protocol directions
  // together.
  double raw = 2 * megabytes / raw_pipe_copy(payload + payload);
  fmt::print("stream: {:.1f} MB each way, {} rows back; protocol {:.0f} MB/s, raw pipe {:.0f} MB/s "
             "({:.0f}%)\n",
             megabytes, rows, protocol, raw, 100 * protocol / raw);

  std::vector<double> hello_ms;
  for (int i = 0; i < kHelloRounds; ++i) {
    start = Clock::now();
    auto started = kp::host::PluginProcess::start(plugin, nullptr);
    // Recorded before the plugin is closed, so shutting it down isn't part of the handshake time.
    hello_ms.push_back(seconds_since(start) * 1000);
    if (started) kp::host::PluginProcess::close(std::move(*started));
  }
  std::sort(hello_ms.begin(), hello_ms.end());
  // The floor under any handshake: the same program started and ended by the
  // end of its input, with no frame exchanged.
  std::vector<double> bare_ms;
  for (int i = 0; i < kHelloRounds; ++i) {
    start = Clock::now();
    auto spawned = kp::host::spawn_child(plugin, {}, std::nullopt);
    if (!spawned) break;
    // Closing its input is what makes the program exit. It has to come before the wait, which
    // would otherwise block on a child still waiting for input.
    spawned->stdin_fd.reset();
    ::waitpid(spawned->pid, nullptr, 0);
    // Unlike the hello time, this one includes the exit of the program.
    bare_ms.push_back(seconds_since(start) * 1000);
  }
  std::sort(bare_ms.begin(), bare_ms.end());
  // The lists are sorted, so the first entry is the minimum, the last the maximum and the one at
  // half the size the median. If no bare start succeeded, 0.00 is printed in place of its median.
  fmt::print("hello: median {:.2f} ms over {} starts (min {:.2f}, max {:.2f}); bare start and exit "
             "median {:.2f} ms\n",
             hello_ms[hello_ms.size() / 2], hello_ms.size(), hello_ms.front(), hello_ms.back(),
             bare_ms.empty() ? 0.0 : bare_ms[bare_ms.size() / 2]);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // A path on the command line replaces the plugin set at build time.
  std::filesystem::path plugin = argc > 1 ? argv[1] : KARVO_BENCH_ECHO_PLUGIN;
  return run(plugin);
}
