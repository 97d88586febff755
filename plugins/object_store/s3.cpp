#include "plugins/object_store/s3.h"

namespace karvo_plugin_object_store {

karvo::Result<void> s3_upload(const S3Target&, const std::string&, const Context&) {
  return karvo::fail("s3 uploads are not available in this build");
}

}  // namespace karvo_plugin_object_store
