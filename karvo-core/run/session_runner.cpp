// Template queries through the source session. run_query() asks the plugin
// for one row more than it accepts, so an oversized result is detected
// without reading it all, and never cuts rows silently.
#include "karvo-core/run/session_runner.h"

#include <limits>
#include <mutex>

#include <fmt/format.h>

#include "karvo-arrow/data_type.h"
#include "karvo-core/sqlsplit/sqlsplit.h"
#include "karvo-core/values/values.h"
#include "karvo-text/summarize.h"

namespace karvo_core::run {
namespace {

namespace host = karvo_protocol::host;

// Handed to summarize() so that a long statement doesn't fill the refusal text.
constexpr std::size_t kQuotedStatementChars = 60;

/// The first statement of an unmanaged report's query that isn't a read.
std::optional<std::string> refused_write(const std::string& sql) {
  // The text may hold several statements, so a read followed by a write is refused too, and the
  // message quotes the write.
  for (const auto& statement : sqlsplit::split(sql)) {
    if (sqlsplit::classify(statement.text) == sqlsplit::StatementKind::Query) continue;
    return fmt::format(
        "run_query() in an unmanaged report may only read, but got `{}`; give the report a YAML to declare it",
        karvo_text::summarize(statement.text, kQuotedStatementChars));
  }
  // Also reached when the text splits into no statements at all.
  return std::nullopt;
}

std::vector<std::string> field_names(const karvo_arrow::Schema& schema) {
  std::vector<std::string> names;
  for (const auto& field : schema.fields) names.push_back(field.name);
  return names;
}

}  // namespace

// Refuses, logs and only then gets the plugin, so a refused query is neither logged nor starts a
// process. Rows pile up in `result` through `take` while execute() runs, and the cap is judged
// once it has returned.
karvo::Result<render::QueryRows> SessionRunner::run_query(const std::string& sql, std::uint64_t max_rows) {
  std::lock_guard lock(session_->mutex);
  if (unmanaged_) {
    if (auto refused = refused_write(sql)) return karvo::fail(*refused);
  }
  if (sql_log_) sql_log_("run_query()", sql);
  auto process = session_->session.get();
  if (!process) return karvo::unexpected(std::move(process).error());

  render::QueryRows result;
  bool known_columns = false;
  bool over_limit = false;
  std::uint64_t collected = 0;
  // Passing the cap only sets a flag and returns no error, so that execute() finishes normally and
  // the caller gets the cap's own message below.
  auto take = [&](karvo_arrow::RecordBatch batch) -> std::optional<std::string> {
    // Even a batch without rows settles the column names.
    if (!known_columns) {
      result.columns = field_names(batch.schema);
      known_columns = true;
    }
    const auto rows = static_cast<std::uint64_t>(batch.num_rows);
    // A batch that would pass the cap is dropped whole: with a cap of 100 and 80 rows collected, a
    // batch of 30 makes 110. The flag then keeps out later batches that would fit again.
    if (over_limit || collected + rows > max_rows) {
      over_limit = true;
      return std::nullopt;
    }
    collected += rows;
    for (auto& row : values::batch_rows(batch)) result.rows.push_back(std::move(row));
    return std::nullopt;
  };
  // Saturates: a cap at the largest count must not wrap around to zero rows.
  const std::uint64_t limit = max_rows == std::numeric_limits<std::uint64_t>::max() ? max_rows : max_rows + 1;
  // With a cap of 100 the plugin is asked for 101 rows; with a cap of 0 it is asked for 1, so an
  // empty result passes and a single row is an error.
  auto executed = process->get().execute(sql, limit, take);
  // Tested before the cap, so a plugin error wins when both happened.
  if (!executed) return karvo::fail(fmt::format("run_query() failed: {}", host::text(executed.error())));
  if (over_limit) {
    return karvo::fail(fmt::format(
        "run_query() returned more than {} rows; it's meant for small lookups — raise the cap with "
        "`run_query(sql, max_rows=N)` or `run_query_max_rows` in karvo_project.yml",
        max_rows));
  }
  // When no batch arrived, the names come from the final reply, so a template still sees the
  // columns of an empty result. A statement without a result set leaves both columns and rows
  // empty and is no error.
  if (const auto* rows = std::get_if<host::Rows>(&*executed); rows && !known_columns && rows->schema) {
    result.columns = field_names(*rows->schema);
  }
  return result;
}

// Runs the query with a limit of one row and keeps just the schema; the rows are thrown away.
karvo::Result<std::vector<render::Column>> SessionRunner::columns(const std::string& sql) {
  std::lock_guard lock(session_->mutex);
  if (sql_log_) sql_log_("columns()", sql);
  auto process = session_->session.get();
  if (!process) return karvo::unexpected(std::move(process).error());
  std::optional<karvo_arrow::Schema> first;
  auto remember = [&](karvo_arrow::RecordBatch batch) -> std::optional<std::string> {
    if (!first) first = std::move(batch.schema);
    return std::nullopt;
  };
  auto executed = process->get().execute(sql, 1, remember);
  if (!executed) return karvo::fail(host::text(executed.error()));
  const auto* rows = std::get_if<host::Rows>(&*executed);
  // A batch's schema comes first, then the one in the final reply, which covers a query that
  // matched no rows. Only when neither exists is it an error.
  if (!first) {
    if (!rows || !rows->schema) return karvo::fail("the query returned no result set");
    first = *rows->schema;
  }
  std::vector<render::Column> columns;
  for (const auto& field : first->fields) columns.push_back({field.name, karvo_arrow::display_name(field.type)});
  return columns;
}

karvo::Result<std::optional<render::LoadedRelation>> SessionRunner::load(const std::string& name,
                                                                         const lookups::Table& table) {
  std::lock_guard lock(session_->mutex);
  // A session that loads tables is never read-only.
  session_->session.make_writable();
  // Must follow make_writable(), which may close the process and so end any reference obtained
  // earlier.
  auto process = session_->session.get();
  if (!process) return karvo::unexpected(std::move(process).error());
  // An empty optional tells the caller that the plugin can't load tables; it isn't a failure.
  if (!process->get().has("load")) return std::optional<render::LoadedRelation>{};
  auto batch = table.to_batch();
  if (!batch) return karvo::unexpected(std::move(batch).error());
  if (sql_log_) {
    sql_log_(fmt::format("lookup `{}`", name),
             fmt::format("-- {} rows loaded through the plugin's `load` request", batch->num_rows));
  }
  auto loaded = process->get().load(name, batch->schema, {*batch});
  if (!loaded) return karvo::fail(host::text(loaded.error()));
  // Set only after a successful load, so a failed one leaves has_loaded() as it was.
  session_->session.mark_loaded();
  return std::optional<render::LoadedRelation>{render::LoadedRelation{loaded->relation, loaded->warning}};
}

}  // namespace karvo_core::run
