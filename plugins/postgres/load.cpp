// Lookup rows into a session temporary table through CSV copy. Every value
// is quoted and NULL is an unquoted empty field, which is how PostgreSQL's
// CSV input tells an empty text from NULL.
#include <fmt/format.h>

#include <charconv>

#include "karvo-arrow/display/value_text.h"
#include "plugins/postgres/postgres.h"

namespace karvo_postgres {
namespace {

// The name goes unquoted into the drop, create and copy statements, so only ASCII letters, digits
// and underscores pass. A leading digit is fine because `load` puts a prefix before it. PostgreSQL
// folds unquoted names to lower case, so `Foo` and `foo` reach the same table.
bool is_valid_table_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

karvo::Result<std::string> sql_type(const karvo_arrow::DataType& type) {
  using karvo_arrow::TypeId;
  switch (type.id) {
    case TypeId::Boolean:
      return std::string("boolean");
    case TypeId::Int64:
      return std::string("bigint");
    case TypeId::Float64:
      return std::string("double precision");
    case TypeId::Date32:
      return std::string("date");
    case TypeId::Utf8:
      return std::string("text");
    default:
      return karvo::fail(
          fmt::format("can't load a column of type {}", karvo_arrow::display_name(type)));
  }
}

// An `id` of Int64 and a `name` of Utf8 give `"id" bigint, "name" text`. The copy statement lists
// no columns, so values are matched by position and this order must stay that of the batch
// columns.
karvo::Result<std::string> column_definitions(const karvo_arrow::Schema& schema) {
  std::string definitions;
  for (const auto& field : schema.fields) {
    auto type = sql_type(field.type);
    if (!type) return type;
    if (!definitions.empty()) definitions += ", ";
    definitions += fmt::format("{} {}", quote_ident(field.name), *type);
  }
  return definitions;
}

// An unfinished copy is ended with an error message, which makes the server
// abort it so none of its rows remain.
class CopyIn {
 public:
  // The connection is borrowed and must already be in copy-in mode.
  explicit CopyIn(PGconn* conn) : conn_(conn) {}
  CopyIn(const CopyIn&) = delete;
  CopyIn& operator=(const CopyIn&) = delete;
  ~CopyIn() {
    // `finish` clears the pointer, so only a copy that was left early is aborted here.
    if (conn_ == nullptr) return;
    PQputCopyEnd(conn_, "lookup load abandoned");
    drain(conn_);
  }
  karvo::Result<void> write(const std::string& line) {
    // A result of 1 means libpq took the data, not that the server accepted the row; a value the
    // server rejects shows up in `finish`.
    if (PQputCopyData(conn_, line.data(), static_cast<int>(line.size())) == 1) return {};
    return karvo::fail(client_error(conn_, nullptr));
  }
  karvo::Result<std::uint64_t> finish() {
    // The pointer is given up first, so that the destructor can't end the copy a second time,
    // whichever way this returns.
    PGconn* conn = std::exchange(conn_, nullptr);
    if (PQputCopyEnd(conn, nullptr) != 1) {
      drain(conn);
      return karvo::fail(describe(conn, nullptr));
    }
    // The first result after the end message carries the outcome of the copy, so it is taken
    // before `drain` runs.
    PgResult result(PQgetResult(conn));
    drain(conn);
    if (!result || !succeeded(result.get())) return karvo::fail(describe(conn, result.get()));
    std::uint64_t rows = 0;
    std::string_view text = PQcmdTuples(result.get());
    // Without a count PQcmdTuples gives an empty string, and the parse then leaves `rows` at 0.
    std::from_chars(text.data(), text.data() + text.size(), rows);
    return rows;
  }

 private:
  PGconn* conn_;
};

karvo::Result<void> copy_batch(CopyIn& copy, const karvo_arrow::RecordBatch& batch,
                               std::string& line) {
  // Each row is sent as one complete line: 1, NULL and `a"b` become `"1",,"a""b"`. The caller's
  // `line` is reused so its memory carries over between rows and batches.
  for (int64_t row = 0; row < batch.num_rows; ++row) {
    line.clear();
    for (std::size_t column = 0; column < batch.columns.size(); ++column) {
      if (column > 0) line += ',';
      const auto& array = batch.columns[column];
      if (array.is_null(row)) continue;
      auto text = karvo_arrow::display::value_text(array, row);
      if (!text) return karvo::unexpected(text.error());
      line += '"';
      for (char c : *text) {
        if (c == '"') line += '"';
        line += c;
      }
      line += '"';
    }
    line += '\n';
    auto written = copy.write(line);
    if (!written) return written;
  }
  return {};
}

}  // namespace

karvo::Result<karvo_protocol::plugin::Loaded> Postgres::load(
    const std::string& name, karvo_protocol::plugin::ResultSet& rows) {
  if (!is_valid_table_name(name))
    return karvo::fail(fmt::format("`{}` isn't a valid table name", name));
  const std::string table = "karvo_lookup_" + name;
  // The schema is checked before the session is touched, so an unsupported column type leaves an
  // earlier table of this name in place.
  auto definitions = column_definitions(rows.schema());
  if (!definitions) return karvo::unexpected(definitions.error());
  auto conn = client();
  if (!conn) return karvo::unexpected(conn.error());
  // The `pg_temp` prefix limits the drop to this session's temporary tables; a permanent table of
  // the same name is left alone.
  const std::string create = fmt::format(
      "drop table if exists pg_temp.{0}; create temp table {0} ({1})", table, *definitions);
  PgResult created(PQexec(*conn, create.c_str()));
  if (!created || !succeeded(created.get())) return karvo::fail(describe(*conn, created.get()));
  const std::string copy_sql = fmt::format("copy {} from stdin (format csv)", table);
  PgResult started(PQexec(*conn, copy_sql.c_str()));
  if (!started || PQresultStatus(started.get()) != PGRES_COPY_IN) {
    return karvo::fail(describe(*conn, started.get()));
  }
  // Built only once the server is in copy-in mode. From here on, each early return aborts the copy
  // through the destructor.
  CopyIn copy(*conn);
  std::string line;
  while (true) {
    auto batch = rows.next_batch();
    if (!batch) return karvo::unexpected(batch.error());
    // An empty batch pointer or optional inside a successful result marks the end of the rows,
    // unlike the failure above.
    if (!*batch) break;
    auto copied = copy_batch(copy, **batch, line);
    if (!copied) return karvo::unexpected(copied.error());
  }
  auto loaded = copy.finish();
  if (!loaded) return karvo::unexpected(loaded.error());
  return karvo_protocol::plugin::Loaded{table, *loaded, std::nullopt};
}

}  // namespace karvo_postgres
