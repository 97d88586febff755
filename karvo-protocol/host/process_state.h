// Internal to the host module: the state behind a PluginProcess handle, shared
// by its source files. Nothing outside karvo-protocol/host includes this.
#pragma once

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "karvo-base/unique_fd.h"
#include "karvo-protocol/frame/arrow.h"
#include "karvo-protocol/frame/stream.h"
#include "karvo-protocol/host/child_input.h"
#include "karvo-protocol/host/channel.h"
#include "karvo-protocol/host/plugin_process.h"

namespace karvo_protocol::host {

/// The last lines of the child's standard error, shared with its reader.
struct StderrTail {
  static constexpr std::size_t kKeptLines = 20;
  std::mutex mutex;
  std::condition_variable done_signal;
  std::deque<std::string> lines;
  bool done = false;
};

struct PluginProcess::State {
  std::filesystem::path path;
  std::string display_name;
  std::optional<PluginId> expected;
  std::optional<PluginInfo> info;
  std::optional<ChannelItem> pending;

  pid_t pid = -1;
  /// Set once the child has been reaped; its pid must not be signalled then.
  std::optional<ExitStatus> exit_status;
  /// Readable once the child has exited; watched by the stdin writer and the
  /// stdout thread, so a grandchild holding the pipes can't stall the host.
  karvo::UniqueFd child_exit;
  std::unique_ptr<ChildInputWriter> stdin_writer;

  std::shared_ptr<FrameChannel> channel;
  /// Shared by the stdout reader and the batches decoded from it.
  std::shared_ptr<frame::PayloadPool> payloads = std::make_shared<frame::PayloadPool>();
  std::shared_ptr<StderrTail> tail;
  /// Written once to make a reader thread stop even when a grandchild keeps
  /// the pipe open.
  karvo::UniqueFd stdout_cancel;
  karvo::UniqueFd stderr_cancel;
  std::jthread stdout_thread;
  std::jthread stderr_thread;

  ~State();
  /// Polls the child once and records its status when it has exited.
  bool has_exited();
  void close_stdin();
  /// Ends the child and its group at once and reaps it; nothing it sends
  /// afterwards is read.
  void stop();
};

}  // namespace karvo_protocol::host
