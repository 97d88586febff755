// The plugin side of the protocol benchmarks: a source that keeps the rows a
// `load` sends and streams them back for any statement.
#include "karvo-protocol/plugin/plugin.h"

namespace {

namespace kp = karvo_protocol;

// Keeps the batches of the latest load in memory and answers each statement with them, whatever
// the statement says. load clears the old batches and then drains its result set into kept_, the
// state that execute reads; before the first load there is nothing to return.
class EchoSource final : public kp::plugin::Source {
 public:
  std::vector<kp::msg::ConnectionField> connection_fields() const override { return {}; }
  karvo::Result<void> open(const kp::msg::Json&, bool) override { return {}; }
  karvo::Result<void> check(const std::string&) override { return {}; }
  karvo::Result<void> execute(const std::string&, std::optional<std::uint64_t>,
                              kp::plugin::ResultSink& sink) override {
    if (kept_.empty()) return sink.no_result(std::nullopt);
    // The test above guarantees a front batch to take the schema from. A load that delivered no
    // batches leaves no schema either, so it is answered like no load at all.
    auto begun = sink.begin(kept_.front().schema);
    if (!begun) return begun;
    for (const auto& batch : kept_) {
      auto more = sink.batch(batch);
      if (!more) return karvo::unexpected(more.error());
    }
    return {};
  }
  karvo::Result<kp::plugin::Loaded> load(const std::string& name, kp::plugin::ResultSet& rows) override {
    kept_.clear();
    std::uint64_t count = 0;
    while (true) {
      auto batch = rows.next_batch();
      if (!batch) return karvo::unexpected(batch.error());
      // The outer level of batch reports failure, while an empty inner value marks the normal end
      // of the rows.
      if (!*batch) break;
      count += static_cast<std::uint64_t>((*batch)->num_rows);
      kept_.push_back(std::move(**batch));
    }
    return kp::plugin::Loaded{name, count, std::nullopt};
  }

 private:
  std::vector<karvo_arrow::RecordBatch> kept_;
};

}  // namespace

int main() {
  kp::plugin::serve_source("echo", KARVO_VERSION_TEXT, {"load"}, std::make_unique<EchoSource>());
}
