// The spreadsheet `columns` option: a map from result column name to its
// number format, row formula and total. Host and spreadsheet plugin both read
// it here, so both report the same texts. Reading never stops at a problem:
// the map holds every column as far as it was valid, beside all the errors.
#pragma once

#include <string>
#include <vector>

#include "karvo-protocol/msg/column_options.h"
#include "karvo-protocol/msg/json_read.h"

namespace karvo_protocol::options {

struct ParsedColumns {
  msg::ColumnOptionsMap columns;
  std::vector<std::string> errors;  // complete messages, in input order
};

ParsedColumns parse_columns(const msg::Json& value);

}  // namespace karvo_protocol::options
