// Arrow data on the wire: one record batch becomes one complete IPC stream
// (schema, the batch, end marker), and an A frame's payload decodes back into
// its schema and batches. Errors are the Arrow layer's own texts.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "karvo-arrow/ipc/stream.h"
#include "karvo-arrow/record_batch.h"
#include "karvo-base/result.h"

namespace karvo_protocol::frame {

using ArrowContents = karvo_arrow::ipc::StreamContents;

karvo::Result<std::string> encode_batch(const karvo_arrow::RecordBatch& batch);
/// One payload buffer kept back between the A frames of one stream: batches
/// arrive one after another at about the same size, and a fresh
/// multi-megabyte buffer per batch costs page faults and zero-filling. Owned
/// by the stream's reader and shared with the batches still alive; safe to
/// share between threads.
class PayloadPool {
 public:
  /// A buffer for reading the next payload into: the one kept back, if any.
  /// Its contents are stale; only its length and capacity matter.
  std::string take();
  /// Keeps `bytes` when it is larger than the buffer kept now (up to a limit).
  void give_back(std::string& bytes);

 private:
  std::mutex mutex_;
  std::string bytes_;
};

/// The batches alias the payload, which they keep alive; the list may be
/// empty. Once the last of them is gone the payload's buffer goes back to
/// `pool`, when one is given.
karvo::Result<ArrowContents> decode_batches(std::string payload, std::shared_ptr<PayloadPool> pool = nullptr);

}  // namespace karvo_protocol::frame
