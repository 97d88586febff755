// Running statements. Everything goes through the extended protocol, which
// takes exactly one statement, with results in binary form. Without a row
// limit a query's rows come through COPY ... TO STDOUT (FORMAT binary) when
// COPY takes the statement, else one by one in single-row mode: both give
// the same binary cells. With a limit, a cursor fetches no more rows than the
// limit inside a transaction of its own. Batches are cut at 8,192 rows or at
// a byte budget, and never grow past what one frame carries.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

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

// Rows into batches for the sink. A row that would take the batch past what
// one frame carries goes into the next batch: judged by its bytes on the
// wire before it is added, and by its bytes as Arrow (which can be more:
// a uuid's text, a numeric's digits) after. A row that can't fit even alone
// is refused, naming its largest value.
class Batcher {
 public:
  Batcher(Builders& builders, karvo_protocol::plugin::ResultSink& sink, const ReadOptions& options)
      : builders_(builders), sink_(sink), options_(options) {}

  /// Whether the sink wants more rows.
  karvo::Result<bool> push(std::span<const Cell> row) {
    std::int64_t row_bytes = 0;
    for (const Cell& cell : row) row_bytes += std::max(cell.length, 0);
    if (row_bytes > options_.frame_bytes) return karvo::fail(too_large(row, row_bytes));
    if (builders_.rows() > 0 && builders_.size_bytes() + row_bytes > options_.frame_bytes) {
      auto more = emit();
      if (!more || !*more) return more;
    }
    const std::int64_t before = builders_.size_bytes();
    auto pushed = builders_.push(row);
    if (!pushed) return karvo::unexpected(pushed.error());
    const std::int64_t held = builders_.size_bytes();
    if (held > options_.frame_bytes) return emit_apart(row, held - before);
    if (builders_.rows() < kBatchRows && held < options_.batch_bytes) return true;
    return emit();
  }

  /// Sends the rows still held, if any.
  karvo::Result<void> finish() {
    if (builders_.rows() == 0) return {};
    auto last = emit();
    if (!last) return karvo::unexpected(last.error());
    return {};
  }

 private:
  karvo::Result<bool> emit() {
    auto batch = builders_.finish();
    if (!batch) return karvo::unexpected(batch.error());
    return sink_.batch(std::move(*batch));
  }

  // The last row grew past its wire size: it goes out in a batch of its own
  // after the rows before it, or is refused when it is too large alone.
  karvo::Result<bool> emit_apart(std::span<const Cell> row, std::int64_t row_bytes) {
    if (builders_.rows() == 1 || row_bytes > options_.frame_bytes) {
      return karvo::fail(fmt::format("a row takes {} bytes as Arrow, more than one batch can carry ({} bytes); "
                                     "its largest value is in column `{}`",
                                     row_bytes, options_.frame_bytes, largest_column(row)));
    }
    auto batch = builders_.finish();
    if (!batch) return karvo::unexpected(batch.error());
    const std::int64_t rows = batch->num_rows;
    auto more = sink_.batch(batch->slice(0, rows - 1));
    if (!more || !*more) return more;
    return sink_.batch(batch->slice(rows - 1, 1));
  }

  std::size_t largest(std::span<const Cell> row) const {
    std::size_t at = 0;
    for (std::size_t i = 1; i < row.size(); ++i) {
      if (row[i].length > row[at].length) at = i;
    }
    return at;
  }
  const std::string& largest_column(std::span<const Cell> row) const {
    return builders_.schema().fields[largest(row)].name;
  }

  std::string too_large(std::span<const Cell> row, std::int64_t row_bytes) const {
    const std::size_t at = largest(row);
    const std::int64_t value_bytes = row[at].length;
    if (value_bytes > options_.frame_bytes) {
      return fmt::format("column `{}` holds a value of {} bytes, more than one batch can carry ({} bytes)",
                         largest_column(row), value_bytes, options_.frame_bytes);
    }
    return fmt::format("a row of {} bytes is more than one batch can carry ({} bytes); its largest value, in "
                       "column `{}`, has {} bytes",
                       row_bytes, options_.frame_bytes, largest_column(row), value_bytes);
  }

  Builders& builders_;
  karvo_protocol::plugin::ResultSink& sink_;
  const ReadOptions& options_;
};

void row_cells(const PGresult* result, int row, std::vector<Cell>& cells) {
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const int column = static_cast<int>(i);
    if (PQgetisnull(result, row, column)) {
      cells[i] = Cell{};
      continue;
    }
    cells[i] = Cell{PQgetvalue(result, row, column), PQgetlength(result, row, column)};
  }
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
karvo::Result<void> stream(PGconn* conn, Batcher& batcher, std::size_t columns,
                           std::optional<std::uint64_t> max_rows) {
  if (!PQsendQueryPrepared(conn, "", 0, nullptr, nullptr, nullptr, kBinary)) {
    return karvo::fail(describe(conn, nullptr));
  }
  PQsetSingleRowMode(conn);
  std::vector<Cell> cells(columns);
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
    row_cells(result.get(), 0, cells);
    auto more = batcher.push(cells);
    ++pushed;
    if (!more)
      outcome = karvo::unexpected(more.error());
    else
      keep_going = *more;
  }
  if (!outcome || !keep_going) return outcome;
  return batcher.finish();
}

// Statements COPY can take as its query: SELECT, VALUES, TABLE and WITH, and
// data-changing statements, which reach here only with RETURNING. Judged by
// the first word after comments and parentheses; COPY itself has the last word.
bool copy_can_wrap(std::string_view sql) {
  std::size_t at = 0;
  while (at < sql.size()) {
    const char c = sql[at];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '(') {
      ++at;
    } else if (sql.substr(at, 2) == "--") {
      at = sql.find('\n', at);
    } else if (sql.substr(at, 2) == "/*") {
      int depth = 0;
      do {
        if (sql.substr(at, 2) == "/*") {
          ++depth;
          at += 2;
        } else if (sql.substr(at, 2) == "*/") {
          --depth;
          at += 2;
        } else {
          ++at;
        }
      } while (depth > 0 && at < sql.size());
    } else {
      break;
    }
  }
  if (at >= sql.size()) return false;
  std::string word;
  while (at < sql.size() && std::isalpha(static_cast<unsigned char>(sql[at]))) {
    word += static_cast<char>(std::tolower(static_cast<unsigned char>(sql[at++])));
  }
  for (const char* query : {"select", "values", "table", "with", "insert", "update", "delete"}) {
    if (word == query) return true;
  }
  return false;
}

// PostgreSQL's binary COPY format: a signature, flags and a header extension
// once; then per row a 16-bit field count and per field a 32-bit length
// (-1 for NULL) and that many bytes; a field count of -1 ends the data.
class CopyReader {
 public:
  explicit CopyReader(std::size_t columns) : cells_(columns) {}

  /// Feeds each complete row of one CopyData message to `batcher`; false
  /// once the sink has enough.
  karvo::Result<bool> read(std::string_view message, Batcher& batcher) {
    if (!header_read_) {
      static constexpr std::string_view kSignature("PGCOPY\n\xff\r\n\0", 11);
      if (!message.starts_with(kSignature) || message.size() < kSignature.size() + 8) return malformed();
      message.remove_prefix(kSignature.size() + 4);
      const std::uint32_t extension = take_u32(message);
      if (extension > message.size()) return malformed();
      message.remove_prefix(extension);
      header_read_ = true;
    }
    while (!message.empty()) {
      if (message.size() < 2) return malformed();
      const auto fields = static_cast<std::int16_t>(take_u16(message));
      if (fields == -1) return true;
      if (static_cast<std::size_t>(fields) != cells_.size()) return malformed();
      for (Cell& cell : cells_) {
        if (message.size() < 4) return malformed();
        const auto length = static_cast<std::int32_t>(take_u32(message));
        if (length < -1 || static_cast<std::int64_t>(length) > static_cast<std::int64_t>(message.size())) {
          return malformed();
        }
        cell = length < 0 ? Cell{} : Cell{message.data(), length};
        message.remove_prefix(static_cast<std::size_t>(std::max(length, 0)));
      }
      auto more = batcher.push(cells_);
      if (!more || !*more) return more;
    }
    return true;
  }

 private:
  static karvo::Result<bool> malformed() { return karvo::fail("the server sent malformed binary COPY data"); }
  static std::uint32_t take_u32(std::string_view& bytes) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[static_cast<std::size_t>(i)]);
    bytes.remove_prefix(4);
    return value;
  }
  static std::uint16_t take_u16(std::string_view& bytes) {
    const auto value = static_cast<std::uint16_t>((static_cast<unsigned char>(bytes[0]) << 8) |
                                                  static_cast<unsigned char>(bytes[1]));
    bytes.remove_prefix(2);
    return value;
  }

  std::vector<Cell> cells_;
  bool header_read_ = false;
};

// COPY refuses a statement before running any of it with a syntax error
// (a trailing semicolon) or "feature not supported" (rules, a missing
// RETURNING); either way the statement then runs the usual way.
bool copy_refused(const PGresult* result) {
  const char* state = PQresultErrorField(result, PG_DIAG_SQLSTATE);
  if (state == nullptr) return false;
  return std::strcmp(state, "42601") == 0 || std::strcmp(state, "0A000") == 0;
}

enum class Copied { Done, Refused };

// The statement's rows through COPY. The statement text goes inside the
// parentheses as it is; the line break lets a closing line comment end
// before the parenthesis. The extended protocol refuses a text that would
// turn out to hold more than one statement.
karvo::Result<Copied> copy_out(PGconn* conn, const std::string& sql, Batcher& batcher, std::size_t columns) {
  const std::string wrapped = fmt::format("copy ({}\n) to stdout (format binary)", sql);
  if (!PQsendQueryParams(conn, wrapped.c_str(), 0, nullptr, nullptr, nullptr, nullptr, kBinary)) {
    return karvo::fail(describe(conn, nullptr));
  }
  PgResult started(PQgetResult(conn));
  if (PQresultStatus(started.get()) != PGRES_COPY_OUT) {
    const bool refused = started && copy_refused(started.get());
    std::string error = describe(conn, started.get());
    started.reset();
    drain(conn);
    if (refused) return Copied::Refused;
    return karvo::fail(std::move(error));
  }
  started.reset();
  CopyReader reader(columns);
  bool keep_going = true;
  karvo::Result<void> outcome;
  while (true) {
    char* buffer = nullptr;
    const int length = PQgetCopyData(conn, &buffer, 0);
    if (length < 0) {
      if (length == -2) outcome = karvo::fail(describe(conn, nullptr));
      break;
    }
    if (outcome && keep_going) {
      auto more = reader.read(std::string_view(buffer, static_cast<std::size_t>(length)), batcher);
      if (!more) outcome = karvo::unexpected(more.error());
      else keep_going = *more;
    }
    PQfreemem(buffer);
  }
  while (PGresult* raw = PQgetResult(conn)) {
    PgResult result(raw);
    if (outcome && !succeeded(result.get())) outcome = karvo::fail(describe(conn, result.get()));
  }
  if (!outcome) return karvo::unexpected(outcome.error());
  if (keep_going) {
    auto last = batcher.finish();
    if (!last) return karvo::unexpected(last.error());
  }
  return Copied::Done;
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

// The sink's answer is not consulted here: it drops rows past the limit itself.
karvo::Result<void> fetch_from_cursor(PGconn* conn, Builders& builders, Batcher& batcher, std::size_t columns,
                                      std::uint64_t limit) {
  std::vector<Cell> cells(columns);
  std::uint64_t remaining = limit;
  while (remaining > 0) {
    const std::uint64_t wanted = std::min<std::uint64_t>(remaining, kBatchRows - builders.rows());
    auto fetched = exec_params(conn, fmt::format("fetch forward {} from {}", wanted, kCursor));
    if (!fetched) return karvo::unexpected(fetched.error());
    const int count = PQntuples(fetched->get());
    for (int row = 0; row < count; ++row) {
      row_cells(fetched->get(), row, cells);
      auto pushed = batcher.push(cells);
      if (!pushed) return karvo::unexpected(pushed.error());
    }
    remaining -= static_cast<std::uint64_t>(count);
    if (static_cast<std::uint64_t>(count) < wanted) break;
  }
  return batcher.finish();
}

// Statements a cursor can't hold (insert ... returning and the like) run
// streamed instead, with rows past the limit dropped as they arrive.
karvo::Result<void> run_limited(PGconn* conn, const std::string& sql, Builders& builders, Batcher& batcher,
                                std::size_t columns, std::uint64_t limit) {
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
    fetched = fetch_from_cursor(conn, builders, batcher, columns, limit);
  } else {
    auto back = run_command(conn, "rollback to savepoint karvo_cursor");
    if (!back) return back;
    auto again = prepare(conn, sql);
    if (!again) return karvo::unexpected(again.error());
    fetched = stream(conn, batcher, columns, limit);
  }
  if (!fetched) return fetched;
  return transaction.commit();
}

// Without a row limit: through COPY where it can be used, which needs the
// session outside a transaction block (a refused COPY would abort the
// block) and a statement without parameters; else one row at a time.
karvo::Result<void> run_unlimited(PGconn* conn, const std::string& sql, const PGresult* shape, Batcher& batcher,
                                  std::size_t columns, const ReadOptions& options) {
  const bool copy = options.copy_out && PQtransactionStatus(conn) == PQTRANS_IDLE && PQnparams(shape) == 0 &&
                    copy_can_wrap(sql);
  if (copy) {
    auto copied = copy_out(conn, sql, batcher, columns);
    if (!copied) return karvo::unexpected(copied.error());
    if (*copied == Copied::Done) return {};
    // COPY put its own statement where the user's was prepared.
    auto again = prepare(conn, sql);
    if (!again) return karvo::unexpected(again.error());
  }
  return stream(conn, batcher, columns, std::nullopt);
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
  const std::size_t columns = described->cols.size();
  Builders builders(described->cols, described->schema);
  Batcher batcher(builders, sink, options_);
  if (!row_limit) return run_unlimited(*conn, sql, shape->get(), batcher, columns, options_);
  // A maximum of 0 means "no maximum" to the server, so a limit of 0 runs nothing.
  if (*row_limit == 0) return {};
  return run_limited(*conn, sql, builders, batcher, columns, *row_limit);
}

karvo::Result<void> Postgres::check(const std::string& sql) {
  auto conn = client();
  if (!conn) return karvo::unexpected(conn.error());
  PgResult prepared(PQprepare(*conn, "", sql.c_str(), 0, nullptr));
  if (!prepared || !succeeded(prepared.get())) return karvo::fail(describe(*conn, prepared.get()));
  return {};
}

}  // namespace karvo_postgres
