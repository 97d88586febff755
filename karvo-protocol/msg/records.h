// The records that requests carry: ResultSetMeta (one result set of a
// `write`) and DeliveryFile (one file of a `deliver`), with their wire JSON
// and debug forms. Their decoders name the record in type errors and read
// JSON null as "unit value".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-protocol/msg/column_options.h"
#include "karvo-protocol/msg/json_read.h"

namespace karvo_protocol::msg {

struct ResultSetMeta {
  std::string name;
  std::string query;
  std::uint64_t result_index = 1;
  std::optional<std::string> anchor;
  std::optional<bool> header;
  ColumnOptionsMap columns;

  friend bool operator==(const ResultSetMeta&, const ResultSetMeta&) = default;
};

struct DeliveryFile {
  std::string local_path;
  std::optional<std::string> remote_path;

  friend bool operator==(const DeliveryFile&, const DeliveryFile&) = default;
};

Json to_json(const ResultSetMeta& meta);
Json to_json(const DeliveryFile& file);

karvo::Result<ResultSetMeta> result_set_meta_from_json(const Json& value);
karvo::Result<DeliveryFile> delivery_file_from_json(const Json& value);
/// A JSON array of records; anything else is "invalid type: ..., expected a sequence".
karvo::Result<std::vector<ResultSetMeta>> result_sets_from_json(const Json& value);
karvo::Result<std::vector<DeliveryFile>> delivery_files_from_json(const Json& value);

std::string debug_text(const ResultSetMeta& meta);
std::string debug_text(const DeliveryFile& file);

}  // namespace karvo_protocol::msg
