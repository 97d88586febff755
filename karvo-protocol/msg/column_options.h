// The records a `write` request carries per result set: ColumnOptions (one
// column's number format, row formula and total, each optional) and the map of
// them by column name, ordered by byte-wise name. This module only carries the
// texts; checking them belongs to the spreadsheet option helpers.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "karvo-base/result.h"
#include "karvo-protocol/msg/json_read.h"

namespace karvo_protocol::msg {

struct ColumnOptions {
  std::optional<std::string> format;
  std::optional<std::string> formula;
  std::optional<std::string> total;

  friend bool operator==(const ColumnOptions&, const ColumnOptions&) = default;
};

/// Column name to options; std::less<std::string> is byte-wise order.
using ColumnOptionsMap = std::map<std::string, ColumnOptions>;

/// `{}` when nothing is set; members format, formula, total when present.
Json to_json(const ColumnOptions& options);
/// One member per column in name order.
Json to_json(const ColumnOptionsMap& columns);

/// Errors name the record ("struct ColumnOptions") and use "unit value" for null.
karvo::Result<ColumnOptions> column_options_from_json(const Json& value);
karvo::Result<ColumnOptionsMap> column_options_map_from_json(const Json& value);

std::string debug_text(const ColumnOptions& options);

}  // namespace karvo_protocol::msg
