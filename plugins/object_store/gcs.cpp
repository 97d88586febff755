/*
 * Delivers one file in a fixed order: base address, credentials, token, then the upload itself.
 * The token is fetched before the upload session is opened, so bad credentials fail without any
 * request to the storage address. The first failure ends the delivery.
 */
#include "plugins/object_store/gcs.h"

#include <chrono>

#include <fmt/format.h>

#include "plugins/object_store/gcs_upload.h"
#include "plugins/object_store/google_token.h"

namespace karvo_plugin_object_store {

karvo::Result<void> gcs_upload(const GcsTarget& target, const std::string& local_path, const Context& context) {
  ResumableUpload upload;
  // This may read the key file too, but ignores a broken one; configure_google below reads it
  // again and reports the problem.
  upload.base_address = gcs_base_address(target.endpoint, target.service_account_key_path);
  upload.bucket = target.path.bucket;
  upload.key = target.path.key;
  upload.local_path = local_path;
  upload.location = target.path.location;
  auto credentials = configure_google(target.service_account_key_path, target.service_account_key);
  if (!credentials) return karvo::fail(credentials.error());
  const GoogleTokenContext token_context{context.env, context.http, context.now()};
  auto token = google_token(*credentials, token_context);
  if (!token) return karvo::fail(fmt::format("GCS credentials: {}", token.error()));
  upload.token = std::move(*token);
  auto uploaded = resumable_upload(upload, context.http);
  if (!uploaded) return karvo::fail(uploaded.error());
  return {};
}

}  // namespace karvo_plugin_object_store
