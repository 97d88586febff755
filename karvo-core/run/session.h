// The source session of one Binding: one source plugin process holding one
// connection, started on first use and shared by the Binding's statements
// and its templates' queries. Holders share it as a SharedSession and call
// every operation with its mutex held. A locate or connection error is kept
// and returned by every get(), never at construction.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "karvo-base/result.h"
#include "karvo-core/plugins/locate.h"
#include "karvo-protocol/host/plugin_process.h"

namespace karvo_core::run {

class Session {
 public:
  /// `located` and `connection` carry the error texts that get() reports;
  /// the plugin starts with `launch`.
  Session(std::filesystem::path root, karvo::Result<plugins::Located> located,
          karvo::Result<nlohmann::ordered_json> connection, karvo_protocol::host::LogCallback log,
          bool unmanaged, karvo_protocol::host::LaunchSettings launch = {});

  /// The running plugin, started and connected on first use. The reference
  /// holds until the next want_read_only(), make_writable() or close().
  karvo::Result<std::reference_wrapper<karvo_protocol::host::PluginProcess>> get();
  /// A changed wish closes the running process, so the next get() reconnects.
  void want_read_only(bool flag);
  /// Closes a read-only connection and drops the wish: loading needs writes.
  void make_writable();
  /// Closes the running process, if any; its errors are ignored.
  void close();

  bool is_read_only() const { return read_only_; }
  bool has_loaded() const { return loaded_; }
  void mark_loaded() { loaded_ = true; }
  bool is_running() const { return process_.has_value(); }

 private:
  std::optional<karvo_protocol::host::PluginProcess> process_;
  std::filesystem::path root_;
  karvo::Result<plugins::Located> located_;
  karvo::Result<nlohmann::ordered_json> connection_;
  karvo_protocol::host::LogCallback log_;
  karvo_protocol::host::LaunchSettings launch_;
  bool unmanaged_ = false;
  bool read_only_ = false;
  bool loaded_ = false;
};

/// The session and the mutex that every holder takes around its use.
struct SharedSession {
  SharedSession(std::filesystem::path root, karvo::Result<plugins::Located> located,
                karvo::Result<nlohmann::ordered_json> connection, karvo_protocol::host::LogCallback log,
                bool unmanaged, karvo_protocol::host::LaunchSettings launch = {})
      : session(std::move(root), std::move(located), std::move(connection), std::move(log), unmanaged,
                std::move(launch)) {}

  std::mutex mutex;
  Session session;
};

}  // namespace karvo_core::run
