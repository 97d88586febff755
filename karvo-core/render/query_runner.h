// The seam through which templates reach the Binding's source while they
// render: running one statement for its rows, probing a relation's columns and
// loading a lookup table as a temporary relation. The run engine implements it
// over the Binding's source session; without a source there is no runner at
// all. Every failure is a text that templates show unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-core/lookups/lookups.h"
#include "karvo-jinja/value.h"

namespace karvo_core::render {

/// Rows of one statement; each row holds one value per column, in column order.
struct QueryRows {
  std::vector<std::string> columns;
  std::vector<karvo_jinja::List> rows;
};

struct Column {
  std::string name;
  /// The display name of the column's Arrow type, such as Int64 or Utf8.
  std::string type;

  friend bool operator==(const Column&, const Column&) = default;
};

/// A lookup table as the source loaded it.
struct LoadedRelation {
  /// The name by which SQL reaches the loaded rows.
  std::string relation;
  std::optional<std::string> warning;
};

class QueryRunner {
 public:
  virtual ~QueryRunner() = default;
  /// Runs one statement; more than `max_rows` rows is the runner's error.
  virtual karvo::Result<QueryRows> run_query(const std::string& sql, std::uint64_t max_rows) = 0;
  /// Runs the given probe statement and describes its result's columns.
  virtual karvo::Result<std::vector<Column>> columns(const std::string& sql) = 0;
  /// Nothing when the source can't load tables (the caller inlines them).
  virtual karvo::Result<std::optional<LoadedRelation>> load(const std::string& name,
                                                            const lookups::Table& table) = 0;
};

}  // namespace karvo_core::render
