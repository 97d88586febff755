#include "plugins/object_store/azure.h"

namespace karvo_plugin_object_store {

karvo::Result<void> azure_upload(const AzureTarget&, const std::string&, const Context&) {
  return karvo::fail("azure_blob uploads are not available in this build");
}

}  // namespace karvo_plugin_object_store
