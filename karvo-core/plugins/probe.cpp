// Implementation details: the program runs in the host's current folder with
// its error output discarded; a failed start is never cached, so the next
// probe tries again.
#include "karvo-core/plugins/probe.h"

#include <fmt/format.h>

#include "karvo-protocol/host/plugin_process.h"

namespace karvo_core::plugins {
namespace {

namespace fs = std::filesystem;
namespace host = karvo_protocol::host;

// None when the time can't be read. Two empty times compare equal, so an answer stored without a
// time is found again for as long as the time stays unreadable.
std::optional<ProbeCache::FileTime> modified_time(const fs::path& program) {
  std::error_code error;
  const auto time = fs::last_write_time(program, error);
  if (error) return std::nullopt;
  return time;
}

}  // namespace

std::optional<std::vector<karvo_protocol::PluginId>> ProbeCache::lookup(
    const fs::path& program, const std::optional<FileTime>& modified) {
  std::lock_guard lock(mutex_);
  auto it = answers_.find(program);
  // Any difference is a miss, an older time included, so putting back an earlier copy of the
  // program also asks it again.
  if (it == answers_.end() || it->second.modified != modified) return std::nullopt;
  return it->second.provides;
}

void ProbeCache::store(const fs::path& program, const std::optional<FileTime>& modified,
                       std::vector<karvo_protocol::PluginId> provides) {
  std::lock_guard lock(mutex_);
  answers_[program] = Answer{modified, std::move(provides)};
}

karvo::Result<std::vector<karvo_protocol::PluginId>> probe(const fs::path& program, ProbeCache& cache) {
  const std::string file_name = program.filename().string();
  // Settled before the cache or the disk is touched, so such a name is answered even when no file
  // is there.
  if (auto single = karvo_protocol::parse_executable_name(file_name)) {
    return std::vector<karvo_protocol::PluginId>{{single->first, single->second}};
  }
  // Read before the program starts: if the file is replaced while it runs, the answer is stored
  // under the old time and the next lookup misses.
  const auto modified = modified_time(program);
  if (auto known = cache.lookup(program, modified)) return std::move(*known);

  auto process = host::PluginProcess::start(program, [](std::string_view, std::string_view) {}, cache.launch());
  if (!process) {
    return karvo::fail(fmt::format("can't ask {} what it provides: {}", program.string(),
                                   host::text(process.error())));
  }
  // Copied out first, because closing takes the process over by move.
  std::vector<karvo_protocol::PluginId> provides = process->info().provides;
  host::PluginProcess::close(std::move(*process));
  cache.store(program, modified, provides);
  return provides;
}

}  // namespace karvo_core::plugins
