// Plugins that die in awkward places: while a program they started keeps
// their pipes open (neither pipe ever reports an end, so the host must see the
// exit itself), or in the middle of writing a frame.
#include "karvo-protocol/host/plugin_process.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "karvo-base/temp_dir.h"

namespace karvo_protocol::host {
namespace {

std::filesystem::path script(const std::filesystem::path& folder, const std::string& body) {
  auto path = folder / "karvo-plugin-fake";
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
  return path;
}

template <typename T>
std::string failure(const HostResult<T>& result) {
  return result ? "succeeded" : text(result.error());
}

TEST(PluginProcess, ReportsAnExitWhileAGrandchildHoldsItsOutput) {
  auto folder = karvo::TempDir::create();
  ASSERT_TRUE(folder);
  // The background cat keeps standard output open (as fd 4) and reads
  // standard input until the host closes it, as a forgotten helper would.
  auto path = script(folder->path(),
                     "exec 3<&0 4>&1\n"
                     "cat <&3 >/dev/null 2>/dev/null &\n"
                     "echo 'lost the database' >&2\n"
                     "exit 3\n");
  auto process = PluginProcess::spawn_in(path, nullptr, {}, std::nullopt);
  ASSERT_TRUE(process) << text(process.error());
  auto reply = process->recv(std::nullopt, "the hello reply");
  EXPECT_EQ(failure(reply),
            "plugin `karvo-plugin-fake` exited unexpectedly (exit status: 3); its last log lines:\n"
            "  lost the database");
}

TEST(PluginProcess, StopsWritingWhenTheChildIsGoneAndNobodyReadsItsInput) {
  auto folder = karvo::TempDir::create();
  ASSERT_TRUE(folder);
  auto fifo = folder->path() / "release";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // The background cat holds standard input (as fd 3) without reading it and
  // waits on the fifo.
  auto path = script(folder->path(),
                     "exec 3<&0\ncat '" + fifo.string() + "' >/dev/null 2>/dev/null &\nexit 3\n");
  {
    auto process = PluginProcess::spawn_in(path, nullptr, {}, std::nullopt);
    ASSERT_TRUE(process) << text(process.error());
    // Far more than a pipe holds.
    auto sent = process->send(msg::request::Check{std::string(std::size_t{1} << 22, ' ')});
    EXPECT_EQ(failure(sent), "plugin `karvo-plugin-fake` exited unexpectedly (exit status: 3)");
  }
  // The cat went with the plugin's process group; should it still be on its
  // way out, this releases it instead of waiting for a reader.
  karvo::UniqueFd release(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK));
}

TEST(PluginProcess, ReportsAFrameCutShortAsACrash) {
  auto folder = karvo::TempDir::create();
  ASSERT_TRUE(folder);
  // A frame header that promises 256 bytes, then the end.
  auto path = script(folder->path(),
                     "printf '\\000\\000\\001\\000A'\necho 'killed while writing' >&2\nexit 3\n");
  auto process = PluginProcess::spawn_in(path, nullptr, {}, std::nullopt);
  ASSERT_TRUE(process) << text(process.error());
  auto reply = process->recv(std::nullopt, "result data");
  EXPECT_EQ(failure(reply),
            "plugin `karvo-plugin-fake` exited unexpectedly (exit status: 3); its last log lines:\n"
            "  killed while writing");
}

}  // namespace
}  // namespace karvo_protocol::host
