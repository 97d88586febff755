// What a plugin program is made of: the Source, Format and Destination
// interfaces, the Plugin descriptor, and the serve entry points that take the
// process over and never return. Errors of plugin operations are message texts
// sent unchanged as `error` replies; a program's main only builds its plugins.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-protocol/frame/stream.h"
#include "karvo-protocol/msg/fields.h"
#include "karvo-protocol/msg/records.h"
#include "karvo-protocol/plugin/streaming.h"
#include "karvo-protocol/plugin_id.h"

namespace karvo_protocol::plugin {

/// What Format::write gets; `result_sets` is a copy, for looking ahead.
struct WriteRequest {
  std::string path;
  std::string format;
  msg::Json options;
  std::vector<msg::ResultSetMeta> result_sets;
  std::optional<msg::Json> template_value;
};

/// What Destination::deliver_files gets: at least one file.
struct Delivery {
  std::vector<msg::DeliveryFile> files;
  msg::Json connection;
  msg::Json options;
};

/// What Source::load returns, sent as the `loaded` reply.
struct Loaded {
  std::string relation;
  std::uint64_t rows = 0;
  std::optional<std::string> warning;
};

class Source {
 public:
  virtual ~Source() = default;
  virtual std::vector<msg::ConnectionField> connection_fields() const = 0;
  virtual karvo::Result<void> open(const msg::Json& connection, bool read_only) = 0;
  /// Reports through the sink: no_result once, or begin then batches; stops
  /// when batch() answers false.
  virtual karvo::Result<void> execute(const std::string& sql, std::optional<std::uint64_t> row_limit,
                                      ResultSink& sink) = 0;
  virtual karvo::Result<void> check(const std::string& sql) = 0;
  /// May stop reading early; the runtime reads the rest.
  virtual karvo::Result<Loaded> load(const std::string& name, ResultSet& rows) = 0;
  /// On `close` and at the end of input.
  virtual void close() {}
};

class Format {
 public:
  virtual ~Format() = default;
  virtual std::vector<msg::OptionField> options() const { return {}; }
  /// Only called for options that passed the schema check.
  virtual std::vector<std::string> validate(const msg::Json& options) const;
  /// The written file paths; may append to sets.warnings.
  virtual karvo::Result<std::vector<std::string>> write(const WriteRequest& request,
                                                         ResultSets& sets) = 0;
};

class Destination {
 public:
  virtual ~Destination() = default;
  virtual std::vector<msg::ConnectionField> connection_fields() const = 0;
  virtual std::vector<msg::OptionField> options() const { return {}; }
  virtual std::vector<std::string> validate(const msg::Json& options) const;
  /// One file; the default fails: a destination implements this or deliver_files.
  virtual karvo::Result<std::string> deliver(const std::string& local_path,
                                             const std::optional<std::string>& remote_path,
                                             const msg::Json& connection);
  /// The runtime always calls this; the default takes exactly one file.
  virtual karvo::Result<std::string> deliver_files(const Delivery& delivery);
};

using Handler =
    std::variant<std::unique_ptr<Source>, std::unique_ptr<Format>, std::unique_ptr<Destination>>;

struct Plugin {
  std::string name;
  std::string version;
  /// "validate" is added by the runtime.
  std::vector<std::string> capabilities;
  Handler handler;

  Kind kind() const;
  PluginId id() const;
};

/// The option check of one request: the schema check, then the plugin's own.
std::vector<std::string> check_options(const Plugin& plugin, const msg::Json& options);

[[noreturn]] void serve_source(std::string name, std::string version,
                               std::vector<std::string> capabilities, std::unique_ptr<Source> source);
[[noreturn]] void serve_format(std::string name, std::string version,
                               std::vector<std::string> capabilities, std::unique_ptr<Format> format);
[[noreturn]] void serve_destination(std::string name, std::string version,
                                    std::vector<std::string> capabilities,
                                    std::unique_ptr<Destination> destination);
/// Serves the plugin the host asks for on stdin/stdout; exits with 0 (close or
/// end of input), 1 (refused hello, unwritable reply), 2 (broken frame) or
/// 101 (a fault while serving).
[[noreturn]] void serve_package(std::vector<Plugin> plugins);

/// The same conversation on given streams, returning the exit status instead
/// of exiting; `error_log` gets what would go to standard error. A reply that
/// can't be written still ends the process with status 1.
int run_package(std::vector<Plugin>& plugins, frame::ByteReader& in, frame::ByteWriter& out,
                frame::ByteWriter& error_log);

}  // namespace karvo_protocol::plugin
