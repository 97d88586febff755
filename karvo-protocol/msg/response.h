// Response: every message a plugin sends the host, one closed set of twelve
// records. The plugin side encodes them compactly (members in wire order,
// empty optionals left out); the host decodes a J frame's JSON value into one
// or into the decoder's exact message. Each reply has a case name ("Hello",
// "ResultEnd") that the host quotes when a reply comes out of turn.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-protocol/msg/fields.h"
#include "karvo-protocol/msg/json_read.h"
#include "karvo-protocol/plugin_id.h"

namespace karvo_protocol::msg::response {

struct Hello {
  std::uint32_t protocol_version = 0;
  Kind kind = Kind::Source;
  std::string name;
  std::string version;
  std::vector<std::string> capabilities;
  std::vector<PluginId> provides;
};
struct VersionMismatch {
  std::uint32_t min_version = 0;
  std::uint32_t max_version = 0;
};
struct Describe {
  std::vector<ConnectionField> connection_fields;
  std::vector<OptionField> option_fields;
};
struct Validated {
  std::vector<std::string> errors;
};
struct Ok {};
struct Result {
  std::vector<std::string> columns;
};
struct ResultEnd {
  std::uint64_t rows = 0;
};
struct NoResult {
  std::optional<std::uint64_t> rows_affected;
};
struct Written {
  std::vector<std::string> files;
  std::vector<std::string> warnings;
};
struct Delivered {
  std::string location;
};
struct Loaded {
  std::string relation;
  std::uint64_t rows = 0;
  std::optional<std::string> warning;
};
struct Error {
  std::string message;
};

}  // namespace karvo_protocol::msg::response

namespace karvo_protocol::msg {

using Response = std::variant<response::Hello, response::VersionMismatch, response::Describe,
                              response::Validated, response::Ok, response::Result,
                              response::ResultEnd, response::NoResult, response::Written,
                              response::Delivered, response::Loaded, response::Error>;

/// "hello", "version_mismatch", ... "error".
std::string_view tag(const Response& response);
/// "Hello", "VersionMismatch", ... "Error".
std::string_view case_name(const Response& response);
/// The compact wire text: "type" first, then the members in order.
std::string encode_response(const Response& response);
Json to_json(const Response& response);
/// Members in any order; unknown members skipped; exact decoder messages.
karvo::Result<Response> decode_response(const Json& value);

}  // namespace karvo_protocol::msg
