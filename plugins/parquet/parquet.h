// The Parquet format plugin: one result set becomes one Parquet file with
// Snappy-compressed column chunks, written by karvo-parquet. It takes no
// options; a failed write leaves nothing at the requested path.
#pragma once

#include <string_view>

#include "karvo-parquet/file_writer.h"
#include "karvo-protocol/plugin/plugin.h"

namespace karvo_plugin_parquet {

inline constexpr std::string_view kPluginName = "parquet";
inline constexpr std::string_view kPluginVersion = "0.0.1-alpha-12";

class Parquet final : public karvo_protocol::plugin::Format {
 public:
  /// Tests pass a small `row_group_rows` to cross row groups with few rows.
  explicit Parquet(int64_t row_group_rows = karvo_parquet::WriterOptions::kRowGroupRows)
      : row_group_rows_(row_group_rows) {}

  karvo::Result<std::vector<std::string>> write(const karvo_protocol::plugin::WriteRequest& request,
                                                karvo_protocol::plugin::ResultSets& sets) override;

 private:
  int64_t row_group_rows_;
};

}  // namespace karvo_plugin_parquet
