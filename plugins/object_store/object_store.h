// The object-storage plugin program: `s3`, `gcs` and `azure_blob` from one
// executable. Each delivery uploads one local file to one object and answers
// with its location ("s3://bucket/key"); nothing is kept between deliveries.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-protocol/plugin/plugin.h"
#include "plugins/object_store/config.h"

namespace karvo_plugin_object_store {

inline constexpr std::string_view kPluginVersion = "0.0.1-alpha-12";

class ObjectStoreDestination : public karvo_protocol::plugin::Destination {
 public:
  ObjectStoreDestination(Kind kind, Context context) : kind_(kind), context_(std::move(context)) {}

  std::vector<karvo_protocol::msg::ConnectionField> connection_fields() const override;
  karvo::Result<std::string> deliver(const std::string& local_path,
                                     const std::optional<std::string>& remote_path,
                                     const karvo_protocol::msg::Json& connection) override;

 private:
  Kind kind_;
  Context context_;
};

/// s3, gcs and azure_blob, in that order.
std::vector<karvo_protocol::plugin::Plugin> plugins(const Context& context);

[[noreturn]] void serve(Environment env);

}  // namespace karvo_plugin_object_store
