// The PostgreSQL source: one session per plugin process, opened by `open`
// and replaced only by a later `open` that fully succeeds. Statements stream
// their rows as Arrow batches; lookups load into session temporary tables.
// Single-threaded: every operation blocks on libpq until it is done.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "karvo-protocol/plugin/plugin.h"
#include "plugins/postgres/client.h"

namespace karvo_postgres {

constexpr const char* kPluginName = "postgres";
constexpr const char* kPluginVersion = "0.0.1-alpha-12";

/// "sessions", "read_only", "check", "load".
std::vector<std::string> capabilities();

/// A `port` value: 5432 when absent or neither number nor string.
karvo::Result<int> parse_port(const karvo_protocol::msg::Json& connection);
/// The port as the user wrote it, for messages.
std::string port_text(const karvo_protocol::msg::Json& connection);
/// Whole seconds, or nothing for values that aren't a non-negative integer.
std::optional<std::uint64_t> parse_connect_timeout(const karvo_protocol::msg::Json& connection);

/// How a statement's rows travel and where its batches are cut.
struct ReadOptions {
  /// Through COPY ... TO STDOUT (FORMAT binary) when the statement allows
  /// it; otherwise, and always when false, one row at a time.
  bool copy_out = true;
  /// A batch goes out once it holds this many bytes (or 8,192 rows).
  std::int64_t batch_bytes = std::int64_t{32} << 20;
  /// The most a batch may hold: what one frame carries, less room for the
  /// stream's metadata. A row alone above it is refused.
  std::int64_t frame_bytes = std::int64_t{karvo_protocol::frame::kMaxFrameLen} - (std::int64_t{4} << 20);
};

class Postgres final : public karvo_protocol::plugin::Source {
 public:
  explicit Postgres(ReadOptions options = {}) : options_(options) {}

  std::vector<karvo_protocol::msg::ConnectionField> connection_fields() const override;
  karvo::Result<void> open(const karvo_protocol::msg::Json& connection, bool read_only) override;
  karvo::Result<void> execute(const std::string& sql, std::optional<std::uint64_t> row_limit,
                              karvo_protocol::plugin::ResultSink& sink) override;
  karvo::Result<void> check(const std::string& sql) override;
  karvo::Result<karvo_protocol::plugin::Loaded> load(
      const std::string& name, karvo_protocol::plugin::ResultSet& rows) override;

  /// The open session, or "no open session".
  karvo::Result<PGconn*> client();

 private:
  ReadOptions options_;
  Conn session_;
};

}  // namespace karvo_postgres
