// Arrow data on the wire: one record batch becomes one complete IPC stream
// (schema, the batch, end marker), and an A frame's payload decodes back into
// its schema and batches. Errors are the Arrow layer's own texts.
#pragma once

#include <memory>
#include <string>

#include "karvo-arrow/ipc/stream.h"
#include "karvo-arrow/record_batch.h"
#include "karvo-base/result.h"

namespace karvo_protocol::frame {

using ArrowContents = karvo_arrow::ipc::StreamContents;

karvo::Result<std::string> encode_batch(const karvo_arrow::RecordBatch& batch);
/// The batches alias the payload, which they keep alive; the list may be empty.
/// Once the last of them is gone the payload's buffer is kept for reuse.
karvo::Result<ArrowContents> decode_batches(std::string payload);
/// A buffer for reading the next payload into: the one kept back, if any.
/// Its contents are stale; only its length and capacity matter.
std::string take_spare_payload();

}  // namespace karvo_protocol::frame
