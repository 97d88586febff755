#include "plugins/object_store/gcs.h"

namespace karvo_plugin_object_store {

karvo::Result<void> gcs_upload(const GcsTarget&, const std::string&, const Context&) {
  return karvo::fail("gcs uploads are not available in this build");
}

}  // namespace karvo_plugin_object_store
