// One rendered statement of a Binding as the run executes it: the SQL the
// splitter cut out, where it stands (query file and line of its SQL proper)
// and what it does. Distinct from sqlsplit::Statement, which knows only text.
// The SQL is never masked: it is exactly what goes to the source.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

#include "karvo-core/sqlsplit/sqlsplit.h"

namespace karvo_core::run {

struct Statement {
  /// Name of the query entry that produced it.
  std::string query;
  /// The query's SQL file, relative to the project root.
  std::filesystem::path file;
  std::string sql;
  /// 1-based line on which the SQL proper begins, after leading comments.
  std::size_t line = 0;
  /// True only for the last statement of an entry that makes a tab.
  bool tab = false;
  sqlsplit::StatementKind kind = sqlsplit::StatementKind::Other;

  friend bool operator==(const Statement&, const Statement&) = default;
};

}  // namespace karvo_core::run
