#include "karvo-arrow/builder.h"

#include <bit>
#include <cmath>

namespace karvo_arrow {

ArrayBuilder::ArrayBuilder(DataType type) : type_(std::move(type)) {
  if (is_binary_like(type_.id)) append_raw("\0\0\0\0\0\0\0\0", has_large_offsets(type_.id) ? 8 : 4);
}

void ArrayBuilder::reserve(int64_t rows) {
  const int width = bit_width(type_.id);
  if (width >= 8) values_.reserve(static_cast<size_t>(rows * (width / 8)));
  if (is_binary_like(type_.id)) values_.reserve(static_cast<size_t>((rows + 1) * (has_large_offsets(type_.id) ? 8 : 4)));
}

void ArrayBuilder::append_raw(const void* bytes, size_t count) {
  const auto* begin = static_cast<const uint8_t*>(bytes);
  values_.insert(values_.end(), begin, begin + count);
}

void ArrayBuilder::mark_valid() {
  if (!validity_.empty() || null_count_ > 0) {
    if (validity_.size() < static_cast<size_t>(bits::bytes_for(length_ + 1))) validity_.push_back(0);
    bits::set(validity_.data(), length_, true);
  }
  ++length_;
}

void ArrayBuilder::append_null() {
  if (type_.id != TypeId::Null) {
    if (validity_.empty()) validity_.assign(static_cast<size_t>(bits::bytes_for(length_)), 0xFF);
    if (validity_.size() < static_cast<size_t>(bits::bytes_for(length_ + 1))) validity_.push_back(0);
    bits::set(validity_.data(), length_, false);
    const int width = bit_width(type_.id);
    if (width == 1) {
      if (values_.size() < static_cast<size_t>(bits::bytes_for(length_ + 1))) values_.push_back(0);
    } else if (width > 0) {
      values_.insert(values_.end(), static_cast<size_t>(width / 8), 0);
    } else {
      const auto size = static_cast<int64_t>(data_.size());
      if (has_large_offsets(type_.id)) append_raw(&size, 8);
      else {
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
  if (values_.size() < static_cast<size_t>(bits::bytes_for(length_ + 1))) values_.push_back(0);
  bits::set(values_.data(), length_, value);
  mark_valid();
}

void ArrayBuilder::append_int(int64_t value) {
  const int width = bit_width(type_.id);
  assert(width >= 8 && width <= 64 && !is_binary_like(type_.id) && "ArrayBuilder: append_int on a non-integer builder");
  // Little-endian: the low bytes of the value are the narrower integer.
  append_raw(&value, static_cast<size_t>(width / 8));
  mark_valid();
}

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

void ArrayBuilder::append_bytes(std::string_view value) {
  assert(is_binary_like(type_.id) && "ArrayBuilder: append_bytes on a non-binary builder");
  data_.insert(data_.end(), value.begin(), value.end());
  const auto size = static_cast<int64_t>(data_.size());
  if (has_large_offsets(type_.id)) {
    append_raw(&size, 8);
  } else {
    const auto small = static_cast<int32_t>(size);
    append_raw(&small, 4);
  }
  mark_valid();
}

void ArrayBuilder::append_decimal128(Int128 unscaled) {
  assert(type_.id == TypeId::Decimal128 && "ArrayBuilder: append_decimal128 on a non-Decimal128 builder");
  append_raw(&unscaled, 16);
  mark_valid();
}

void ArrayBuilder::append_fixed_bytes(const uint8_t* bytes) {
  assert((type_.id == TypeId::Decimal128 || type_.id == TypeId::Decimal256) && "ArrayBuilder: not a decimal builder");
  append_raw(bytes, static_cast<size_t>(bit_width(type_.id) / 8));
  mark_valid();
}

Array ArrayBuilder::finish() {
  const int64_t length = length_;
  const int64_t null_count = null_count_;
  std::vector<Buffer> buffers;
  if (type_.id != TypeId::Null) {
    buffers.push_back(null_count > 0 ? Buffer::from_vector(std::move(validity_)) : Buffer());
    buffers.push_back(Buffer::from_vector(std::move(values_)));
    if (is_binary_like(type_.id)) buffers.push_back(Buffer::from_vector(std::move(data_)));
  }
  Array array(type_, length, std::move(buffers), null_count);
  *this = ArrayBuilder(type_);
  return array;
}

uint16_t float_to_half(float value) {
  const auto bits32 = std::bit_cast<uint32_t>(value);
  const uint16_t sign = static_cast<uint16_t>((bits32 >> 16) & 0x8000);
  const int32_t exponent = static_cast<int32_t>((bits32 >> 23) & 0xFF);
  uint32_t mantissa = bits32 & 0x7FFFFF;
  if (exponent == 0xFF) return sign | 0x7C00 | (mantissa != 0 ? 0x200 : 0);
  const int32_t half_exponent = exponent - 127 + 15;
  if (half_exponent >= 0x1F) return sign | 0x7C00;
  if (half_exponent <= 0) {
    if (half_exponent < -10) return sign;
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
  if (exponent != 0) return std::bit_cast<float>(sign | ((exponent + 112) << 23) | (mantissa << 13));
  const float magnitude = std::ldexp(static_cast<float>(mantissa), -24);
  return sign ? -magnitude : magnitude;
}

}  // namespace karvo_arrow
