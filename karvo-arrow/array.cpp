/*
 * Builds columns over shared buffers, reads variable-length values out of them, cuts slices,
 * compares two columns and checks that buffers fit the shape claimed for them. The readers trust
 * buffer sizes and offsets, so a column whose bytes come from elsewhere has to pass validate
 * before value_range, bytes_value or equals touches it. A slice moves only the row offset, which
 * the readers add to the row index, and its null count may be left to be counted from the bitmap
 * on request.
 */
#include "karvo-arrow/array.h"

#include <fmt/format.h>

#include <limits>

namespace karvo_arrow {

// Only the number of buffers is asserted here; their sizes are left to validate. A Null array has
// no bitmap to count, so its null count becomes the length whatever was passed.
Array::Array(DataType type, int64_t length, std::vector<Buffer> buffers, int64_t null_count, int64_t offset)
    : type_(std::move(type)), length_(length), offset_(offset), null_count_(null_count), buffers_(std::move(buffers)) {
  if (type_.id == TypeId::Null) {
    null_count_ = length_;
    return;
  }
  const size_t wanted = is_binary_like(type_.id) ? 3 : 2;
  assert(buffers_.size() == wanted && "Array: wrong number of buffers for the type");
  (void)wanted;
  // Without a bitmap each row is valid, so a passed or unknown count gives way to 0 and
  // null_count() has no reason to read the empty buffer.
  if (buffers_[0].is_empty()) null_count_ = 0;
}

Array Array::nulls(const DataType& type, int64_t length) {
  if (type.id == TypeId::Null) return Array(type, length, {});
  std::vector<Buffer> buffers;
  buffers.push_back(Buffer::from_vector(std::vector<uint8_t>(static_cast<size_t>(bits::bytes_for(length)), 0)));
  if (is_binary_like(type.id)) {
    const int64_t offset_bytes = has_large_offsets(type.id) ? 8 : 4;
    // Zeroed offsets, one more than there are rows, make each row the empty range {0, 0}, so the
    // data buffer can stay empty.
    buffers.push_back(Buffer::from_vector(std::vector<uint8_t>(static_cast<size_t>((length + 1) * offset_bytes), 0)));
    buffers.emplace_back();
  } else {
    const int width = bit_width(type.id);
    // Booleans are packed into bits: 9 rows take 2 bytes, while 9 rows of a 256-bit type take 9 *
    // 32 = 288.
    const int64_t bytes = width == 1 ? bits::bytes_for(length) : length * (width / 8);
    buffers.push_back(Buffer::from_vector(std::vector<uint8_t>(static_cast<size_t>(bytes), 0)));
  }
  return Array(type, length, std::move(buffers), length);
}

// A count made here is not stored, so each call on an array with an unknown count walks the bitmap
// again.
int64_t Array::null_count() const {
  if (null_count_ != kUnknownNullCount) return null_count_;
  return length_ - bits::count_set(buffers_[0].data(), offset_, length_);
}

// Row i ends where row i + 1 starts, so two neighbouring offsets are read at once. With offsets 0,
// 1, 1, row 1 gives {1, 1}, an empty value.
std::pair<int64_t, int64_t> Array::value_range(int64_t i) const {
  const uint8_t* offsets = buffers_[1].data();
  if (has_large_offsets(type_.id)) {
    int64_t pair[2];
    std::memcpy(pair, offsets + (offset_ + i) * 8, sizeof pair);
    return {pair[0], pair[1]};
  }
  int32_t pair[2];
  std::memcpy(pair, offsets + (offset_ + i) * 4, sizeof pair);
  return {pair[0], pair[1]};
}

std::string_view Array::bytes_value(int64_t i) const {
  const auto [begin, end] = value_range(i);
  return std::string_view(reinterpret_cast<const char*>(buffers_[2].data()) + begin, static_cast<size_t>(end - begin));
}

Array Array::slice(int64_t offset, int64_t length) const {
  assert(offset >= 0 && length >= 0 && offset + length <= length_ && "Array: slice out of range");
  int64_t null_count = kUnknownNullCount;
  // A part of an array without nulls has none either; otherwise the count stays unknown unless the
  // slice covers the whole array.
  if (null_count_ == 0 || type_.id == TypeId::Null) null_count = type_.id == TypeId::Null ? length : 0;
  if (offset == 0 && length == length_) null_count = null_count_;
  return Array(type_, length, buffers_, null_count, offset_ + offset);
}

bool equals(const Array& left, const Array& right) {
  if (left.type() != right.type() || left.length() != right.length()) return false;
  const TypeId id = left.type().id;
  const int width = bit_width(id);
  for (int64_t i = 0; i < left.length(); ++i) {
    if (left.is_null(i) != right.is_null(i)) return false;
    // Bytes beneath a null are not compared. Null arrays also get no further than this, which
    // matters because they have no buffers.
    if (left.is_null(i)) continue;
    if (width == 1) {
      if (left.bool_value(i) != right.bool_value(i)) return false;
    } else if (width == 0) {
      if (left.bytes_value(i) != right.bytes_value(i)) return false;
    } else {
      const int64_t bytes = width / 8;
      const uint8_t* a = left.buffers()[1].data() + (left.offset() + i) * bytes;
      const uint8_t* b = right.buffers()[1].data() + (right.offset() + i) * bytes;
      // Bits are compared, not numbers: 0.0 and -0.0 differ, and two NaNs with the same bits are
      // equal.
      if (std::memcmp(a, b, static_cast<size_t>(bytes)) != 0) return false;
    }
  }
  return true;
}

namespace {

karvo::Result<void> check_size(const Buffer& buffer, int64_t needed, const char* what) {
  if (buffer.size() >= needed) return {};
  return karvo::fail(fmt::format("the {} buffer holds {} bytes, but {} are needed", what, buffer.size(), needed));
}

template <typename Offset>
karvo::Result<void> check_offsets(const Array& array) {
  const int64_t first = array.offset();
  const int64_t count = array.length() + 1;
  const uint8_t* bytes = array.buffers()[1].data();
  Offset previous = 0;
  for (int64_t i = 0; i < count; ++i) {
    Offset value;
    std::memcpy(&value, bytes + (first + i) * static_cast<int64_t>(sizeof(Offset)), sizeof value);
    // The first offset may be above 0, as in a slice, so the order is checked only from the second
    // one on.
    if (value < 0 || (i > 0 && value < previous)) {
      return karvo::fail(fmt::format("offset {} of a {} array is {} after {}; offsets must not decrease", i,
                                     display_name(array.type()), value, previous));
    }
    previous = value;
  }
  // Since the offsets do not decrease, the last one lying inside the data proves it for the others
  // too.
  if (static_cast<int64_t>(previous) > array.buffers()[2].size()) {
    return karvo::fail(fmt::format("the last offset of a {} array is {}, past the {} bytes of its data",
                                   display_name(array.type()), static_cast<int64_t>(previous),
                                   array.buffers()[2].size()));
  }
  return {};
}

}  // namespace

karvo::Result<void> validate(const Array& array) {
  const TypeId id = array.type().id;
  // Sizes are measured up to the end of the slice from the start of the buffer, because the rows
  // before the offset occupy it too.
  const int64_t end = array.offset() + array.length();
  if (array.length() < 0 || array.offset() < 0 || end < 0) return karvo::fail("an array has a negative length or offset");
  if (id == TypeId::Null) return {};
  const auto& buffers = array.buffers();
  if (!buffers[0].is_empty()) {
    auto ok = check_size(buffers[0], bits::bytes_for(end), "validity");
    if (!ok) return ok;
  }
  const int width = bit_width(id);
  if (width == 1) return check_size(buffers[1], bits::bytes_for(end), "values");
  if (width > 0) {
    const int64_t bytes = width / 8;
    // Dividing the maximum keeps the check itself from overflowing, as `end * bytes` could.
    if (end > std::numeric_limits<int64_t>::max() / bytes) return karvo::fail("an array is too long for its buffers");
    return check_size(buffers[1], end * bytes, "values");
  }
  const int64_t offset_bytes = has_large_offsets(id) ? 8 : 4;
  if (end + 1 > std::numeric_limits<int64_t>::max() / offset_bytes) return karvo::fail("an array is too long for its buffers");
  auto ok = check_size(buffers[1], (end + 1) * offset_bytes, "offsets");
  if (!ok) return ok;
  // The offsets are read only now that the buffer is known to hold end + 1 of them.
  return has_large_offsets(id) ? check_offsets<int64_t>(array) : check_offsets<int32_t>(array);
}

}  // namespace karvo_arrow
