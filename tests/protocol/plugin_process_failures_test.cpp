/*
 * Drives the host's side of the plugin protocol through its failures, using scripted fake plugins,
 * a testkit plugin and small shell scripts as the child processes. A test starts a process,
 * provokes one kind of trouble and compares the error text that a user would see. Many then send
 * another request, because a failure must either leave requests and replies in step or end the
 * process for good. Others check the exact bytes sent, the environment handed down, and that
 * nothing the plugin started stays behind.
 */
#include <sys/prctl.h>

#include <fstream>
#include <mutex>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "karvo-arrow/ipc/stream.h"
#include "tests/support/paths.h"
#include "tests/protocol/process_fixture.h"

namespace karvo_protocol::host {
namespace {

// Each case is a way to fail before `start` returns a usable process, with the full message
// expected for it.
TEST_F(PluginProcessTest, StartFailuresBecomeHostErrors) {
  const struct {
    const char* name;
    std::string file;
    std::string mode;
    std::string text;
  } cases[] = {
      {"crash with log lines", "karvo-source-fake", "crash25",
       "plugin `karvo-source-fake` exited unexpectedly (exit status: 1); its last log lines:\n  "
       "line 6\n  line 7\n  line 8\n  line 9\n  line 10\n  line 11\n  line 12\n  line 13\n  "
       "line 14\n  line 15\n  line 16\n  line 17\n  line 18\n  line 19\n  line 20\n  line 21\n  "
       "line 22\n  line 23\n  line 24\n  line 25"},
      {"closed output", "karvo-plugin-fake", "close-stdout",
       "plugin `karvo-plugin-fake` closed its output unexpectedly"},
      {"garbage", "karvo-plugin-fake", "garbage",
       "plugin `karvo-plugin-fake` broke the protocol: frame length 1751477356 is out of range"},
      {"oversize frame", "karvo-plugin-fake", "oversize",
       "plugin `karvo-plugin-fake` broke the protocol: frame length 1073741825 is out of range"},
      {"unknown message", "karvo-plugin-fake", "unknown-message",
       "plugin `karvo-plugin-fake` broke the protocol: unknown message {\"type\":\"bogus\",\"x\":1}: "
       "unknown variant `bogus`, expected one of `hello`, `version_mismatch`, `describe`, "
       "`validated`, `ok`, `result`, `result_end`, `no_result`, `written`, `delivered`, `loaded`, "
       "`error`"},
      {"wrong name", "karvo-source-a", "wrong-name",
       "`karvo-source-a` was asked for the source/a plugin but serves source/b"},
      {"newer plugin", "karvo-source-fake", "version1",
       "plugin `karvo-source-fake` speaks protocol versions 1..=1, but this KARVO core speaks "
       "0..=0; update KARVO"},
      {"version mismatch reply", "karvo-source-fake", "mismatch",
       "plugin `karvo-source-fake` speaks protocol versions 2..=3, but this KARVO core speaks "
       "0..=0; update KARVO"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto process = PluginProcess::start(fake(c.file, c.mode), nullptr);
    ASSERT_FALSE(process);
    EXPECT_EQ(error_text(process.error()), c.text);
    // Several cases share a file name, so each one clears its file before the next is made.
    std::filesystem::remove(folder() / c.file);
  }
  // No such file exists, so the failure comes from starting the program and carries the system's
  // own reason.
  auto missing = PluginProcess::start(folder() / "karvo-source-none", nullptr);
  ASSERT_FALSE(missing);
  EXPECT_EQ(error_text(missing.error()),
            "can't start plugin `karvo-source-none`: No such file or directory");
}

// `start` takes the expected plugin from the file name, while `start_for` is told it outright.
TEST_F(PluginProcessTest, ChecksTheServedPluginAgainstTheExpectedOne) {
  auto refused = PluginProcess::start(testkit_named("karvo-source-a"), nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(error_text(refused.error()),
            "this executable provides source/mem, format/lines, destination/copy, not source/a");
  // The file name says `x` but the plugin serves `b`. That is accepted because the caller asked
  // for `b`, so the given id wins over the name.
  auto accepted = PluginProcess::start_for(fake("karvo-source-x", "wrong-name"),
                                           PluginId{Kind::Source, "b"}, nullptr, std::nullopt);
  ASSERT_TRUE(accepted) << failure(accepted);
  EXPECT_EQ(accepted->info().provides, (std::vector<PluginId>{{Kind::Source, "b"}}));
  // A `karvo-plugin-` name promises no particular plugin, so whatever it serves is accepted.
  auto any = PluginProcess::start(fake("karvo-plugin-any", "ok"), nullptr);
  ASSERT_TRUE(any) << failure(any);
  EXPECT_EQ(any->info().name, "fake");
}

TEST_F(PluginProcessTest, TimesOutASilentPluginAndKillsIt) {
  // Spawning and the handshake are called separately here, so the test can give its own limit of
  // 200 ms.
  auto process = PluginProcess::spawn_in(fake("karvo-source-fake", "silent"), nullptr, {}, std::nullopt);
  ASSERT_TRUE(process);
  auto shaken = process->handshake(0, 0, milliseconds(200));
  ASSERT_FALSE(shaken);
  EXPECT_EQ(error_text(shaken.error()),
            "plugin `karvo-source-fake` didn't answer in time (waiting for the hello reply)");
}

TEST_F(PluginProcessTest, RequestFailuresNameTheReply) {
  auto process = PluginProcess::start(fake("karvo-plugin-fake", "ok"), nullptr);
  ASSERT_TRUE(process) << failure(process);
  // The fake answers the check with a reply of the wrong kind. The error names it, and the next
  // request on the same process must still work.
  EXPECT_EQ(failure(process->check("x")),
            "plugin `karvo-plugin-fake` sent `Written` where a check reply was expected");
  auto described = process->describe_all();
  ASSERT_TRUE(described);
  EXPECT_EQ(described->connection_fields[0].name, "host");
  EXPECT_TRUE(described->option_fields.empty());
  // Two files need the `multi_file` capability, which the fake doesn't advertise. The single file
  // below goes through on the same process.
  EXPECT_EQ(failure(process->deliver_files({{"a", std::nullopt}, {"b", std::nullopt}},
                                           Json::object(), Json::object())),
            "2 files in one delivery, but the plugin doesn't advertise `multi_file`");
  auto delivered = process->deliver_files({{"a", std::nullopt}}, Json::object(), Json::object());
  ASSERT_TRUE(delivered);
  EXPECT_EQ(*delivered, "somewhere");
  PluginProcess::close(std::move(*process));

  // The mode is fixed when the fake starts, so each case needs a process of its own.
  const struct {
    const char* mode;
    std::string text;
  } results[] = {
      {"ok-in-result", "plugin `karvo-plugin-fake` sent `Ok` where result data was expected"},
      {"empty-result",
       "plugin `karvo-plugin-fake` broke the protocol: a result ended without any Arrow frame "
       "carrying its schema"},
      {"exit-mid-stream", "plugin `karvo-plugin-fake` exited unexpectedly (exit status: 4)"},
  };
  for (const auto& c : results) {
    SCOPED_TRACE(c.mode);
    auto source = PluginProcess::start(fake("karvo-plugin-fake", c.mode), nullptr);
    ASSERT_TRUE(source) << failure(source);
    // The callback accepts every batch, so the failure can come only from the plugin's side.
    auto executed = source->execute("x", std::nullopt, [](karvo_arrow::RecordBatch) {
      return std::optional<std::string>();
    });
    EXPECT_EQ(failure(executed), c.text);
  }
}

TEST_F(PluginProcessTest, WritesRequestsByteForByte) {
  auto record = (folder() / "requests.bin").string();
  auto process = PluginProcess::start(fake("karvo-plugin-fake", "ok", record), nullptr);
  ASSERT_TRUE(process) << failure(process);
  // `z` stands before `a` on purpose: the expected request keeps this order, so sorting the keys
  // would change the bytes.
  auto connection = Json::parse(R"({"z":"1","a":"2"})");
  ASSERT_TRUE(process->deliver_files({{"out.csv", "x/out.csv"}}, connection, Json::object()));
  // The close message is part of the expected bytes, so the process has to be closed before the
  // record is read.
  PluginProcess::close(std::move(*process));
  std::stringstream bytes;
  bytes << std::ifstream(record, std::ios::binary).rdbuf();
  // A frame is a four-byte length, highest byte first, then `J` and the JSON. The length counts
  // the `J`: `{"type":"close"}` has 16 characters, so its length bytes are 0, 0, 0, 17. The first
  // two bytes are fixed at zero, which is enough for frames up to 65535 bytes.
  auto frame = [](std::string json) {
    std::string length = {0, 0, static_cast<char>((json.size() + 1) >> 8),
                          static_cast<char>((json.size() + 1) & 0xFF)};
    return length + "J" + json;
  };
  EXPECT_EQ(bytes.str(),
            frame(R"({"type":"hello","min_version":0,"max_version":0,"core_version":"0.0.1-alpha-12"})") +
                frame(R"({"type":"deliver","local_path":"out.csv","remote_path":"x/out.csv","connection":{"z":"1","a":"2"},"options":{}})") +
                frame(R"({"type":"close"})"));
}

// After a failed request the next one must get its own reply and not a leftover of the failed one.
// Two failures are tried: a result that isn't valid Arrow, and an error sent while the host is
// still writing.
TEST_F(PluginProcessTest, StaysInStepAfterBrokenResults) {
  auto process = PluginProcess::start_for(kTestkit, PluginId{Kind::Source, "mem"}, nullptr, std::nullopt);
  ASSERT_TRUE(process) << failure(process);
  auto keep = [](karvo_arrow::RecordBatch) { return std::optional<std::string>(); };
  auto garbage = process->execute("garbage", std::nullopt, keep);
  ASSERT_FALSE(garbage);
  EXPECT_TRUE(std::holds_alternative<InvalidArrow>(garbage.error()));
  EXPECT_TRUE(error_text(garbage.error()).starts_with("plugin `karvo-plugin-testkit` sent invalid Arrow data: "));
  // This check passes only if the rest of the bad result was read away first.
  EXPECT_TRUE(process->check("select 1")) << "the garbage result was drained";
  PluginProcess::close(std::move(*process));

  auto early = PluginProcess::start(fake("karvo-plugin-fake", "early-error"), nullptr);
  ASSERT_TRUE(early) << failure(early);
  // The load has many batches to send, so the plugin's error can arrive before the host is done
  // with them.
  std::vector<karvo_arrow::RecordBatch> batches(50, id_batch(0, 10));
  auto loaded = early->load("lookup", batches[0].schema, batches);
  EXPECT_EQ(failure(loaded), "lookups are read-only here");
  // A reply here shows that the refused load left no half-sent request behind.
  auto described = early->describe_all();
  EXPECT_TRUE(described) << failure(described);
}

// A result nobody can keep (the spool's disk is full) is not read to its end:
// this one would go on practically for ever.
TEST_F(PluginProcessTest, StopsTheSourceAtTheFirstFailedBatch) {
  auto process = PluginProcess::start_for(kTestkit, PluginId{Kind::Source, "mem"}, nullptr, std::nullopt);
  ASSERT_TRUE(process) << failure(process);
  int calls = 0;
  // The first batch is accepted and the second refused. A count of 2 at the end proves that no
  // further batch was handed over after the refusal.
  auto failing = [&](karvo_arrow::RecordBatch) -> std::optional<std::string> {
    ++calls;
    if (calls == 2) return "spool disk full";
    return std::nullopt;
  };
  auto spooled = process->execute("rows 1000000000000 2", std::nullopt, failing);
  EXPECT_EQ(failure(spooled), "spool disk full");
  EXPECT_EQ(calls, 2);
  // Unlike the bad Arrow result above, this one isn't drained: the plugin is killed, so the next
  // request reports signal 9.
  EXPECT_EQ(failure(process->check("select 1")),
            "plugin `karvo-plugin-testkit` exited unexpectedly (signal: 9)");
}

TEST_F(PluginProcessTest, CountsTheRowsItReceived) {
  // A stream with a schema and no batch at all stands for an empty result.
  auto stream = karvo_arrow::ipc::write_stream(id_batch(0, 0).schema, {});
  ASSERT_TRUE(stream);
  // The temporary stream closes at the end of this statement, so the file is complete before the
  // plugin starts.
  std::ofstream(folder() / "requests.arrow", std::ios::binary) << *stream;
  auto record = (folder() / "requests.bin").string();
  auto process = PluginProcess::start(fake("karvo-plugin-fake", "schema-only", record), nullptr);
  ASSERT_TRUE(process) << failure(process);
  int calls = 0;
  auto executed = process->execute("x", std::nullopt, [&](karvo_arrow::RecordBatch) {
    ++calls;
    return std::optional<std::string>();
  });
  ASSERT_TRUE(executed) << failure(executed);
  // The schema must reach the caller through the outcome, because without batches the callback is
  // never called and can't supply it.
  EXPECT_EQ(std::get<Rows>(*executed).rows, 0u);
  EXPECT_EQ(std::get<Rows>(*executed).schema->fields.at(0).name, "id");
  EXPECT_EQ(calls, 0);
}

TEST_F(PluginProcessTest, NoticesAnEarlyWriteErrorBeforeTheNextBatch) {
  auto format = PluginProcess::start_for(kTestkit, PluginId{Kind::Format, "lines"}, nullptr, folder());
  ASSERT_TRUE(format) << failure(format);
  std::vector<msg::ResultSetMeta> sets = {{"only", "q", 1, std::nullopt, std::nullopt, {}}};
  // The separator is one that the plugin refuses, yet this call succeeds: the refusal isn't
  // awaited here and shows up in a later call.
  ASSERT_TRUE(format->write_begin((folder() / "x.txt").string(), "lines",
                                  Json::parse(R"({"separator":"|"})"), sets, std::nullopt));
  // The refusal arrives while batches go out; it stops the next one.
  HostResult<void> sent;
  // The loop ends at the first failed send. The upper limit only keeps the test from running for
  // ever if no refusal comes.
  for (int i = 0; i < 100000 && sent; ++i) sent = format->send_batch(id_batch(0, 1));
  EXPECT_EQ(failure(sent), "`separator` can't be `|`");
  // Finishing reports the same refusal again, so a caller that looks only at the end still learns
  // the reason.
  EXPECT_EQ(failure(format->write_finish_with_warnings()), "`separator` can't be `|`");
  // The same process then accepts another request, with a separator that is allowed.
  auto errors = format->validate(Json::parse(R"({"separator":";"})"));
  ASSERT_TRUE(errors) << failure(errors);
  EXPECT_TRUE(errors->empty());
  PluginProcess::close(std::move(*format));
}

/// One row of the given columns: integers are 1, texts "x".
karvo_arrow::RecordBatch one_row(const std::vector<std::pair<std::string, karvo_arrow::DataType>>& columns) {
  karvo_arrow::Schema schema;
  std::vector<karvo_arrow::Array> arrays;
  for (const auto& [name, type] : columns) {
    karvo_arrow::ArrayBuilder builder(type);
    // Every type other than text is filled through `append_int`, so callers may pass only text and
    // integer columns.
    if (type.id == karvo_arrow::TypeId::Utf8) {
      EXPECT_TRUE(builder.append_bytes("x"));
    } else {
      builder.append_int(1);
    }
    // The field and its array are added in the same round, which keeps the schema and the columns
    // at matching positions.
    schema.fields.push_back({name, type, true, {}});
    arrays.push_back(builder.finish());
  }
  return *karvo_arrow::make_batch(schema, arrays);
}

TEST_F(PluginProcessTest, RefusesALaterFrameWhoseSchemaDiffersFromTheFirst) {
  using karvo_arrow::DataType;
  // The first frame has `id` as Int64 and `label` as text. Each case changes one thing against it:
  // the number of columns, a name or a type. Columns are counted from 1 in the messages, so
  // `label` is column 2.
  const struct {
    const char* name;
    karvo_arrow::RecordBatch later;
    std::string text;
  } cases[] = {
      {"column count", one_row({{"id", DataType::int64()}, {"label", DataType::utf8()}, {"extra", DataType::utf8()}}),
       "a later Arrow frame of result set `only` has 3 columns, the first frame had 2"},
      {"column name", one_row({{"id", DataType::int64()}, {"name", DataType::utf8()}}),
       "a later Arrow frame of result set `only` names column 2 `name`, the first frame named it `label`"},
      {"column type", one_row({{"id", DataType::int64()}, {"label", DataType::int64()}}),
       "a later Arrow frame of result set `only` has column 2 (`label`) as Int64, the first frame had Utf8"},
  };
  // One process serves all the cases, so each new write also shows that the refusal before it left
  // the process usable.
  auto format = PluginProcess::start_for(kTestkit, PluginId{Kind::Format, "lines"}, nullptr, folder());
  ASSERT_TRUE(format) << failure(format);
  std::vector<msg::ResultSetMeta> sets = {{"only", "q", 1, std::nullopt, std::nullopt, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(format->write_begin((folder() / "x.txt").string(), "lines", Json::object(), sets, std::nullopt));
    ASSERT_TRUE(format->send_batch(id_batch(0, 2)));
    // The refusal may already be on its way back while the rest goes out.
    if (format->send_batch(c.later)) {
      [[maybe_unused]] auto ended = format->send_result_set_end();
    }
    // Wherever the refusal was first noticed, finishing must give the full reason.
    EXPECT_EQ(failure(format->write_finish_with_warnings()), c.text);
  }
  // The same frames in order are written as before: the check refuses only a change.
  ASSERT_TRUE(format->write_begin((folder() / "y.txt").string(), "lines", Json::object(), sets, std::nullopt));
  ASSERT_TRUE(format->send_batch(id_batch(0, 1)));
  ASSERT_TRUE(format->send_batch(id_batch(1, 1)));
  // The result set must be ended before the write is finished; here nothing was refused, so both
  // steps have to succeed.
  ASSERT_TRUE(format->send_result_set_end());
  auto written = format->write_finish_with_warnings();
  EXPECT_TRUE(written) << failure(written);
  PluginProcess::close(std::move(*format));
}

TEST_F(PluginProcessTest, ReportsACrashInTheMiddleOfAResult) {
  std::mutex mutex;
  std::vector<std::string> logged;
  // The callback adds to `logged` under the mutex, so the test takes the same lock before reading
  // it.
  LogCallback log = [&](std::string_view plugin, std::string_view line) {
    std::lock_guard lock(mutex);
    logged.push_back(fmt::format("{}: {}", plugin, line));
  };
  {
    // The inner block ends the process before the log is counted.
    auto process = PluginProcess::start_for(kTestkit, PluginId{Kind::Source, "mem"}, log, std::nullopt);
    ASSERT_TRUE(process) << failure(process);
    auto crashed = process->execute("crash", std::nullopt, [](karvo_arrow::RecordBatch) {
      return std::optional<std::string>();
    });
    ASSERT_FALSE(crashed);
    const auto* report = std::get_if<Crashed>(&crashed.error());
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(report->status, (ExitStatus{false, 3}));
    ASSERT_EQ(report->last_lines.size(), 20u);
    EXPECT_EQ(report->last_lines.front(), "log line 6");
    EXPECT_EQ(report->last_lines.back(), "log line 25");
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(logged.size(), 25u);
  EXPECT_EQ(logged.front(), "karvo-plugin-testkit: log line 1");
}

TEST_F(PluginProcessTest, SetsTheInteractiveVariableForTheChild) {
  auto record = (folder() / "env.txt").string();
  auto path = folder() / "karvo-plugin-env";
  // The script records both variables. The `-unset` form applies only to a variable that isn't set
  // at all, so a missing one can be told from an empty one.
  std::ofstream(path) << "#!/bin/sh\necho \"${KARVO_INTERACTIVE-unset}:${EXTRA-unset}\" > " << record
                      << "\n";
  ::chmod(path.c_str(), 0755);
  // Both values are tried, so a plain `0` must be passed on too and not be treated as unset.
  for (const std::string value : {"1", "0"}) {
    SCOPED_TRACE(value);
    LaunchSettings launch;
    launch.interactive = value;
    {
      // The extra variable and the interactive setting come by different arguments, and the child
      // must see both.
      auto process = PluginProcess::spawn_in(path, nullptr, {{"EXTRA", "x"}}, std::nullopt, launch);
      ASSERT_TRUE(process);
    }
    // The process is gone by now. The script overwrites the record on each round, so the line read
    // belongs to this value.
    std::string seen;
    std::getline(std::ifstream(record), seen);
    EXPECT_EQ(seen, fmt::format("{}:x", value));
  }
}

// A plugin that gives up at hello, or is dropped, takes what it started
// along: here a shell that starts `sleep` and never answers.
TEST_F(PluginProcessTest, EndsWhatAPluginStartedWhenItGivesUp) {
  const auto started = folder() / "started";
  // Opening a named pipe for reading waits for a writer, so the test needs no polling to learn
  // that `sleep` has started.
  ASSERT_EQ(::mkfifo(started.c_str(), 0600), 0);
  const auto path = folder() / "karvo-source-sleepy";
  // The shell writes the process id of `sleep` and then waits without a word, so no hello reply
  // ever comes.
  std::ofstream(path) << "#!/bin/sh\nsleep 30 &\necho $! > " << started << "\nwait\n";
  ::chmod(path.c_str(), 0755);
  // Orphans come to this process, so the test can wait for the grandchild itself.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  pid_t sleeper = 0;
  {
    auto process = PluginProcess::spawn_in(path, nullptr, {}, std::nullopt);
    ASSERT_TRUE(process) << failure(process);
    // Reading the id before the handshake makes sure that the grandchild exists when the plugin is
    // given up.
    std::ifstream(started) >> sleeper;
    auto shaken = process->handshake(0, 0, milliseconds(50));
    EXPECT_EQ(failure(shaken), "plugin `karvo-source-sleepy` didn't answer in time (waiting for the hello reply)");
  }
  // An id of 0 would make the wait below accept any child of the process group, so a failed read
  // has to stop the test here.
  ASSERT_GT(sleeper, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(sleeper, &status, 0), sleeper);
  // Left alone, `sleep` would end normally after 30 seconds. Death by SIGKILL shows that it was
  // ended along with the plugin.
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

// The real check is that the test returns at all: `process` is dropped at its end, and that must
// not wait for the grandchild to let go of the pipe.
TEST_F(PluginProcessTest, DropReturnsWhenAGrandchildHoldsTheErrorPipe) {
  auto process = PluginProcess::start(fake("karvo-plugin-fake", "grandchild"), nullptr);
  ASSERT_TRUE(process) << failure(process);
  EXPECT_EQ(process->info().name, "fake");
}

// The roles are split differently here: a Python script plays the host and talks to the testkit
// plugin, so the runtime is checked against a second implementation of the frames. Error output is
// merged into the compared text, so a failing script shows its reason.
TEST(PythonPeer, TalksToThePluginRuntimeInRawFrames) {
  auto result = karvo::test::run_command(
      fmt::format("/usr/bin/python3 {} host {} 2>&1", kPeer.string(), kTestkit.string()));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, "ok\n");
}

}  // namespace
}  // namespace karvo_protocol::host
