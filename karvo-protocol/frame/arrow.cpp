#include "karvo-protocol/frame/arrow.h"

namespace karvo_protocol::frame {

karvo::Result<std::string> encode_batch(const karvo_arrow::RecordBatch& batch) {
  return karvo_arrow::ipc::write_stream(batch.schema, {batch});
}

karvo::Result<ArrowContents> decode_batches(std::string payload) {
  return karvo_arrow::ipc::read_stream(std::make_shared<const std::string>(std::move(payload)));
}

}  // namespace karvo_protocol::frame
