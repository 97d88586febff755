// Result data on the plugin side. Outgoing: a source's execute reports
// through a ResultSink; FrameSink turns that into `result`, Arrow frames and
// `no_result`, cut at the row limit. Incoming: ResultSets and ResultSet pull a
// write's result sets (or a load's rows) one frame at a time, on demand. All
// of it runs on the main thread and lives only while its request is handled.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "karvo-arrow/record_batch.h"
#include "karvo-base/result.h"
#include "karvo-protocol/msg/records.h"
#include "karvo-protocol/plugin/io.h"

namespace karvo_protocol::plugin {

class ResultSink {
 public:
  virtual ~ResultSink() = default;
  virtual karvo::Result<void> no_result(std::optional<std::uint64_t> rows_affected) = 0;
  virtual karvo::Result<void> begin(const karvo_arrow::Schema& schema) = 0;
  /// Whether the source should keep producing batches.
  virtual karvo::Result<bool> batch(karvo_arrow::RecordBatch batch) = 0;
};

class FrameSink final : public ResultSink {
 public:
  enum class State { Nothing, NoResult, Begun };

  FrameSink(Output& output, std::optional<std::uint64_t> row_limit)
      : output_(output), row_limit_(row_limit) {}
  karvo::Result<void> no_result(std::optional<std::uint64_t> rows_affected) override;
  karvo::Result<void> begin(const karvo_arrow::Schema& schema) override;
  karvo::Result<bool> batch(karvo_arrow::RecordBatch batch) override;

  /// After execute returned: the empty batch if none was sent, then
  /// `result_end`; or the error for a source that reported nothing.
  void finish();
  State state() const { return state_; }

 private:
  Output& output_;
  std::optional<std::uint64_t> row_limit_;
  std::uint64_t rows_sent_ = 0;
  std::optional<karvo_arrow::Schema> schema_;
  bool batch_sent_ = false;
  State state_ = State::Nothing;
};

class ResultSet {
 public:
  ResultSet(msg::ResultSetMeta meta, karvo_arrow::Schema schema,
            std::vector<karvo_arrow::RecordBatch> first_batches, Input& input);

  const msg::ResultSetMeta& meta() const { return meta_; }
  const karvo_arrow::Schema& schema() const { return schema_; }
  /// The next batch, none after the set's result_set_end.
  karvo::Result<std::optional<karvo_arrow::RecordBatch>> next_batch();

 private:
  msg::ResultSetMeta meta_;
  karvo_arrow::Schema schema_;
  std::deque<karvo_arrow::RecordBatch> waiting_;
  bool ended_ = false;
  Input* input_;
};

class ResultSets {
 public:
  ResultSets(std::vector<msg::ResultSetMeta> metas, Input& input);
  /// The next set, none when the request's sets are used up (reading
  /// nothing). Read each set to its end before asking for the next.
  karvo::Result<std::optional<ResultSet>> next_set();

  /// Remarks sent back with the written files.
  std::vector<std::string> warnings;

 private:
  std::deque<msg::ResultSetMeta> remaining_;
  Input* input_;
};

}  // namespace karvo_protocol::plugin
