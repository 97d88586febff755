// Request: every message the host sends a plugin, one closed set of twelve
// records. The host encodes them (members in wire order, absent optionals left
// out); the plugin side decodes a frame's JSON value into one, or into the
// decoder's exact message. Decoding is pure and never ends the program.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-protocol/msg/json_read.h"
#include "karvo-protocol/msg/records.h"
#include "karvo-protocol/plugin_id.h"

namespace karvo_protocol::msg::request {

struct Hello {
  std::uint32_t min_version = 0;
  std::uint32_t max_version = 0;
  std::string core_version;
  std::optional<PluginId> plugin;
};
struct Describe {};
struct Validate {
  Json options = Json::object();
};
struct Open {
  Json connection = Json::object();
  bool read_only = false;
};
struct Execute {
  std::string sql;
  std::optional<std::uint64_t> row_limit;
};
struct Check {
  std::string sql;
};
struct Write {
  std::string path;
  std::string format;
  Json options = Json::object();
  std::vector<ResultSetMeta> result_sets;
  /// Present-but-null is written as `"template":null` and read back as absent.
  std::optional<Json> template_value;
};
struct ResultSetEnd {};
struct Finish {};
struct Deliver {
  std::optional<std::string> local_path;
  std::optional<std::string> remote_path;
  std::vector<DeliveryFile> files;
  Json connection = Json::object();
  Json options = Json::object();
};
struct Load {
  std::string name;
};
struct Close {};

}  // namespace karvo_protocol::msg::request

namespace karvo_protocol::msg {

using Request = std::variant<request::Hello, request::Describe, request::Validate, request::Open,
                             request::Execute, request::Check, request::Write,
                             request::ResultSetEnd, request::Finish, request::Deliver,
                             request::Load, request::Close>;

/// "hello", "describe", ... "close".
std::string_view tag(const Request& request);
/// The wire form: "type" first, then the fields in order.
Json to_json(const Request& request);
/// Reads the object form or the array form (tag first, then fields in order).
karvo::Result<Request> decode_request(const Json& value);
/// `Load { name: "regions" }`, `Finish`, ...
std::string debug_text(const Request& request);

}  // namespace karvo_protocol::msg
