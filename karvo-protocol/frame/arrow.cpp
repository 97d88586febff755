#include "karvo-protocol/frame/arrow.h"

#include <mutex>

namespace karvo_protocol::frame {
namespace {

// One buffer kept back between payloads: batches arrive one after another at
// about the same size, and a fresh multi-megabyte buffer per batch costs page
// faults and zero-filling. The pool is never destroyed, so a batch released
// during exit still has somewhere to go.
class SparePayload {
 public:
  static SparePayload& instance() {
    static auto* pool = new SparePayload;
    return *pool;
  }
  std::string take() {
    std::lock_guard lock(mutex_);
    return std::move(bytes_);
  }
  void give_back(std::string& bytes) {
    constexpr std::size_t kKeepLimitBytes = std::size_t{64} << 20;
    if (bytes.capacity() > kKeepLimitBytes) return;
    std::lock_guard lock(mutex_);
    if (bytes.capacity() > bytes_.capacity()) bytes_ = std::move(bytes);
  }

 private:
  std::mutex mutex_;
  std::string bytes_;
};

}  // namespace

karvo::Result<std::string> encode_batch(const karvo_arrow::RecordBatch& batch) {
  return karvo_arrow::ipc::write_stream(batch.schema, {batch});
}

std::string take_spare_payload() { return SparePayload::instance().take(); }

karvo::Result<ArrowContents> decode_batches(std::string payload) {
  std::shared_ptr<const std::string> owner(new std::string(std::move(payload)), [](const std::string* bytes) {
    SparePayload::instance().give_back(*const_cast<std::string*>(bytes));
    delete bytes;
  });
  return karvo_arrow::ipc::read_stream(std::move(owner));
}

}  // namespace karvo_protocol::frame
