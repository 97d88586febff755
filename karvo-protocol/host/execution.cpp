// Implementation details: the two exchanges in which Arrow data cross between
// host and source. Both read their exchange to its end before they return
// (undecodable Arrow data, an early `error`), so no later request ever
// receives a stale frame of this one. A failing batch handler is the
// exception: the protocol has no way to cancel a statement, and reading the
// rest of a result nobody can keep (a full disk) may take minutes, so the
// plugin is stopped there and then.
#include <fmt/format.h>

#include "karvo-protocol/frame/arrow.h"
#include "karvo-protocol/host/plugin_process.h"
#include "karvo-protocol/host/process_state.h"

namespace karvo_protocol::host {
namespace {

constexpr std::string_view kResultData = "result data";

}  // namespace

void PluginProcess::drain_result() {
  while (true) {
    auto incoming = recv(std::nullopt, kResultData);
    if (!incoming) return;
    auto* response = std::get_if<msg::Response>(&*incoming);
    if (response == nullptr) continue;
    // The result ends with result_end or an error; anything else means the
    // plugin has left the exchange already.
    return;
  }
}

HostResult<Execution> PluginProcess::execute(const std::string& sql,
                                             std::optional<std::uint64_t> row_limit,
                                             const BatchHandler& handler) {
  constexpr std::string_view kWhat = "an execute reply";
  auto sent = send(msg::request::Execute{sql, row_limit});
  if (!sent) return karvo::unexpected(std::move(sent).error());
  auto reply = recv_json(kWhat);
  if (!reply) return karvo::unexpected(std::move(reply).error());
  if (auto* none = std::get_if<msg::response::NoResult>(&*reply)) {
    return Execution{Affected{none->rows_affected}};
  }
  if (!std::holds_alternative<msg::response::Result>(*reply)) {
    return karvo::unexpected(unexpected(kWhat, Incoming{std::move(*reply)}));
  }

  std::shared_ptr<const karvo_arrow::Schema> schema;
  std::uint64_t rows = 0;
  while (true) {
    auto incoming = recv(std::nullopt, kResultData);
    if (!incoming) return karvo::unexpected(std::move(incoming).error());
    if (auto* arrow = std::get_if<ArrowPayload>(&*incoming)) {
      auto contents = frame::decode_batches(std::move(arrow->bytes), state_->payloads);
      if (!contents) {
        drain_result();
        return karvo::unexpected(HostError{InvalidArrow{state_->display_name, contents.error()}});
      }
      if (!schema) schema = std::make_shared<const karvo_arrow::Schema>(contents->schema);
      for (auto& batch : contents->batches) {
        rows += static_cast<std::uint64_t>(batch.num_rows);
        auto failure = handler(std::move(batch));
        if (!failure) continue;
        state_->stop();
        return karvo::unexpected(HostError{PluginError{state_->display_name, *failure}});
      }
      continue;
    }
    auto& response = std::get<msg::Response>(*incoming);
    if (std::holds_alternative<msg::response::ResultEnd>(response)) {
      if (schema) return Execution{Rows{rows, schema}};
      return karvo::unexpected(HostError{ProtocolViolation{
          state_->display_name, "a result ended without any Arrow frame carrying its schema"}});
    }
    if (auto* error = std::get_if<msg::response::Error>(&response)) {
      return karvo::unexpected(HostError{PluginError{state_->display_name, error->message}});
    }
    return karvo::unexpected(unexpected(kResultData, *incoming));
  }
}

HostResult<LoadedRelation> PluginProcess::load(const std::string& name,
                                               const karvo_arrow::Schema& schema,
                                               const std::vector<karvo_arrow::RecordBatch>& batches) {
  constexpr std::string_view kWhat = "a loaded reply";
  auto sent = send(msg::request::Load{name});
  if (!sent) return karvo::unexpected(std::move(sent).error());
  std::vector<karvo_arrow::RecordBatch> empty;
  if (batches.empty()) empty.push_back(karvo_arrow::empty_batch(schema));
  for (const auto& batch : batches.empty() ? empty : batches) {
    auto put = send_batch(batch);
    if (put) continue;
    if (!std::holds_alternative<PluginError>(put.error()) || !state_->pending) {
      return karvo::unexpected(std::move(put).error());
    }
    // An early `error`: end the load as the protocol says, so the plugin is
    // back in step, and report the error that is waiting.
    [[maybe_unused]] auto ended = send_result_set_end();
    state_->pending.reset();
    return karvo::unexpected(std::move(put).error());
  }
  auto ended = send_result_set_end();
  if (!ended) return karvo::unexpected(std::move(ended).error());
  auto reply = recv_json(kWhat);
  if (!reply) return karvo::unexpected(std::move(reply).error());
  auto* loaded = std::get_if<msg::response::Loaded>(&*reply);
  if (loaded == nullptr) return karvo::unexpected(unexpected(kWhat, Incoming{std::move(*reply)}));
  return LoadedRelation{std::move(loaded->relation), loaded->rows, std::move(loaded->warning)};
}

}  // namespace karvo_protocol::host
