// Asking a plugin program what it serves. A `karvo-<kind>-<name>` file name
// answers by itself; any other program is started for the hello handshake
// and closed again. Answers are kept in a ProbeCache per program path and
// file modification time, so one program starts once per change of its file.
#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-protocol/host/child_process.h"
#include "karvo-protocol/plugin_id.h"

namespace karvo_core::plugins {

/// The answers of earlier probes, and the launch settings a probe starts a
/// program with. One per process, made at the entry point and passed down;
/// safe to share between threads. Entries are replaced, never removed.
class ProbeCache {
 public:
  using FileTime = std::filesystem::file_time_type;

  explicit ProbeCache(karvo_protocol::host::LaunchSettings launch = {}) : launch_(std::move(launch)) {}

  const karvo_protocol::host::LaunchSettings& launch() const { return launch_; }

  std::optional<std::vector<karvo_protocol::PluginId>> lookup(const std::filesystem::path& program,
                                                              const std::optional<FileTime>& modified);
  void store(const std::filesystem::path& program, const std::optional<FileTime>& modified,
             std::vector<karvo_protocol::PluginId> provides);

 private:
  struct Answer {
    std::optional<FileTime> modified;
    std::vector<karvo_protocol::PluginId> provides;
  };
  const karvo_protocol::host::LaunchSettings launch_;
  std::mutex mutex_;
  std::map<std::filesystem::path, Answer> answers_;
};

/// What the program serves. Never starts a `karvo-<kind>-<name>` file; the
/// cache's lock is never held while a program runs.
karvo::Result<std::vector<karvo_protocol::PluginId>> probe(const std::filesystem::path& program,
                                                           ProbeCache& cache);

}  // namespace karvo_core::plugins
