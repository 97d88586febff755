// Lookup tables: small reference tables kept under a project's `lookups/`.
// `discover` pairs data files with their YAML configurations into `Lookup`
// records, reporting every problem as a diagnostic; `read` turns one Lookup
// into a typed `Table` or one error text; a Table goes into SQL as an inline
// subquery or into Arrow as one batch. Nothing here keeps state between calls.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "karvo-arrow/record_batch.h"
#include "karvo-base/result.h"
#include "karvo-core/diag/diag.h"

namespace karvo_core::lookups {

/// How `ref()` brings a table into SQL.
enum class LoadMode : std::uint8_t { Auto, Inline, TempTable };

enum class ColType : std::uint8_t { String, Integer, Number, Boolean, Date };

/// "string", "integer", "number", "boolean" or "date".
std::string_view col_type_text(ColType type);

struct Lookup {
  std::string name;
  /// Project-relative path of the data file, or of the YAML file when there is none.
  std::filesystem::path path;
  /// Worksheet to read; only spreadsheets look at it.
  std::optional<std::string> sheet;
  /// The rows of a YAML lookup; absent when the lookup has a data file.
  std::optional<nlohmann::ordered_json> rows;
  std::map<std::string, ColType> columns;
  LoadMode load = LoadMode::Auto;
};

struct Null {
  bool operator==(const Null&) const = default;
};

/// One value: Null or the variant of its column's type (String, Int, Float
/// (always finite), Bool, Date).
using Cell =
    std::variant<Null, std::string, std::int64_t, double, bool, std::chrono::year_month_day>;

struct Table {
  std::vector<std::string> columns;
  std::vector<ColType> types;
  /// Every row holds one cell per column.
  std::vector<std::vector<Cell>> rows;

  /// A parenthesised subquery yielding the rows under the column names; data
  /// can't change what the SQL around it does.
  std::string inline_sql() const;
  /// One batch, a nullable field per column; fails for a table without columns.
  karvo::Result<karvo_arrow::RecordBatch> to_batch() const;
};

/// The SQL literal of one cell: quotes and backslashes as chr() parts, never escaped in place.
std::string literal(const Cell& cell);

/// Rows as read from a file, before names are checked and types applied.
struct RawRow {
  /// Names the row in messages: "entry 3", "line 7", "row 12".
  std::string label;
  /// One per column; none means no value.
  std::vector<std::optional<std::string>> values;
};

struct RawRows {
  std::vector<std::string> columns;
  std::vector<RawRow> rows;
};

/// Whether `text` can name a lookup or a column unquoted in SQL:
/// a letter or `_`, then letters, digits and `_` (ASCII only).
bool is_ident(std::string_view text);

/// Lookups by name, from the files below `lookups/` (project-relative, in
/// walk order). Problems become error diagnostics; the lookup concerned is left out.
std::map<std::string, Lookup> discover(const std::filesystem::path& root,
                                       const std::vector<std::string>& files,
                                       diag::Diagnostics& diagnostics);

/// The lookup's data as a typed table; stops at the first problem.
karvo::Result<Table> read(const std::filesystem::path& root, const Lookup& lookup);

/// Rows from JSON values, each of which must be an object ("entry N" labels).
karvo::Result<RawRows> read_objects(const std::vector<nlohmann::ordered_json>& values);

}  // namespace karvo_core::lookups
