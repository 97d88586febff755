/*
 * Turns libpq outcomes into message texts and runs plain commands. `describe` builds its text from
 * the server's separate error fields when the result has a primary message, and otherwise falls
 * back to `client_error`, which tries the result's text, then the connection's, then a fixed
 * phrase. `run_command` judges its result with `succeeded` and reports through `client_error`, so
 * its failures keep libpq's own wording.
 */
#include "plugins/postgres/client.h"

#include <fmt/format.h>

namespace karvo_postgres {
namespace {

std::string trim_line_ends(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

}  // namespace

std::string client_error(const PGconn* conn, const PGresult* result) {
  if (result != nullptr) {
    std::string text = trim_line_ends(PQresultErrorMessage(result));
    if (!text.empty()) return text;
  }
  if (conn != nullptr) {
    std::string text = trim_line_ends(PQerrorMessage(conn));
    if (!text.empty()) return text;
  }
  return "unknown PostgreSQL client error";
}

std::string describe(const PGconn* conn, const PGresult* result) {
  const char* primary = result ? PQresultErrorField(result, PG_DIAG_MESSAGE_PRIMARY) : nullptr;
  if (primary == nullptr) return client_error(conn, result);
  const char* severity = PQresultErrorField(result, PG_DIAG_SEVERITY);
  std::string text = fmt::format("{}: {}", severity ? severity : "ERROR", primary);
  if (const char* detail = PQresultErrorField(result, PG_DIAG_MESSAGE_DETAIL)) {
    text += fmt::format(" ({})", detail);
  }
  if (const char* hint = PQresultErrorField(result, PG_DIAG_MESSAGE_HINT)) {
    text += fmt::format("; hint: {}", hint);
  }
  return text;
}

std::string quote_ident(std::string_view name) {
  std::string quoted = "\"";
  for (char c : name) {
    // The name `a"b` becomes `"a""b"`, so a quote inside it can't end the identifier early.
    if (c == '"') quoted += '"';
    quoted += c;
  }
  quoted += '"';
  return quoted;
}

bool succeeded(const PGresult* result) {
  auto status = PQresultStatus(result);
  // COPY states and an empty query count as failure here, which is why `copy_out` compares the
  // status itself.
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_SINGLE_TUPLE;
}

karvo::Result<void> run_command(PGconn* conn, const std::string& sql) {
  PgResult result(PQexec(conn, sql.c_str()));
  if (!result || !succeeded(result.get())) return karvo::fail(client_error(conn, result.get()));
  return {};
}

void drain(PGconn* conn) {
  while (PGresult* result = PQgetResult(conn)) PQclear(result);
}

}  // namespace karvo_postgres
