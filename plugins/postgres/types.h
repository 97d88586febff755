// How result columns of PostgreSQL become Arrow: `classify` picks a column's
// kind from its type and modifier, `arrow_type` names the Arrow type, and
// `Builders` turns binary-format rows into record batches. Cells arrive in
// PostgreSQL's binary wire form; ±infinity dates and timestamps become the
// smallest and largest values of their Arrow types instead of overflowing.
#pragma once

#include <libpq-fe.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-arrow/builder.h"
#include "karvo-arrow/record_batch.h"
#include "karvo-base/result.h"
#include "plugins/postgres/scaled_decimal.h"

namespace karvo_postgres {

enum class Kind {
  Boolean,
  Int16,
  Int32,
  Int64,
  Float32,
  Float64,
  Text,
  Date,
  Time,
  Timestamp,
  TimestampTz,
  Uuid,
  Json,
  Jsonb,
  Bytes,
  Decimal,
  NumericText,
  Enum,
};

struct Col {
  Kind kind = Kind::Text;
  /// Decimal only.
  std::uint8_t precision = 0;
  std::uint8_t scale = 0;
};

/// A result column as the server describes it. `type_name` and `is_enum`
/// come from the catalog and are only needed for types outside the
/// built-in table.
struct Column {
  std::string name;
  Oid type = 0;
  int modifier = -1;
  std::string type_name;
  bool is_enum = false;
};

/// Whether `type` is one of the built-in types read without the catalog.
bool is_builtin(Oid type);

/// The column's kind, or the refusal naming the column and its type.
karvo::Result<Col> classify(const Column& column);

karvo_arrow::DataType arrow_type(const Col& col);

/// The text of a binary `numeric` value: "-12.50", "NaN", "Infinity".
karvo::Result<std::string> numeric_text(std::string_view bytes);
/// The same text appended to `out` (left as it was on failure).
karvo::Result<void> append_numeric_text(std::string_view bytes, std::string& out);
/// A binary `numeric` value as an integer scaled by 10^scale, exactly as
/// `scaled_decimal` reads its `numeric_text`, with the same errors.
karvo::Result<Int128> numeric_scaled(std::string_view bytes, std::uint8_t scale);

/// One cell in PostgreSQL's binary form, as the server sent it; NULL has
/// no data and a length of -1.
struct Cell {
  const char* data = nullptr;
  std::int32_t length = -1;
};

class Builders {
 public:
  Builders(std::vector<Col> cols, karvo_arrow::Schema schema);

  /// Appends one row, a cell per column; on failure the row is not
  /// complete and the builders must be dropped.
  karvo::Result<void> push(std::span<const Cell> row);
  /// Rows pushed since the last finish.
  std::int64_t rows() const;
  /// The bytes those rows take as Arrow.
  std::int64_t size_bytes() const;
  const karvo_arrow::Schema& schema() const { return schema_; }
  karvo::Result<karvo_arrow::RecordBatch> finish();

 private:
  std::vector<Col> cols_;
  karvo_arrow::Schema schema_;
  std::vector<karvo_arrow::ArrayBuilder> builders_;
  std::string text_;  // scratch for values that become text
};

}  // namespace karvo_postgres
