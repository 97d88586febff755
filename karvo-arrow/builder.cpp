/*
 * Collects values row by row into byte vectors and hands them over as an immutable Array without
 * copying. Each append writes the value at the current row and then moves the row count on, so the
 * bitmap, values and offsets stay in step. finish lends the vectors to the array and starts the
 * builder over; when the last array sharing a vector dies, the vector goes to a locked store from
 * which the next batch may take it. The half-float conversions at the end serve Float16 columns.
 */
#include "karvo-arrow/builder.h"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <mutex>

namespace karvo_arrow {

namespace {

// Buffers larger than this are not kept for the next batch: one huge value
// shouldn't pin its memory for the rest of a stream.
constexpr size_t kKeepLimitBytes = size_t{64} << 20;

}  // namespace

// The buffers of finished arrays on their way back to the builder; arrays
// may die on any thread, so access is locked.
struct ArrayBuilder::Spares {
  std::mutex mutex;
  std::vector<uint8_t> kept[kSlots];

  // Only the larger of the returned and the stored vector is kept, so each slot holds at most one
  // spare however many batches die.
  void give_back(Slot which, std::vector<uint8_t>& bytes) {
    if (bytes.capacity() > kKeepLimitBytes) return;
    std::lock_guard lock(mutex);
    std::vector<uint8_t>& place = kept[static_cast<size_t>(which)];
    if (bytes.capacity() > place.capacity()) place = std::move(bytes);
  }
  // Moving the vector out leaves the store without its memory, so no two batches can get the same
  // allocation.
  std::vector<uint8_t> take(Slot which) {
    std::lock_guard lock(mutex);
    return std::move(kept[static_cast<size_t>(which)]);
  }
};

ArrayBuilder::ArrayBuilder(DataType type, std::optional<int64_t> data_limit_bytes)
    : type_(std::move(type)), spares_(std::make_shared<Spares>()) {
  const int64_t offsets_limit =
      has_large_offsets(type_.id) ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int32_t>::max();
  // A caller's limit can only lower the one set by the offset width; it cannot raise it.
  data_limit_bytes_ = std::min(data_limit_bytes.value_or(offsets_limit), offsets_limit);
  // Offsets number one more than the rows, so the leading 0 is there before the first value.
  if (is_binary_like(type_.id)) append_raw("\0\0\0\0\0\0\0\0", has_large_offsets(type_.id) ? 8 : 4);
}

std::vector<uint8_t>& ArrayBuilder::slot(Slot which) {
  switch (which) {
    case Slot::Validity: return validity_;
    case Slot::Values: return values_;
    case Slot::Data: return data_;
  }
  return data_;
}

void ArrayBuilder::make_room(Slot which, size_t count) {
  const std::vector<uint8_t>& bytes = slot(which);
  if (bytes.capacity() - bytes.size() < count) grow(which, count);
}

// The first growth of a slot after finish tries the returned vector, and later ones at least
// double the capacity, so appending stays cheap on average. With 8 bytes held in a capacity of 8
// and 100 to add, max(108, 16) reserves 108.
void ArrayBuilder::grow(Slot which, size_t count) {
  std::vector<uint8_t>& bytes = slot(which);
  const size_t needed = bytes.size() + count;
  const auto index = static_cast<size_t>(which);
  if (reclaim_[index]) {
    // The store is asked once per batch and slot; memory that comes back later waits for the next
    // batch.
    reclaim_[index] = false;
    std::vector<uint8_t> kept = spares_->take(which);
    if (kept.capacity() >= needed) {
      // The slot may already hold bytes, such as the leading offset, so they are copied over
      // before the swap. The capacity was checked, so this does not reallocate.
      kept.assign(bytes.begin(), bytes.end());
      bytes.swap(kept);
      return;
    }
    // The size of the last batch is the guess for this one, which saves growing to it step by
    // step.
    bytes.reserve(std::max(needed, last_size_[index]));
    return;
  }
  bytes.reserve(std::max(needed, 2 * bytes.capacity()));
}

// Only fixed-width values and offsets get room in advance. Booleans, the bitmap and the bytes of
// texts grow as they are appended.
void ArrayBuilder::reserve(int64_t rows) {
  const int width = bit_width(type_.id);
  if (width >= 8) values_.reserve(static_cast<size_t>(rows * (width / 8)));
  if (is_binary_like(type_.id)) values_.reserve(static_cast<size_t>((rows + 1) * (has_large_offsets(type_.id) ? 8 : 4)));
}

void ArrayBuilder::append_raw(const void* bytes, size_t count) {
  make_room(Slot::Values, count);
  const auto* begin = static_cast<const uint8_t*>(bytes);
  values_.insert(values_.end(), begin, begin + count);
}

// The bitmap does not exist until the first null, so before that a valid row only moves the count.
// Appends call this last because it advances `length_`, the row they are writing to.
void ArrayBuilder::mark_valid() {
  if (!validity_.empty() || null_count_ > 0) {
    if (validity_.size() < static_cast<size_t>(bits::bytes_for(length_ + 1))) {
      make_room(Slot::Validity, 1);
      validity_.push_back(0);
    }
    bits::set(validity_.data(), length_, true);
  }
  ++length_;
}

void ArrayBuilder::append_null() {
  if (type_.id != TypeId::Null) {
    if (validity_.empty()) {
      // The first null creates the bitmap, with the earlier rows marked valid. After 10 rows that
      // is two bytes of 0xFF; bit 10 is then cleared, and the spare bits after it are overwritten
      // as rows arrive.
      const auto filled = static_cast<size_t>(bits::bytes_for(length_));
      make_room(Slot::Validity, filled + 1);
      validity_.insert(validity_.end(), filled, 0xFF);
    }
    if (validity_.size() < static_cast<size_t>(bits::bytes_for(length_ + 1))) {
      make_room(Slot::Validity, 1);
      validity_.push_back(0);
    }
    bits::set(validity_.data(), length_, false);
    // A null still takes up space in the values, because readers find row i by its position. The
    // filler is zero, or for texts the current end repeated as an offset, which gives an empty
    // range.
    const int width = bit_width(type_.id);
    if (width == 1) {
      if (values_.size() < static_cast<size_t>(bits::bytes_for(length_ + 1))) {
        make_room(Slot::Values, 1);
        values_.push_back(0);
      }
    } else if (width > 0) {
      make_room(Slot::Values, static_cast<size_t>(width / 8));
      values_.insert(values_.end(), static_cast<size_t>(width / 8), 0);
    } else {
      const auto size = static_cast<int64_t>(data_.size());
      if (has_large_offsets(type_.id)) append_raw(&size, 8);
      else {
        // The cast cannot lose anything: append_bytes keeps the data within the limit, which for
        // 32-bit offsets is at most 2147483647.
        const auto small = static_cast<int32_t>(size);
        append_raw(&small, 4);
      }
    }
  }
  ++null_count_;
  ++length_;
}

void ArrayBuilder::append_bool(bool value) {
  assert(type_.id == TypeId::Boolean && "ArrayBuilder: append_bool on a non-Boolean builder");
  if (values_.size() < static_cast<size_t>(bits::bytes_for(length_ + 1))) {
    make_room(Slot::Values, 1);
    values_.push_back(0);
  }
  bits::set(values_.data(), length_, value);
  mark_valid();
}

// Nothing checks the range: in an 8-bit column 300 (0x12C) would be stored as 0x2C, so the caller
// must pass a value that fits.
void ArrayBuilder::append_int(int64_t value) {
  const int width = bit_width(type_.id);
  assert(width >= 8 && width <= 64 && !is_binary_like(type_.id) && "ArrayBuilder: append_int on a non-integer builder");
  // Little-endian: the low bytes of the value are the narrower integer.
  append_raw(&value, static_cast<size_t>(width / 8));
  mark_valid();
}

// The conversion keeps the bit pattern, so 2^64 - 1 passes through as -1 and is stored as the same
// eight bytes.
void ArrayBuilder::append_uint(uint64_t value) { append_int(static_cast<int64_t>(value)); }

void ArrayBuilder::append_float(double value) {
  if (type_.id == TypeId::Float64) {
    append_raw(&value, 8);
  } else if (type_.id == TypeId::Float32) {
    const auto narrow = static_cast<float>(value);
    append_raw(&narrow, 4);
  } else {
    assert(type_.id == TypeId::Float16 && "ArrayBuilder: append_float on a non-float builder");
    const uint16_t half = float_to_half(static_cast<float>(value));
    append_raw(&half, 2);
  }
  mark_valid();
}

karvo::Result<void> ArrayBuilder::append_bytes(std::string_view value) {
  assert(is_binary_like(type_.id) && "ArrayBuilder: append_bytes on a non-binary builder");
  const auto held = static_cast<int64_t>(data_.size());
  // Subtracting what is held avoids the overflow that adding the sizes could cause. The check
  // comes before any write, so a refused value leaves the builder unchanged and usable.
  if (static_cast<int64_t>(value.size()) > data_limit_bytes_ - held) {
    return karvo::fail(fmt::format("a {} array can hold at most {} bytes of values; it holds {} and the next "
                                   "value has {}",
                                   display_name(type_), data_limit_bytes_, held, value.size()));
  }
  make_room(Slot::Data, value.size());
  data_.insert(data_.end(), value.begin(), value.end());
  const auto size = static_cast<int64_t>(data_.size());
  if (has_large_offsets(type_.id)) {
    append_raw(&size, 8);
  } else {
    const auto small = static_cast<int32_t>(size);
    append_raw(&small, 4);
  }
  mark_valid();
  return {};
}

void ArrayBuilder::append_decimal128(Int128 unscaled) {
  assert(type_.id == TypeId::Decimal128 && "ArrayBuilder: append_decimal128 on a non-Decimal128 builder");
  append_raw(&unscaled, 16);
  mark_valid();
}

// Reads 16 bytes for Decimal128 and 32 for Decimal256 from the pointer and stores them as they
// are, so they must already be in the column's byte order.
void ArrayBuilder::append_fixed_bytes(const uint8_t* bytes) {
  assert((type_.id == TypeId::Decimal128 || type_.id == TypeId::Decimal256) && "ArrayBuilder: not a decimal builder");
  append_raw(bytes, static_cast<size_t>(bit_width(type_.id) / 8));
  mark_valid();
}

// The buffer leaves the builder without a copy; it comes back through the
// spares when the last array sharing it is gone.
Buffer ArrayBuilder::lend(Slot which) {
  struct Lent {
    std::vector<uint8_t> bytes;
    std::shared_ptr<Spares> home;
    Slot which = Slot::Values;
    // Runs when the last Buffer sharing the bytes is gone, on whichever thread that happens.
    ~Lent() { home->give_back(which, bytes); }
  };
  std::vector<uint8_t>& bytes = slot(which);
  last_size_[static_cast<size_t>(which)] = bytes.size();
  reclaim_[static_cast<size_t>(which)] = true;
  auto lent = std::make_shared<Lent>();
  lent->bytes = std::move(bytes);
  // Sharing the store keeps it alive for arrays that outlive their builder.
  lent->home = spares_;
  lent->which = which;
  bytes = {};
  // The address is taken after the move, from the vector that the Buffer's owner now holds.
  return Buffer(lent, lent->bytes.data(), static_cast<int64_t>(lent->bytes.size()));
}

Array ArrayBuilder::finish() {
  const int64_t length = length_;
  const int64_t null_count = null_count_;
  std::vector<Buffer> buffers;
  if (type_.id != TypeId::Null) {
    // Without nulls no bitmap was built, and an empty buffer tells the array that each row is
    // valid.
    buffers.push_back(null_count > 0 ? lend(Slot::Validity) : Buffer());
    buffers.push_back(lend(Slot::Values));
    if (is_binary_like(type_.id)) buffers.push_back(lend(Slot::Data));
  }
  Array array(type_, length, std::move(buffers), null_count);
  length_ = 0;
  null_count_ = 0;
  validity_.clear();
  // The offsets went with the array, so the next batch needs its own leading 0.
  if (is_binary_like(type_.id)) values_.assign(has_large_offsets(type_.id) ? 8 : 4, 0);
  return array;
}

// Rounds to the nearest half, with ties going to the even one. Too large a value becomes infinity,
// a NaN stays a NaN without its payload, and the sign is kept even for zero.
uint16_t float_to_half(float value) {
  const auto bits32 = std::bit_cast<uint32_t>(value);
  const uint16_t sign = static_cast<uint16_t>((bits32 >> 16) & 0x8000);
  const int32_t exponent = static_cast<int32_t>((bits32 >> 23) & 0xFF);
  uint32_t mantissa = bits32 & 0x7FFFFF;
  if (exponent == 0xFF) return sign | 0x7C00 | (mantissa != 0 ? 0x200 : 0);
  // Moves the exponent from bias 127 to bias 15. 1.0 has 127 and gets 15, hence 0x3C00; 1e6 has
  // 146 and gets 34, past the largest finite exponent of 30.
  const int32_t half_exponent = exponent - 127 + 15;
  if (half_exponent >= 0x1F) return sign | 0x7C00;
  if (half_exponent <= 0) {
    // Below 2^-25, half the smallest subnormal, the nearest half is zero.
    if (half_exponent < -10) return sign;
    // A subnormal has no implicit leading 1, so it is written out and shifted into place. For
    // 2^-24 the half exponent is -9 and the shift 23, so 0x800000 becomes 1.
    mantissa |= 0x800000;
    const int shift = 14 - half_exponent;
    uint32_t half_mantissa = mantissa >> shift;
    const uint32_t rest = mantissa & ((1u << shift) - 1);
    const uint32_t halfway = 1u << (shift - 1);
    if (rest > halfway || (rest == halfway && (half_mantissa & 1))) ++half_mantissa;
    return static_cast<uint16_t>(sign | half_mantissa);
  }
  uint32_t half = (static_cast<uint32_t>(half_exponent) << 10) | (mantissa >> 13);
  const uint32_t rest = mantissa & 0x1FFF;
  if (rest > 0x1000 || (rest == 0x1000 && (half & 1))) ++half;  // may carry into the exponent, which is right
  return static_cast<uint16_t>(sign | half);
}

float half_to_float(uint16_t half) {
  const uint32_t sign = static_cast<uint32_t>(half & 0x8000) << 16;
  const uint32_t exponent = (half >> 10) & 0x1F;
  const uint32_t mantissa = half & 0x3FF;
  if (exponent == 0x1F) return std::bit_cast<float>(sign | 0x7F800000 | (mantissa << 13));
  // Adding 112 = 127 - 15 undoes the change of bias; each normal half fits a float exactly.
  if (exponent != 0) return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
  // Subnormals count in steps of 2^-24, so 0x0001 gives 2^-24. Zero also comes this way, and the
  // negation below keeps -0.0.
  const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
  return sign ? -magnitude : magnitude;
}

}  // namespace karvo_arrow
