/*
 * Turns one delivery into one upload: deliver resolves the object's path for its kind, upload
 * switches to that store's target and uploader, and the resolved location becomes the answer. The
 * kind given at construction picks both the connection fields and the uploader, so the two
 * switches have to be extended together. serve makes one context from the environment, and each
 * destination takes its own copy of it.
 */
#include "plugins/object_store/object_store.h"

#include <memory>
#include <utility>

#include "plugins/object_store/azure.h"
#include "plugins/object_store/gcs.h"
#include "plugins/object_store/s3.h"

namespace karvo_plugin_object_store {
namespace {

using karvo_protocol::msg::ConnectionField;

// The S3 and Azure targets can be refused before their uploader is called; the GCS target is
// passed straight on, so its problems surface from gcs_upload. Only S3 needs the environment to
// build its target.
karvo::Result<void> upload(Kind kind, const ObjectPath& path, const std::string& local_path,
                           const karvo_protocol::msg::Json& connection, const Context& context) {
  switch (kind) {
    case Kind::S3: {
      auto target = s3_target(path, connection, context.env);
      if (!target) return karvo::fail(std::move(target.error()));
      return s3_upload(*target, local_path, context);
    }
    case Kind::Gcs:
      return gcs_upload(gcs_target(path, connection), local_path, context);
    case Kind::AzureBlob: {
      auto target = azure_target(path, connection);
      if (!target) return karvo::fail(std::move(target.error()));
      return azure_upload(*target, local_path, context);
    }
  }
  // Reached when no case matched, so a kind without an uploader fails the delivery instead of
  // passing as sent.
  return karvo::fail("unknown object store");
}

}  // namespace

// The last flag of a field is true just for the texts that are credentials themselves:
// access_key_id, secret_access_key and connection_string. The path of a key file has it false. The
// flag before it is true for account_name alone.
std::vector<ConnectionField> ObjectStoreDestination::connection_fields() const {
  switch (kind_) {
    case Kind::S3:
      return {ConnectionField::make("bucket", "default bucket (or use s3://bucket/... paths)",
                                    false, false),
              ConnectionField::make("region", "AWS region, e.g. ap-southeast-2", false, false),
              ConnectionField::make(
                  "access_key_id",
                  "access key id (leave empty to use the ambient credential chain)", false, true),
              ConnectionField::make("secret_access_key", "secret access key", false, true)};
    case Kind::Gcs:
      return {
          ConnectionField::make("bucket", "default bucket (or use gs://bucket/... paths)", false,
                                false),
          ConnectionField::make("service_account_key_path",
                                "service-account key file (empty: application default credentials)",
                                false, false)};
    case Kind::AzureBlob:
      return {
          ConnectionField::make("account_name", "storage account name", true, false),
          ConnectionField::make("container", "default container (or use az://container/... paths)",
                                false, false),
          ConnectionField::make("connection_string",
                                "connection string (or set sas_token / access_key)", false, true)};
  }
  return {};
}

karvo::Result<std::string> ObjectStoreDestination::deliver(
    const std::string& local_path, const std::optional<std::string>& remote_path,
    const karvo_protocol::msg::Json& connection) {
  // Resolved first, so an unusable path fails before the local file or the store is involved.
  auto path = resolve_path(kind_, remote_path, connection);
  if (!path) return karvo::fail(std::move(path.error()));
  auto uploaded = upload(kind_, *path, local_path, connection, context_);
  if (!uploaded) return karvo::fail(std::move(uploaded.error()));
  // The location comes from the resolved path, not from the store's reply.
  return path->location;
}

std::vector<karvo_protocol::plugin::Plugin> plugins(const Context& context) {
  std::vector<karvo_protocol::plugin::Plugin> served;
  for (Kind kind : {Kind::S3, Kind::Gcs, Kind::AzureBlob}) {
    // The constructor takes its Context by value, so the caller's may go away once this returns.
    served.push_back({std::string(plugin_name(kind)), std::string(kPluginVersion), {},
                      std::unique_ptr<karvo_protocol::plugin::Destination>(
                          std::make_unique<ObjectStoreDestination>(kind, context))});
  }
  return served;
}

void serve(Environment env) { karvo_protocol::plugin::serve_package(plugins(make_context(std::move(env)))); }

}  // namespace karvo_plugin_object_store
