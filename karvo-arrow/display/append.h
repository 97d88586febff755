// The appenders behind value_text, split by topic across the display files:
// each writes one cell's text into the caller's buffer without allocating.
// Internal to the display module; everyone else goes through value_text.h.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

#include "karvo-arrow/array.h"
#include "karvo-arrow/display/value_text.h"
#include "karvo-base/result.h"

namespace karvo_arrow::display {

template <typename Int>
void append_int(std::string& out, Int value) {
  char text[48];
  const auto end = std::to_chars(text, text + sizeof text, value).ptr;
  out.append(text, end);
}

// float_text.cpp
void append_float64(std::string& out, double value, double plain_from, double plain_below);
void append_float32(std::string& out, float value);
void append_float16(std::string& out, uint16_t bits);

// date_time_text.cpp
karvo::Result<void> append_date(std::string& out, int64_t days);
karvo::Result<void> append_time(std::string& out, int64_t nanos);
karvo::Result<void> append_date64(std::string& out, int64_t milliseconds);
karvo::Result<void> append_time_of(std::string& out, const Array& array, int64_t row);
karvo::Result<void> append_timestamp(std::string& out, const Array& array, int64_t row, const Options& options,
                                     DayCache& day);

}  // namespace karvo_arrow::display
