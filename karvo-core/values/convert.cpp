// Arrow cells, lookup cells and JSON as template values.
#include <date/date.h>

#include <algorithm>
#include <chrono>

#include "karvo-arrow/display/value_text.h"
#include "karvo-core/values/values.h"

namespace karvo_core::values {

namespace arrow = karvo_arrow;
using karvo_jinja::Value;

namespace {

// Reads cells stored as `T` and widens them to `Out`, so template code meets only 64-bit integers
// and doubles. The lambda holds its own `arrow::Array` object, not the caller's reference, and
// tests for null before it reads a value.
template <typename T, typename Out>
ColumnReader number_reader(const arrow::Array& array) {
  return [array](std::int64_t row) -> Value {
    if (array.is_null(row)) return karvo_jinja::None{};
    return Value(static_cast<Out>(array.value<T>(row)));
  };
}

// Reads cells through their display text. A null cell and a cell for which `value_text` gives no
// text both become None.
ColumnReader text_reader(const arrow::Array& array) {
  return [array](std::int64_t row) -> Value {
    if (array.is_null(row)) return karvo_jinja::None{};
    auto text = arrow::display::value_text(array, row);
    if (!text) return karvo_jinja::None{};
    return Value(std::move(*text));
  };
}

}  // namespace

// Picks the reader once per column, so the type switch isn't repeated for each cell. Signed
// integers widen to int64 and unsigned ones to uint64, which keeps a large UInt64 from turning
// negative.
ColumnReader column(const arrow::Array& array) {
  switch (array.type().id) {
    case arrow::TypeId::Null:
      return [](std::int64_t) -> Value { return karvo_jinja::None{}; };
    case arrow::TypeId::Boolean:
      return [array](std::int64_t row) -> Value {
        if (array.is_null(row)) return karvo_jinja::None{};
        return Value(array.bool_value(row));
      };
    case arrow::TypeId::Int8:
      return number_reader<std::int8_t, std::int64_t>(array);
    case arrow::TypeId::Int16:
      return number_reader<std::int16_t, std::int64_t>(array);
    case arrow::TypeId::Int32:
      return number_reader<std::int32_t, std::int64_t>(array);
    case arrow::TypeId::Int64:
      return number_reader<std::int64_t, std::int64_t>(array);
    case arrow::TypeId::UInt8:
      return number_reader<std::uint8_t, std::uint64_t>(array);
    case arrow::TypeId::UInt16:
      return number_reader<std::uint16_t, std::uint64_t>(array);
    case arrow::TypeId::UInt32:
      return number_reader<std::uint32_t, std::uint64_t>(array);
    case arrow::TypeId::UInt64:
      return number_reader<std::uint64_t, std::uint64_t>(array);
    case arrow::TypeId::Float32:
      return number_reader<float, double>(array);
    case arrow::TypeId::Float64:
      return number_reader<double, double>(array);
    // These types are passed on as text, so a template sees a decimal, a date or a half float as a
    // string, not as a number.
    case arrow::TypeId::Float16:
    case arrow::TypeId::Utf8:
    case arrow::TypeId::LargeUtf8:
    case arrow::TypeId::Binary:
    case arrow::TypeId::LargeBinary:
    case arrow::TypeId::Date32:
    case arrow::TypeId::Date64:
    case arrow::TypeId::Time32:
    case arrow::TypeId::Time64:
    case arrow::TypeId::Timestamp:
    case arrow::TypeId::Decimal128:
    case arrow::TypeId::Decimal256:
      return text_reader(array);
  }
  // Type ids without a case above read as None in every row.
  return [](std::int64_t) -> Value { return karvo_jinja::None{}; };
}

// Turns columns into rows: one reader per column is built first, then each row calls them in
// column order, so position i in a row belongs to column i.
std::vector<karvo_jinja::List> batch_rows(const arrow::RecordBatch& batch) {
  std::vector<ColumnReader> readers;
  readers.reserve(batch.columns.size());
  for (const auto& array : batch.columns) readers.push_back(column(array));
  std::vector<karvo_jinja::List> rows;
  // A negative count would become a huge size in the cast, so it is raised to 0; the loop below
  // then doesn't run either.
  rows.reserve(static_cast<std::size_t>(std::max<std::int64_t>(batch.num_rows, 0)));
  for (std::int64_t row = 0; row < batch.num_rows; ++row) {
    karvo_jinja::List values;
    values.reserve(readers.size());
    for (const auto& read : readers) values.push_back(read(row));
    rows.push_back(std::move(values));
  }
  return rows;
}

Value cell_value(const lookups::Cell& cell) {
  struct Visitor {
    Value operator()(const lookups::Null&) const { return karvo_jinja::None{}; }
    Value operator()(const std::string& s) const { return Value(s); }
    Value operator()(std::int64_t i) const { return Value(i); }
    Value operator()(double d) const { return Value(d); }
    Value operator()(bool b) const { return Value(b); }
    Value operator()(const std::chrono::year_month_day& ymd) const {
      // Days since 1970-01-01, the form `date_text` takes: 1970-01-02 gives 1.
      auto days = std::chrono::sys_days(ymd).time_since_epoch().count();
      auto text = arrow::display::date_text(days);
      if (!text) return karvo_jinja::None{};
      return Value(std::move(*text));
    }
  };
  return std::visit(Visitor{}, cell);
}

// Converts recursively, so nested arrays and objects become nested lists and maps. Binary and
// discarded values have no counterpart here and become None, like null.
Value from_json(const nlohmann::ordered_json& json) {
  switch (json.type()) {
    case nlohmann::ordered_json::value_t::null:
    case nlohmann::ordered_json::value_t::discarded:
      return karvo_jinja::None{};
    case nlohmann::ordered_json::value_t::boolean:
      return Value(json.get<bool>());
    case nlohmann::ordered_json::value_t::number_integer:
      return Value(json.get<std::int64_t>());
    case nlohmann::ordered_json::value_t::number_unsigned:
      // Kept unsigned, because values above the int64 maximum wouldn't fit the signed case.
      return Value(json.get<std::uint64_t>());
    case nlohmann::ordered_json::value_t::number_float:
      return Value(json.get<double>());
    case nlohmann::ordered_json::value_t::string:
      return Value(json.get_ref<const std::string&>());
    case nlohmann::ordered_json::value_t::binary:
      return karvo_jinja::None{};
    case nlohmann::ordered_json::value_t::array: {
      karvo_jinja::List list;
      list.reserve(json.size());
      for (const auto& item : json) list.push_back(from_json(item));
      return Value(std::move(list));
    }
    case nlohmann::ordered_json::value_t::object: {
      // `ordered_json` keeps keys in insertion order, so they are sorted here by byte value: {"b":
      // 1, "a": 2} is set as `a`, then `b`. The pointers refer to strings inside `json`, which
      // stays unchanged while they are used.
      std::vector<const std::string*> keys;
      for (auto it = json.begin(); it != json.end(); ++it) keys.push_back(&it.key());
      std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return *a < *b; });
      karvo_jinja::Map map;
      for (const auto* key : keys) map.set(Value(*key), from_json(json.at(*key)));
      return Value(std::move(map));
    }
  }
  return karvo_jinja::None{};
}

}  // namespace karvo_core::values
