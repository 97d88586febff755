// Google Cloud Storage's resumable upload of one local file to the resolved
// bucket and key, with the token from the configured service-account key or
// the application default credentials. Blocking, on the calling thread.
#pragma once

#include <string>

#include "karvo-base/result.h"
#include "plugins/object_store/config.h"

namespace karvo_plugin_object_store {

/// Fails with the complete error text of the delivery.
karvo::Result<void> gcs_upload(const GcsTarget& target, const std::string& local_path,
                               const Context& context);

}  // namespace karvo_plugin_object_store
