// The template payload of a `write` request: the template workbook's path,
// its bindings in the project's order and the rendered texts of its value
// bindings. Reading is strict about types (a wrong type refuses the whole
// payload) and lenient about members it doesn't know.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-protocol/msg/json_read.h"

namespace karvo_plugin_xlsx::template_ {

/// One binding: a value binding (cell and value), a single-cell binding
/// (cell, query and column) or a block (no cell).
struct Binding {
  std::string sheet;
  std::string query;
  std::uint64_t result_index = 1;
  std::optional<std::string> anchor;
  std::optional<bool> header;
  std::optional<std::vector<std::string>> columns;
  std::optional<std::string> cell;
  bool has_value = false;
  std::string column;
};

struct Payload {
  std::string file;
  std::vector<Binding> bindings;
  /// Keyed "sheet!cell", both as the binding writes them.
  std::map<std::string, std::string> values;
};

/// Fails with "invalid template payload: {}".
karvo::Result<Payload> read_payload(const karvo_protocol::msg::Json& value);

}  // namespace karvo_plugin_xlsx::template_
