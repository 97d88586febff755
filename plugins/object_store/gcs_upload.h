// The gcs plugin's own upload: the resumable upload of Cloud Storage's JSON
// API over blocking HTTP, one session per delivery, 8 MiB chunks, no retries.
// The bearer token goes to the session address only when it is on the base
// address's scheme, host and port; a session address is its own authorisation.
#pragma once

#include <optional>
#include <string>

#include "karvo-base/result.h"
#include "karvo-http/client.h"

namespace karvo_plugin_object_store {

/// Where upload requests go when neither the profile nor the key file says.
inline constexpr const char* kGcsPublicBase = "https://storage.googleapis.com";

/// `endpoint`, else the key file's string member `gcs_base_url`, else the
/// public address; trailing '/' removed. An unreadable key file is no error here.
std::string gcs_base_address(const std::optional<std::string>& endpoint,
                             const std::optional<std::string>& key_path);

struct ResumableUpload {
  std::string base_address;
  std::string bucket;
  std::string key;
  std::string local_path;
  /// "gs://bucket/key", named in every upload message.
  std::string location;
  /// No Authorization header when absent or empty.
  std::optional<std::string> token;
};

/// Where the chunks go, and whether the bearer token may go there too.
struct UploadSession {
  std::string address;
  bool send_token = false;
};

/// The session the answer to the opening POST names in `Location`: printable
/// ASCII, http or https, not plain http under an https base address; the token
/// only for the base address's scheme, host and port.
karvo::Result<UploadSession> upload_session(const karvo_http::Reply& reply, const std::string& base_address);

/// Opens the session and sends the file; the location text on success.
karvo::Result<std::string> resumable_upload(const ResumableUpload& upload, const karvo_http::Settings& http);

}  // namespace karvo_plugin_object_store
