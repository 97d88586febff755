// The one wrapper of libpq: owners for connections and results, the text a
// failure shows (`describe`), identifier quoting, and simple-protocol commands.
// Nothing here throws; every libpq failure becomes a message text.
// A `PGresult` must be cleared before the next command on its connection.
#pragma once

#include <libpq-fe.h>

#include <memory>
#include <string>
#include <string_view>

#include "karvo-base/result.h"

namespace karvo_postgres {

struct ConnDeleter {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct ResultDeleter {
  void operator()(PGresult* result) const { PQclear(result); }
};
using Conn = std::unique_ptr<PGconn, ConnDeleter>;
using PgResult = std::unique_ptr<PGresult, ResultDeleter>;

/// A failed result as users see it: "SEVERITY: message (detail); hint: h"
/// for server errors, else the client's own text. `result` may be null, in
/// which case the connection's last error is used.
std::string describe(const PGconn* conn, const PGresult* result);

/// The client's own error text: the result's message, else the connection's,
/// without the trailing line feed libpq adds.
std::string client_error(const PGconn* conn, const PGresult* result);

/// "\"name\"" with every double quote doubled.
std::string quote_ident(std::string_view name);

/// Whether a result reports success (commands or rows).
bool succeeded(const PGresult* result);

/// Runs one simple-protocol command; fails with the client's own error text.
karvo::Result<void> run_command(PGconn* conn, const std::string& sql);

/// Reads results until libpq has none left, so the connection is idle again.
void drain(PGconn* conn);

}  // namespace karvo_postgres
