// S3 upload of one local file to the resolved bucket and key: one signed PUT
// when the file fits the 8 MiB buffer, else a multipart upload with up to 8
// parts in flight, aborted when it fails. Credentials come from the target's
// keys or the AWS credential chain, looked up once before any byte is sent.
#pragma once

#include <string>

#include "karvo-base/result.h"
#include "plugins/object_store/config.h"

namespace karvo_plugin_object_store {

/// Fails with the complete error text of the delivery.
karvo::Result<void> s3_upload(const S3Target& target, const std::string& local_path,
                              const Context& context);

}  // namespace karvo_plugin_object_store
