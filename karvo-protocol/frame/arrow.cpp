/*
 * Turns record batches into IPC streams and back, and recycles payload buffers: the decoded data
 * shares ownership of its payload, and releasing the last reference offers the buffer to the pool.
 */
#include "karvo-protocol/frame/arrow.h"

namespace karvo_protocol::frame {

std::string PayloadPool::take() {
  std::lock_guard lock(mutex_);
  return std::move(bytes_);
}

void PayloadPool::give_back(std::string& bytes) {
  constexpr std::size_t kKeepLimitBytes = std::size_t{64} << 20;
  // Buffers above 64 MiB are left with the caller, so the pool never holds on to one.
  if (bytes.capacity() > kKeepLimitBytes) return;
  std::lock_guard lock(mutex_);
  if (bytes.capacity() > bytes_.capacity()) bytes_ = std::move(bytes);
}

karvo::Result<std::string> encode_batch(const karvo_arrow::RecordBatch& batch) {
  return karvo_arrow::ipc::write_stream(batch.schema, {batch});
}

karvo::Result<ArrowContents> decode_batches(std::string payload, std::shared_ptr<PayloadPool> pool) {
  std::shared_ptr<const std::string> owner(new std::string(std::move(payload)),
                                           [pool = std::move(pool)](const std::string* bytes) {
                                             // The string was created non-const, so casting const
                                             // away to move from it is allowed.
                                             if (pool) pool->give_back(*const_cast<std::string*>(bytes));
                                             delete bytes;
                                           });
  return karvo_arrow::ipc::read_stream(std::move(owner));
}

}  // namespace karvo_protocol::frame
