// Data as templates see it: Arrow cells and lookup cells turned into template
// values, JSON turned into template values, and the `QueryResult` and `Row`
// objects that `run_query()` and `lookup()` hand out. Conversions never fail:
// a cell that can't be shown becomes none. Arrow columns are read column-wise,
// the type decided once per column.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "karvo-arrow/array.h"
#include "karvo-arrow/record_batch.h"
#include "karvo-core/lookups/lookups.h"
#include "karvo-jinja/value.h"

namespace karvo_core::values {

/// Reads one column's value at a row index.
using ColumnReader = std::function<karvo_jinja::Value(std::int64_t row)>;

/// A reader chosen by the array's type: booleans, integers and floats stay
/// numbers, every other type becomes the cell's display text; null is none.
ColumnReader column(const karvo_arrow::Array& array);

/// Every row of the batch, one value per column in column order.
std::vector<karvo_jinja::List> batch_rows(const karvo_arrow::RecordBatch& batch);

/// A lookup cell; a date becomes its "%Y-%m-%d" text.
karvo_jinja::Value cell_value(const lookups::Cell& cell);

/// JSON as `var()` hands it out: integers stay integers, objects become maps
/// whose keys iterate in sorted order.
karvo_jinja::Value from_json(const nlohmann::ordered_json& json);

/// A sequence of `Row`s with `rows`, `columns` and `column(x)`.
karvo_jinja::Value query_result(std::vector<std::string> columns,
                                std::vector<karvo_jinja::List> rows);

}  // namespace karvo_core::values
