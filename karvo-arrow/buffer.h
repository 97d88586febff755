// Buffer: an immutable byte range whose memory is kept alive by a shared
// owner, so arrays, slices and batches can share it without copying. Arrays
// read by the IPC reader alias the stream's bytes through such an owner.
// Shared ownership is the point here: many arrays may view one allocation.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace karvo_arrow {

class Buffer {
 public:
  Buffer() = default;
  /// `data` must stay valid while `owner` lives.
  Buffer(std::shared_ptr<const void> owner, const uint8_t* data, int64_t size_bytes)
      : owner_(std::move(owner)), data_(data), size_(size_bytes) {}

  /// Takes the bytes without copying them.
  static Buffer from_vector(std::vector<uint8_t> bytes) {
    auto owner = std::make_shared<const std::vector<uint8_t>>(std::move(bytes));
    return Buffer(owner, owner->data(), static_cast<int64_t>(owner->size()));
  }
  static Buffer from_string(std::string bytes) {
    auto owner = std::make_shared<const std::string>(std::move(bytes));
    return Buffer(owner, reinterpret_cast<const uint8_t*>(owner->data()), static_cast<int64_t>(owner->size()));
  }

  const uint8_t* data() const { return data_; }
  int64_t size() const { return size_; }
  bool is_empty() const { return size_ == 0; }
  /// A view of part of this buffer sharing its owner; the range must lie inside.
  Buffer slice(int64_t offset, int64_t size_bytes) const { return Buffer(owner_, data_ + offset, size_bytes); }

 private:
  std::shared_ptr<const void> owner_;
  const uint8_t* data_ = nullptr;
  int64_t size_ = 0;
};

}  // namespace karvo_arrow
