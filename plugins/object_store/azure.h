// Azure Blob Storage upload of one local file to the resolved container and
// blob name: Put Blob when the file fits the 8 MiB buffer, else Put Block and
// Put Block List, signed with the target's credential.
#pragma once

#include <string>

#include "karvo-base/result.h"
#include "plugins/object_store/config.h"

namespace karvo_plugin_object_store {

/// Fails with the complete error text of the delivery.
karvo::Result<void> azure_upload(const AzureTarget& target, const std::string& local_path,
                                 const Context& context);

}  // namespace karvo_plugin_object_store
