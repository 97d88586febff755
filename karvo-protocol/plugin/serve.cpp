// Implementation details: the request loop after `hello`. Every request gets
// its replies here; `write` and `load` also consume the frames the host sends
// after them, up to `finish` or result_set_end, so the loop stays in step with
// the host whatever the plugin's own operation did.
#include <exception>

#include <fmt/format.h>

#include "karvo-protocol/frame/arrow.h"
#include "karvo-protocol/msg/request.h"
#include "karvo-protocol/options/check.h"
#include "karvo-protocol/plugin/serve_internal.h"

namespace karvo_protocol::plugin {
namespace {

namespace req = msg::request;

// Turns each request after the hello exchange into a call on the plugin and sends the replies. It
// holds only references, so plugin, input and output must outlive it. What lasts between requests
// is the plugin's own state and the position in the input, which write and load move past the
// frames belonging to them.
class Server {
 public:
  Server(Plugin& plugin, Input& input, Output& output)
      : plugin_(plugin), input_(input), output_(output) {}

  /// Handles one request; an exit status when the conversation ends.
  std::optional<int> handle(msg::Request request);
  // Does nothing for a format or a destination. It runs on a `close` request and when the input
  // ends without one, but not after a broken frame or a fault.
  void close_source() {
    if (auto* source = std::get_if<std::unique_ptr<Source>>(&plugin_.handler)) (*source)->close();
  }

 private:
  void refuse(const msg::Request& request);
  void describe();
  void execute(Source& source, const req::Execute& request);
  void load(Source& source, const req::Load& request);
  void write(Format& format, req::Write request);
  void deliver(Destination& destination, req::Deliver request);
  /// Skips a refused load's frames up to its result_set_end.
  void skip_to_result_set_end();
  // Without `files` an error reply has already gone out, so `finish` is consumed in silence: a
  // second reply would look like the answer to the host's next request.
  void await_finish(const std::optional<std::vector<std::string>>& files,
                    const std::vector<std::string>& warnings);
  void reply_ok_or_error(const karvo::Result<void>& outcome);

  Plugin& plugin_;
  Input& input_;
  Output& output_;
};

// Joins the errors into one text, because a refused write or deliver gets a single message: errors
// `a` and `b` become `a; b`. No value means the options passed.
std::optional<std::string> pending_option_error(const Plugin& plugin, const msg::Json& options) {
  auto errors = check_options(plugin, options);
  if (errors.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(errors, "; "));
}

// Empty text stands for a value with no string under "type". It equals neither result_set_end nor
// finish, so skip_to_result_set_end passes over such a frame and await_finish answers it with an
// error.
std::string type_text(const msg::Json& value) {
  if (value.is_object() && value.contains("type") && value["type"].is_string()) {
    return value["type"].get<std::string>();
  }
  return "";
}

void Server::reply_ok_or_error(const karvo::Result<void>& outcome) {
  if (outcome) {
    output_.send(msg::response::Ok{});
    return;
  }
  output_.send(error_reply(outcome.error()));
}

// The tag is dumped as JSON, which puts the request name in quotes: a source plugin doesn't handle
// "write" requests. No further frame is read here, so whatever follows is taken as a request of
// its own.
void Server::refuse(const msg::Request& request) {
  auto tag = msg::to_json(request)["type"];
  output_.send(error_reply(fmt::format("a {} plugin doesn't handle {} requests",
                                       kind_text(plugin_.kind()), msg::dump_compact(tag))));
}

void Server::describe() {
  msg::response::Describe reply;
  std::visit(
      [&](const auto& handler) {
        using T = std::decay_t<decltype(*handler)>;
        // These must be `if constexpr`: the lambda is instantiated for all three handler types,
        // and Format has no connection_fields() while Source has no options(), so a plain `if`
        // wouldn't compile.
        if constexpr (!std::is_same_v<T, Format>) reply.connection_fields = handler->connection_fields();
        if constexpr (!std::is_same_v<T, Source>) reply.option_fields = handler->options();
      },
      plugin_.handler);
  output_.send(reply);
}

// The sink sends frames while the plugin is still running, so an error can follow a `result` frame
// that is already out. The closing reply comes from finish() only on success; after a failure the
// error takes its place.
void Server::execute(Source& source, const req::Execute& request) {
  FrameSink sink(output_, request.row_limit);
  auto outcome = source.execute(request.sql, request.row_limit, sink);
  if (!outcome) {
    output_.send(error_reply(outcome.error()));
    return;
  }
  sink.finish();
}

// Drops Arrow frames and other JSON alike. A read error also ends the skipping and isn't reported
// here; the caller still sends its own error.
void Server::skip_to_result_set_end() {
  while (true) {
    auto frame = input_.read();
    if (!frame) return;
    auto* json = std::get_if<frame::JsonFrame>(&*frame);
    if (json != nullptr && type_text(json->value) == "result_set_end") return;
  }
}

// Owes the host exactly one reply, whatever number of frames the load has. The first frame is read
// by hand because ResultSet needs a schema to start with.
void Server::load(Source& source, const req::Load& request) {
  auto frame = input_.read();
  if (!frame) {
    output_.send(error_reply(frame.error()));
    return;
  }
  // If this frame is the result_set_end of a load without rows, it is consumed by now and closes
  // the load, so nothing is left to skip.
  if (auto* json = std::get_if<frame::JsonFrame>(&*frame)) {
    output_.send(error_reply(
        fmt::format("expected the rows to load, got {}", msg::dump_compact(json->value))));
    return;
  }
  auto contents = input_.decode(std::move(std::get<frame::ArrowFrame>(*frame)));
  if (!contents) {
    // Answer once, after the rest of this load: a reply per leftover frame
    // would leave the host reading stale errors for its next requests.
    skip_to_result_set_end();
    output_.send(error_reply(contents.error()));
    return;
  }
  msg::ResultSetMeta meta{request.name, request.name, 1, std::nullopt, std::nullopt, {}};
  ResultSet rows(std::move(meta), std::move(contents->schema), std::move(contents->batches), input_);
  auto loaded = source.load(request.name, rows);
  // Reads what the plugin left over, even when its load failed; otherwise the remaining frames
  // would be taken for requests. After a load of batches with 2 and 3 rows where the plugin read
  // only the first, this takes the second and the end marker. A read error here replaces the
  // plugin's outcome, keeping it to one reply.
  while (true) {
    auto batch = rows.next_batch();
    if (!batch) {
      output_.send(error_reply(batch.error()));
      return;
    }
    if (!*batch) break;
  }
  if (!loaded) {
    output_.send(error_reply(loaded.error()));
    return;
  }
  output_.send(msg::response::Loaded{loaded->relation, loaded->rows, loaded->warning});
}

// Passes over the rows and end markers of result sets the format didn't read, then sends `written`
// only once `finish` arrives, so the reply can't overtake frames the host is still sending.
void Server::await_finish(const std::optional<std::vector<std::string>>& files,
                          const std::vector<std::string>& warnings) {
  while (true) {
    auto frame = input_.read();
    if (!frame) {
      output_.send(error_reply(frame.error()));
      return;
    }
    auto* json = std::get_if<frame::JsonFrame>(&*frame);
    if (json == nullptr) continue;
    auto type = type_text(json->value);
    if (type == "result_set_end") continue;
    if (type == "finish") {
      if (files) output_.send(msg::response::Written{*files, warnings});
      return;
    }
    // The frame is used up by this answer: a request that arrives in place of `finish` is not
    // carried out, and the loop goes on with the one after it.
    output_.send(error_reply(fmt::format("expected `finish`, got {}", frame::debug_text(*frame))));
    return;
  }
}

void Server::write(Format& format, req::Write request) {
  // The check and the ResultSets below read from the request, so both must come before its members
  // are moved into write_request.
  auto pending = pending_option_error(plugin_, request.options);
  ResultSets sets(request.result_sets, input_);
  WriteRequest write_request{std::move(request.path), std::move(request.format),
                             std::move(request.options), std::move(request.result_sets),
                             std::move(request.template_value)};
  // An option error takes the place of the plugin's outcome without calling write(), so both kinds
  // of failure share the path below: one error at once, then silence up to `finish`.
  karvo::Result<std::vector<std::string>> outcome =
      pending ? karvo::Result<std::vector<std::string>>(karvo::fail(*pending))
              : format.write(write_request, sets);
  if (!outcome) {
    output_.send(error_reply(outcome.error()));
    await_finish(std::nullopt, {});
    return;
  }
  await_finish(std::move(*outcome), sets.warnings);
}

void Server::deliver(Destination& destination, req::Deliver request) {
  if (auto pending = pending_option_error(plugin_, request.options)) {
    output_.send(error_reply(*pending));
    return;
  }
  std::vector<msg::DeliveryFile> files;
  // Either form ends as a list with at least one file, which is what Delivery promises. Both forms
  // together, or neither, are refused; the request's remote_path counts only next to local_path.
  if (request.local_path && request.files.empty()) {
    files.push_back(msg::DeliveryFile{*request.local_path, request.remote_path});
  } else if (!request.local_path && !request.files.empty()) {
    files = std::move(request.files);
  } else {
    output_.send(error_reply("`deliver` needs exactly one of `local_path` or `files`"));
    return;
  }
  auto location = destination.deliver_files(
      Delivery{std::move(files), std::move(request.connection), std::move(request.options)});
  if (!location) {
    output_.send(error_reply(location.error()));
    return;
  }
  output_.send(msg::response::Delivered{std::move(*location)});
}

// The three pointers are null except for the plugin's own kind. A request meant for another kind
// therefore fails its `&&` test and falls through to refuse(). Only `close` gives an exit status.
std::optional<int> Server::handle(msg::Request request) {
  auto* source = std::get_if<std::unique_ptr<Source>>(&plugin_.handler);
  auto* format = std::get_if<std::unique_ptr<Format>>(&plugin_.handler);
  auto* destination = std::get_if<std::unique_ptr<Destination>>(&plugin_.handler);
  if (std::holds_alternative<req::Hello>(request)) {
    output_.send(error_reply("`hello` was already answered"));
  } else if (std::holds_alternative<req::Close>(request)) {
    // Closing comes before the reply, so the host's `ok` means that close() has returned.
    close_source();
    output_.send(msg::response::Ok{});
    return kStatusClean;
  } else if (std::holds_alternative<req::Describe>(request)) {
    describe();
  } else if (auto* validate = std::get_if<req::Validate>(&request)) {
    output_.send(msg::response::Validated{check_options(plugin_, validate->options)});
  } else if (auto* open = std::get_if<req::Open>(&request); open && source) {
    reply_ok_or_error((*source)->open(open->connection, open->read_only));
  } else if (auto* execute_request = std::get_if<req::Execute>(&request); execute_request && source) {
    execute(**source, *execute_request);
  } else if (auto* check = std::get_if<req::Check>(&request); check && source) {
    reply_ok_or_error((*source)->check(check->sql));
  } else if (auto* load_request = std::get_if<req::Load>(&request); load_request && source) {
    load(**source, *load_request);
  } else if (auto* write_request = std::get_if<req::Write>(&request); write_request && format) {
    write(**format, std::move(*write_request));
  } else if (auto* deliver_request = std::get_if<req::Deliver>(&request);
             deliver_request && destination) {
    deliver(**destination, std::move(*deliver_request));
  } else {
    refuse(request);
  }
  return std::nullopt;
}

// Logs before sending, because a reply that can't be written ends the process inside send() and
// the message would be lost.
int report_fault(Output& output, frame::ByteWriter& error_log, const std::string& message) {
  log_line(error_log, fmt::format("plugin panicked: {}", message));
  output.send(error_reply(fmt::format("plugin panicked: {}", message)));
  return kStatusFault;
}

}  // namespace

// For a source the field list stays empty, so a given option such as `x` is reported as an error
// by the schema check.
std::vector<std::string> check_options(const Plugin& plugin, const msg::Json& options) {
  std::vector<msg::OptionField> fields;
  if (auto* format = std::get_if<std::unique_ptr<Format>>(&plugin.handler)) fields = (*format)->options();
  if (auto* destination = std::get_if<std::unique_ptr<Destination>>(&plugin.handler)) {
    fields = (*destination)->options();
  }
  auto errors = options::check(plugin.kind(), plugin.name, fields, options);
  // The plugin's own validate() may count on the declared types: a number given for a string
  // option stops here and never reaches it.
  if (!errors.empty()) return errors;
  if (auto* format = std::get_if<std::unique_ptr<Format>>(&plugin.handler)) {
    return (*format)->validate(options);
  }
  if (auto* destination = std::get_if<std::unique_ptr<Destination>>(&plugin.handler)) {
    return (*destination)->validate(options);
  }
  return {};
}

int serve(Plugin& plugin, Input& input, Output& output, frame::ByteWriter& error_log) {
  Server server(plugin, input, output);
  while (true) {
    auto request = next_request(input, output, error_log);
    if (const int* status = std::get_if<int>(&request)) {
      // Covers a host that ends the input without `close`. After a `close` request the loop has
      // already returned through handle(), so the source isn't closed twice.
      if (*status == kStatusClean) server.close_source();
      return *status;
    }
    // A fault in plugin or runtime code ends the program, but the host first
    // gets an answer instead of a vanished process.
    try {
      if (auto status = server.handle(std::move(std::get<msg::Request>(request)))) return *status;
    } catch (const std::exception& fault) {
      return report_fault(output, error_log, fault.what());
    } catch (...) {
      // C++ can throw values that don't derive from std::exception; they carry no what() text, so
      // a fixed one is sent.
      return report_fault(output, error_log, "unknown panic");
    }
  }
}

}  // namespace karvo_protocol::plugin
