// Implementation details: the request operations on a ready plugin process.
// Each writes one request and awaits the one reply that may answer it; an
// `error` reply becomes PluginError, any other reply UnexpectedReply.
#include <fmt/format.h>

#include "karvo-protocol/frame/arrow.h"
#include "karvo-protocol/frame/frame.h"
#include "karvo-protocol/host/plugin_process.h"
#include "karvo-protocol/host/process_state.h"

namespace karvo_protocol::host {

// Waits without a time limit, since the timeout passed is nullopt, so a plugin that stays alive
// but silent blocks the caller. An Arrow payload is rejected here. Callers therefore only have to
// pick out the one response type they accept.
HostResult<msg::Response> PluginProcess::recv_json(std::string_view what) {
  auto incoming = recv(std::nullopt, what);
  if (!incoming) return karvo::unexpected(std::move(incoming).error());
  auto* response = std::get_if<msg::Response>(&*incoming);
  // The inner call is the member function that builds the HostError; karvo::unexpected only wraps
  // it as a failed result.
  if (response == nullptr) return karvo::unexpected(unexpected(what, *incoming));
  if (auto* error = std::get_if<msg::response::Error>(response)) {
    return karvo::unexpected(HostError{PluginError{state_->display_name, error->message}});
  }
  return std::move(*response);
}

// Serves requests whose success carries no data, such as open and check. A failed send returns at
// once, without waiting for a reply to a request that may not have arrived whole.
HostResult<void> PluginProcess::call_ok(const msg::Request& request, std::string_view what) {
  auto sent = send(request);
  if (!sent) return sent;
  auto reply = recv_json(what);
  if (!reply) return karvo::unexpected(std::move(reply).error());
  if (!std::holds_alternative<msg::response::Ok>(*reply)) {
    // The response is wrapped in an Incoming again because the member function also describes
    // Arrow payloads.
    return karvo::unexpected(unexpected(what, Incoming{std::move(*reply)}));
  }
  return {};
}

HostResult<Described> PluginProcess::describe_all() {
  constexpr std::string_view kWhat = "a describe reply";
  auto sent = send(msg::request::Describe{});
  if (!sent) return karvo::unexpected(std::move(sent).error());
  auto reply = recv_json(kWhat);
  if (!reply) return karvo::unexpected(std::move(reply).error());
  auto* described = std::get_if<msg::response::Describe>(&*reply);
  if (described == nullptr) return karvo::unexpected(unexpected(kWhat, Incoming{std::move(*reply)}));
  // Moving out is fine because `described` points into the local `reply`, which is not used again.
  return Described{std::move(described->connection_fields), std::move(described->option_fields)};
}

HostResult<std::vector<msg::ConnectionField>> PluginProcess::describe() {
  auto described = describe_all();
  if (!described) return karvo::unexpected(std::move(described).error());
  return std::move(described->connection_fields);
}

// Complaints about the options are a successful result holding a list of texts. The HostError side
// means the exchange itself failed, so callers must look at both.
HostResult<std::vector<std::string>> PluginProcess::validate(const msg::Json& options) {
  constexpr std::string_view kWhat = "a validate reply";
  auto sent = send(msg::request::Validate{options});
  if (!sent) return karvo::unexpected(std::move(sent).error());
  auto reply = recv_json(kWhat);
  if (!reply) return karvo::unexpected(std::move(reply).error());
  auto* validated = std::get_if<msg::response::Validated>(&*reply);
  if (validated == nullptr) return karvo::unexpected(unexpected(kWhat, Incoming{std::move(*reply)}));
  return std::move(validated->errors);
}

HostResult<void> PluginProcess::open(const msg::Json& connection, bool read_only) {
  return call_ok(msg::request::Open{connection, read_only}, "an open reply");
}

HostResult<void> PluginProcess::check(const std::string& sql) {
  return call_ok(msg::request::Check{sql}, "a check reply");
}

// Only sends and awaits no reply. Batches and result set ends follow, and the reply to the whole
// write is read by write_finish_with_warnings(). An error the plugin reports in between surfaces
// through pending_error() in the batch calls.
HostResult<void> PluginProcess::write_begin(const std::string& path, const std::string& format,
                                            const msg::Json& options,
                                            const std::vector<msg::ResultSetMeta>& result_sets,
                                            const std::optional<msg::Json>& template_value) {
  return send(msg::request::Write{path, format, options, result_sets, template_value});
}

HostResult<void> PluginProcess::send_batch(const karvo_arrow::RecordBatch& batch) {
  // Looking before encoding spares the work for a batch the plugin has already refused.
  // send_batch_stream() looks again, which catches an error that arrives during the encoding.
  if (auto message = pending_error()) {
    return karvo::unexpected(HostError{PluginError{state_->display_name, std::move(*message)}});
  }
  auto bytes = frame::encode_batch(batch);
  if (!bytes) {
    // Nothing of this batch has been written yet, so an encoding failure leaves no partial frame
    // in the plugin's input.
    return karvo::unexpected(HostError{InvalidArrow{state_->display_name, bytes.error()}});
  }
  return send_batch_stream(*bytes);
}

HostResult<void> PluginProcess::send_batch_stream(std::string_view stream) {
  if (auto message = pending_error()) {
    return karvo::unexpected(HostError{PluginError{state_->display_name, std::move(*message)}});
  }
  // A missing writer is reported the same way as a failed write, so callers see one kind of
  // failure for both.
  if (!state_->stdin_writer) return karvo::unexpected(write_failed());
  auto written = frame::write_arrow(*state_->stdin_writer, stream);
  if (!written) return karvo::unexpected(write_failed());
  return {};
}

HostResult<void> PluginProcess::send_result_set_end() { return send(msg::request::ResultSetEnd{}); }

// Call this after the last batch: its reply answers the write as a whole, with the files made and
// any warnings.
HostResult<WrittenFiles> PluginProcess::write_finish_with_warnings() {
  constexpr std::string_view kWhat = "a written reply";
  auto sent = send(msg::request::Finish{});
  if (!sent) return karvo::unexpected(std::move(sent).error());
  auto reply = recv_json(kWhat);
  if (!reply) return karvo::unexpected(std::move(reply).error());
  auto* written = std::get_if<msg::response::Written>(&*reply);
  if (written == nullptr) return karvo::unexpected(unexpected(kWhat, Incoming{std::move(*reply)}));
  return WrittenFiles{std::move(written->files), std::move(written->warnings)};
}

// One file travels in the two path fields, several in the `files` list, never both. Three files
// fill `files` with three entries and leave the paths unset; without `multi_file` they fail before
// anything is sent.
HostResult<std::string> PluginProcess::deliver_files(const std::vector<msg::DeliveryFile>& files,
                                                     const msg::Json& connection,
                                                     const msg::Json& options) {
  constexpr std::string_view kWhat = "a delivered reply";
  if (files.empty()) {
    return karvo::unexpected(HostError{ProtocolViolation{state_->display_name, "nothing to deliver"}});
  }
  msg::request::Deliver request{std::nullopt, std::nullopt, {}, connection, options};
  // A single file takes this form even when the plugin advertises `multi_file`, so the capability
  // is consulted only for two or more. That lookup needs a completed hello exchange.
  if (files.size() == 1) {
    request.local_path = files[0].local_path;
    request.remote_path = files[0].remote_path;
  } else if (!has("multi_file")) {
    // The host raises this PluginError itself, so the text did not come from the plugin.
    return karvo::unexpected(HostError{PluginError{
        state_->display_name,
        fmt::format("{} files in one delivery, but the plugin doesn't advertise `multi_file`",
                    files.size())}});
  } else {
    request.files = files;
  }
  auto sent = send(request);
  if (!sent) return karvo::unexpected(std::move(sent).error());
  auto reply = recv_json(kWhat);
  if (!reply) return karvo::unexpected(std::move(reply).error());
  auto* delivered = std::get_if<msg::response::Delivered>(&*reply);
  if (delivered == nullptr) return karvo::unexpected(unexpected(kWhat, Incoming{std::move(*reply)}));
  return std::move(delivered->location);
}

}  // namespace karvo_protocol::host
