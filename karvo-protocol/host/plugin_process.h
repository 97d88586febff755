// PluginProcess: the host's handle on one running plugin program. It starts
// the child with all three streams piped, reads frames and log lines on two
// threads of its own, performs the hello exchange, sends requests, hands out
// replies and turns every failure into a HostError. It owns the child: closing
// or dropping it always ends and reaps the child. Use from one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "karvo-arrow/record_batch.h"
#include "karvo-base/result.h"
#include "karvo-protocol/host/child_process.h"
#include "karvo-protocol/host/host_error.h"
#include "karvo-protocol/msg/fields.h"
#include "karvo-protocol/msg/records.h"
#include "karvo-protocol/msg/request.h"
#include "karvo-protocol/msg/response.h"
#include "karvo-protocol/plugin_id.h"

namespace karvo_protocol::host {

/// The host's version text, sent as `core_version`.
inline constexpr std::string_view kCoreVersion = KARVO_VERSION_TEXT;

/// What the hello reply told; `provides` is never empty.
struct PluginInfo {
  std::string name;
  std::string version;
  std::vector<std::string> capabilities;
  std::vector<PluginId> provides;
  std::uint32_t protocol_version = 0;
  Kind kind = Kind::Source;
};

/// A decoded reply, or the raw payload of an A frame.
struct ArrowPayload {
  std::string bytes;
};
using Incoming = std::variant<msg::Response, ArrowPayload>;

/// Called on the stderr reader thread with (display name, line); must be safe
/// to call from several threads at once.
using LogCallback = std::function<void(std::string_view plugin, std::string_view line)>;

/// The outcome of a statement.
struct Affected {
  std::optional<std::uint64_t> rows_affected;
};
struct Rows {
  std::uint64_t rows = 0;
  std::shared_ptr<const karvo_arrow::Schema> schema;
};
using Execution = std::variant<Affected, Rows>;

/// Gets each received batch; a returned text is a failure: the plugin is then
/// stopped at once (nothing cancels a statement) and `execute` fails with it.
using BatchHandler = std::function<std::optional<std::string>(karvo_arrow::RecordBatch)>;

struct Described {
  std::vector<msg::ConnectionField> connection_fields;
  std::vector<msg::OptionField> option_fields;
};
struct WrittenFiles {
  std::vector<std::string> files;
  std::vector<std::string> warnings;
};
struct LoadedRelation {
  std::string relation;
  std::uint64_t rows = 0;
  std::optional<std::string> warning;
};

template <typename T>
using HostResult = karvo::Result<T, HostError>;

class PluginProcess {
 public:
  /// Probes an executable: no expected plugin, the host's current folder.
  static HostResult<PluginProcess> start(const std::filesystem::path& path, LogCallback log,
                                         const LaunchSettings& launch = {});
  /// Spawns and performs the hello exchange (versions 0..=0, the launch
  /// settings' handshake time-out); `expected` replaces the id read from the
  /// file name. The host passes the launch settings its entry point read.
  static HostResult<PluginProcess> start_for(
      const std::filesystem::path& path, std::optional<PluginId> expected, LogCallback log,
      const std::optional<std::filesystem::path>& working_folder, const LaunchSettings& launch = {});
  /// Starts the child and its reader threads without the hello exchange;
  /// `extra_environment` is set after the launch settings' KARVO_INTERACTIVE.
  static HostResult<PluginProcess> spawn_in(
      const std::filesystem::path& path, LogCallback log, const Environment& extra_environment,
      const std::optional<std::filesystem::path>& working_folder, const LaunchSettings& launch = {});

  PluginProcess(PluginProcess&&) noexcept;
  PluginProcess& operator=(PluginProcess&&) noexcept;
  PluginProcess(const PluginProcess&) = delete;
  PluginProcess& operator=(const PluginProcess&) = delete;
  /// Closes stdin, gives the child 250 ms, kills and reaps it.
  ~PluginProcess();

  HostResult<void> handshake(std::uint32_t min_version, std::uint32_t max_version,
                             std::chrono::milliseconds timeout);
  HostResult<void> send(const msg::Request& request);
  HostResult<Incoming> recv(std::optional<std::chrono::milliseconds> timeout,
                            std::string_view what);
  HostError unexpected(std::string_view what, const Incoming& incoming) const;
  HostError write_failed();
  HostError crashed();

  /// Only after a successful hello exchange.
  const PluginInfo& info() const;
  bool has(std::string_view capability) const;
  const std::string& display_name() const;
  const std::filesystem::path& path() const;
  /// The plugin the child must serve, if known.
  const std::optional<PluginId>& expected() const;

  /// Sends `close`, waits up to 5 s for the reply, closes stdin, gives the
  /// child 5 s to exit, then kills it. Never fails.
  static void close(PluginProcess process);

  HostResult<Described> describe_all();
  HostResult<std::vector<msg::ConnectionField>> describe();
  HostResult<std::vector<std::string>> validate(const msg::Json& options);
  HostResult<void> open(const msg::Json& connection, bool read_only);
  HostResult<void> check(const std::string& sql);
  HostResult<void> write_begin(const std::string& path, const std::string& format,
                               const msg::Json& options,
                               const std::vector<msg::ResultSetMeta>& result_sets,
                               const std::optional<msg::Json>& template_value);
  HostResult<void> send_batch(const karvo_arrow::RecordBatch& batch);
  /// Sends one already encoded Arrow IPC stream as it stands (a spooled
  /// batch, see `karvo_arrow::ipc::FileReader::batch_stream`).
  HostResult<void> send_batch_stream(std::string_view stream);
  HostResult<void> send_result_set_end();
  HostResult<WrittenFiles> write_finish_with_warnings();
  HostResult<std::string> deliver_files(const std::vector<msg::DeliveryFile>& files,
                                        const msg::Json& connection, const msg::Json& options);

  HostResult<Execution> execute(const std::string& sql, std::optional<std::uint64_t> row_limit,
                                const BatchHandler& handler);
  HostResult<LoadedRelation> load(const std::string& name, const karvo_arrow::Schema& schema,
                                  const std::vector<karvo_arrow::RecordBatch>& batches);

  struct State;

 private:
  explicit PluginProcess(std::unique_ptr<State> state);
  HostResult<msg::Response> recv_json(std::string_view what);
  HostResult<void> call_ok(const msg::Request& request, std::string_view what);
  /// The pending item, if it is an `error` reply: its message.
  std::optional<std::string> pending_error();
  /// Reads to the end of a result after the host stopped using it.
  void drain_result();

  std::unique_ptr<State> state_;
};

}  // namespace karvo_protocol::host
