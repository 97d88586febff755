// The Binding's source session: the plugin starts on first use, opens its
// connection read-only only when the report is unmanaged and the plugin can,
// and is closed and restarted when the read-only wish changes.
#include "karvo-core/run/session.h"

#include <fmt/format.h>

namespace karvo_core::run {

using karvo_protocol::host::PluginProcess;

Session::Session(std::filesystem::path root, karvo::Result<plugins::Located> located,
                 karvo::Result<nlohmann::ordered_json> connection, karvo_protocol::host::LogCallback log,
                 bool unmanaged, karvo_protocol::host::LaunchSettings launch)
    : root_(std::move(root)),
      located_(std::move(located)),
      connection_(std::move(connection)),
      log_(std::move(log)),
      launch_(std::move(launch)),
      unmanaged_(unmanaged),
      read_only_(unmanaged) {}

karvo::Result<std::reference_wrapper<PluginProcess>> Session::get() {
  if (process_) return std::ref(*process_);
  if (!located_) return karvo::fail(located_.error());
  if (!connection_) return karvo::fail(connection_.error());
  auto started = PluginProcess::start_for(located_->executable, located_->plugin, log_, root_, launch_);
  if (!started) return karvo::fail(karvo_protocol::host::text(started.error()));
  // The capability is asked only when read-only would be wanted at all.
  const bool read_only = unmanaged_ && read_only_ && started->has("read_only");
  if (auto opened = started->open(*connection_, read_only); !opened) {
    // Dropping the handle ends the child without a `close` request.
    return karvo::fail(
        fmt::format("can't open the source connection: {}", karvo_protocol::host::text(opened.error())));
  }
  process_.emplace(std::move(*started));
  return std::ref(*process_);
}

void Session::want_read_only(bool flag) {
  if (flag == read_only_) return;
  close();
  read_only_ = flag;
}

void Session::make_writable() {
  if (!read_only_) return;
  close();
  read_only_ = false;
}

void Session::close() {
  if (!process_) return;
  PluginProcess process = std::move(*process_);
  process_.reset();
  PluginProcess::close(std::move(process));
}

}  // namespace karvo_core::run
