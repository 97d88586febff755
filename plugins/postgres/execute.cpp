// Running statements. Everything goes through the extended protocol, which
// takes exactly one statement, with results in binary form. Without a row
// limit rows stream in single-row mode; with one, a cursor fetches no more
// rows than the limit inside a transaction of its own.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "plugins/postgres/postgres.h"
#include "plugins/postgres/types.h"

namespace karvo_postgres {
namespace {

constexpr std::int64_t kBatchRows = 8192;
constexpr int kBinary = 1;
constexpr const char* kCursor = "karvo_rows";

karvo::Result<PgResult> exec_params(PGconn* conn, const std::string& sql) {
  PgResult result(PQexecParams(conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, kBinary));
  if (!result || !succeeded(result.get())) return karvo::fail(describe(conn, result.get()));
  return result;
}

karvo::Result<PgResult> prepare(PGconn* conn, const std::string& sql) {
  PgResult prepared(PQprepare(conn, "", sql.c_str(), 0, nullptr));
  if (!prepared || !succeeded(prepared.get())) return karvo::fail(describe(conn, prepared.get()));
  PgResult described(PQdescribePrepared(conn, ""));
  if (!described || !succeeded(described.get()))
    return karvo::fail(describe(conn, described.get()));
  return described;
}

// Names and kinds of types outside the built-in table, from the catalog.
karvo::Result<void> look_up_type(PGconn* conn, Column& column) {
  const std::string oid = std::to_string(column.type);
  const char* values[] = {oid.c_str()};
  PgResult result(PQexecParams(
      conn, "select typname, typtype = 'e' from pg_catalog.pg_type where oid = $1::oid", 1, nullptr,
      values, nullptr, nullptr, 0));
  if (!result || !succeeded(result.get())) return karvo::fail(describe(conn, result.get()));
  if (PQntuples(result.get()) == 0) {
    column.type_name = oid;
    return {};
  }
  column.type_name = PQgetvalue(result.get(), 0, 0);
  column.is_enum = std::string_view(PQgetvalue(result.get(), 0, 1)) == "t";
  return {};
}

struct Described {
  std::vector<Col> cols;
  karvo_arrow::Schema schema;
};

// Classifies the prepared statement's columns; looking a type up replaces
// the unnamed statement, so the statement is prepared again afterwards.
karvo::Result<Described> describe_columns(PGconn* conn, const std::string& sql,
                                          const PGresult* shape) {
  std::vector<Column> columns;
  bool looked_up = false;
  for (int i = 0; i < PQnfields(shape); ++i) {
    columns.push_back({PQfname(shape, i), PQftype(shape, i), PQfmod(shape, i)});
    if (is_builtin(columns.back().type)) continue;
    auto found = look_up_type(conn, columns.back());
    if (!found) return karvo::unexpected(found.error());
    looked_up = true;
  }
  Described described;
  for (const auto& column : columns) {
    auto col = classify(column);
    if (!col) return karvo::unexpected(col.error());
    described.cols.push_back(*col);
    described.schema.fields.push_back({column.name, arrow_type(*col)});
  }
  if (looked_up) {
    auto again = prepare(conn, sql);
    if (!again) return karvo::unexpected(again.error());
  }
  return described;
}

karvo::Result<bool> emit(Builders& builders, karvo_protocol::plugin::ResultSink& sink) {
  auto batch = builders.finish();
  if (!batch) return karvo::unexpected(batch.error());
  return sink.batch(std::move(*batch));
}

karvo::Result<void> run_without_result(PGconn* conn, karvo_protocol::plugin::ResultSink& sink) {
  PgResult result(PQexecPrepared(conn, "", 0, nullptr, nullptr, nullptr, kBinary));
  if (!result || !succeeded(result.get())) return karvo::fail(describe(conn, result.get()));
  std::uint64_t rows = 0;
  std::string_view text = PQcmdTuples(result.get());
  std::from_chars(text.data(), text.data() + text.size(), rows);
  return sink.no_result(rows);
}

// Single-row mode: rows are turned into columns as they arrive. At most
// `max_rows` rows are pushed; the rest are read and dropped so the
// connection is idle again afterwards.
karvo::Result<void> stream(PGconn* conn, Builders& builders,
                           karvo_protocol::plugin::ResultSink& sink,
                           std::optional<std::uint64_t> max_rows) {
  if (!PQsendQueryPrepared(conn, "", 0, nullptr, nullptr, nullptr, kBinary)) {
    return karvo::fail(describe(conn, nullptr));
  }
  PQsetSingleRowMode(conn);
  std::uint64_t pushed = 0;
  bool keep_going = true;
  karvo::Result<void> outcome;
  while (PGresult* raw = PQgetResult(conn)) {
    PgResult result(raw);
    if (!outcome || !keep_going) continue;
    if (!succeeded(result.get())) {
      outcome = karvo::fail(describe(conn, result.get()));
      continue;
    }
    if (PQresultStatus(result.get()) != PGRES_SINGLE_TUPLE) continue;
    if (max_rows && pushed >= *max_rows) continue;
    outcome = builders.push(result.get(), 0);
    ++pushed;
    if (!outcome || builders.rows() < kBatchRows) continue;
    auto more = emit(builders, sink);
    if (!more)
      outcome = karvo::unexpected(more.error());
    else
      keep_going = *more;
  }
  if (!outcome || !keep_going || builders.rows() == 0) return outcome;
  auto last = emit(builders, sink);
  if (!last) return karvo::unexpected(last.error());
  return {};
}

// Rolls back unless committed, so a failed row-limited statement leaves
// the session outside any transaction.
class Transaction {
 public:
  explicit Transaction(PGconn* conn) : conn_(conn) {}
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;
  ~Transaction() {
    if (conn_ == nullptr) return;
    drain(conn_);
    PgResult ignored(PQexec(conn_, "rollback"));
  }
  karvo::Result<void> commit() {
    PGconn* conn = std::exchange(conn_, nullptr);
    return run_command(conn, "commit");
  }

 private:
  PGconn* conn_;
};

karvo::Result<void> fetch_from_cursor(PGconn* conn, Builders& builders,
                                      karvo_protocol::plugin::ResultSink& sink,
                                      std::uint64_t limit) {
  std::uint64_t remaining = limit;
  while (remaining > 0) {
    const std::uint64_t wanted = std::min<std::uint64_t>(remaining, kBatchRows - builders.rows());
    auto fetched = exec_params(conn, fmt::format("fetch forward {} from {}", wanted, kCursor));
    if (!fetched) return karvo::unexpected(fetched.error());
    const int count = PQntuples(fetched->get());
    for (int row = 0; row < count; ++row) {
      auto pushed = builders.push(fetched->get(), row);
      if (!pushed) return pushed;
    }
    remaining -= static_cast<std::uint64_t>(count);
    if (static_cast<std::uint64_t>(count) < wanted) break;
    if (builders.rows() < kBatchRows) continue;
    auto more = emit(builders, sink);
    if (!more) return karvo::unexpected(more.error());
  }
  if (builders.rows() == 0) return {};
  auto last = emit(builders, sink);
  if (!last) return karvo::unexpected(last.error());
  return {};
}

// Statements a cursor can't hold (insert ... returning and the like) run
// streamed instead, with rows past the limit dropped as they arrive.
karvo::Result<void> run_limited(PGconn* conn, const std::string& sql, Builders& builders,
                                karvo_protocol::plugin::ResultSink& sink, std::uint64_t limit) {
  auto begun = run_command(conn, "begin");
  if (!begun) return begun;
  Transaction transaction(conn);
  auto declared = run_command(conn, "savepoint karvo_cursor");
  if (!declared) return declared;
  PgResult cursor(
      PQexecParams(conn, fmt::format("declare {} no scroll cursor for {}", kCursor, sql).c_str(), 0,
                   nullptr, nullptr, nullptr, nullptr, kBinary));
  karvo::Result<void> fetched;
  if (cursor && succeeded(cursor.get())) {
    fetched = fetch_from_cursor(conn, builders, sink, limit);
  } else {
    auto back = run_command(conn, "rollback to savepoint karvo_cursor");
    if (!back) return back;
    auto again = prepare(conn, sql);
    if (!again) return karvo::unexpected(again.error());
    fetched = stream(conn, builders, sink, limit);
  }
  if (!fetched) return fetched;
  return transaction.commit();
}

}  // namespace

karvo::Result<void> Postgres::execute(const std::string& sql,
                                      std::optional<std::uint64_t> row_limit,
                                      karvo_protocol::plugin::ResultSink& sink) {
  auto conn = client();
  if (!conn) return karvo::unexpected(conn.error());
  auto shape = prepare(*conn, sql);
  if (!shape) return karvo::unexpected(shape.error());
  if (PQnfields(shape->get()) == 0) return run_without_result(*conn, sink);
  auto described = describe_columns(*conn, sql, shape->get());
  if (!described) return karvo::unexpected(described.error());
  auto begun = sink.begin(described->schema);
  if (!begun) return begun;
  Builders builders(described->cols, described->schema);
  if (!row_limit) return stream(*conn, builders, sink, std::nullopt);
  // A maximum of 0 means "no maximum" to the server, so a limit of 0 runs nothing.
  if (*row_limit == 0) return {};
  return run_limited(*conn, sql, builders, sink, *row_limit);
}

karvo::Result<void> Postgres::check(const std::string& sql) {
  auto conn = client();
  if (!conn) return karvo::unexpected(conn.error());
  PgResult prepared(PQprepare(*conn, "", sql.c_str(), 0, nullptr));
  if (!prepared || !succeeded(prepared.get())) return karvo::fail(describe(*conn, prepared.get()));
  return {};
}

}  // namespace karvo_postgres
