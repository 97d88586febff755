// Opening a session. Every setting travels to libpq as a keyword/value pair,
// so no value can change the meaning of another; session settings that take
// names (role, schema) go through quote_ident.
#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "karvo-protocol/plugin/connection_values.h"
#include "plugins/postgres/postgres.h"

namespace karvo_postgres {

using karvo_protocol::msg::Json;
using karvo_protocol::plugin::conn_str;

namespace {

constexpr int kDefaultPort = 5432;
constexpr std::uint64_t kMaxPort = 65535;
// The host that stands for the local machine when none is given.
constexpr const char* kLocalHost = "localhost";

// An optional "+" and decimal digits, at most `max`; nothing otherwise.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, std::uint64_t max) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tested before multiplying, so the value can't wrap even with a `max` of UINT64_MAX. With
    // 65535, the text "65535" arrives here with value 6553 and digit 5, and (65535 - 5) / 10 =
    // 6553 lets it through; "65536" gives (65535 - 6) / 10 = 6552 and is refused.
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

// Takes the oldest entry off OpenSSL's error queue, so the queue must be emptied before the call
// whose failure is to be explained.
std::string tls_error() {
  const unsigned long code = ERR_get_error();
  if (code == 0) return "unknown TLS library error";
  char text[256];
  ERR_error_string_n(code, text, sizeof text);
  return text;
}

// Parses the file up front, so a wrong path or a text without a PEM certificate gets its own
// message instead of a failed connection. Only the first certificate in the file is parsed.
karvo::Result<void> check_root_certificate(const std::string& path) {
  std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), &std::fclose);
  if (!file)
    return karvo::fail(fmt::format("can't read sslrootcert {}: {}", path, std::strerror(errno)));
  std::string bytes;
  char buffer[4096];
  while (std::size_t count = std::fread(buffer, 1, sizeof buffer, file.get()))
    bytes.append(buffer, count);
  // `fread` returns 0 both at the end of the file and on an error; `ferror` tells the two apart.
  if (std::ferror(file.get())) {
    return karvo::fail(fmt::format("can't read sslrootcert {}: {}", path, std::strerror(errno)));
  }
  // Entries left by earlier OpenSSL calls would otherwise be reported as the reason this
  // certificate failed.
  ERR_clear_error();
  // The BIO reads from `bytes` without copying it, so `bytes` must outlive it.
  std::unique_ptr<BIO, int (*)(BIO*)> bio(
      BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), &BIO_free);
  std::unique_ptr<X509, void (*)(X509*)> cert(
      PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr), &X509_free);
  if (!cert) return karvo::fail(tls_error());
  return {};
}

bool is_known_sslmode(const std::string& mode) {
  return mode == "disable" || mode == "prefer" || mode == "require" || mode == "verify-ca" ||
         mode == "verify-full";
}

std::optional<std::string> database_name(const Json& connection) {
  if (auto database = conn_str(connection, "database")) return database;
  return conn_str(connection, "dbname");
}

// libpq keyword/value pairs, kept alive until the connect call returns.
class Settings {
 public:
  // Stores the keyword as a bare pointer, so it must outlive this object, as a string literal
  // does; the value is owned here.
  void set(const char* keyword, std::string value) {
    pairs_.emplace_back(keyword, std::move(value));
  }
  Conn connect() const {
    std::vector<const char*> keywords, values;
    for (const auto& [keyword, value] : pairs_) {
      keywords.push_back(keyword);
      values.push_back(value.c_str());
    }
    // libpq stops at the first null keyword, so the lists need this end mark.
    keywords.push_back(nullptr);
    values.push_back(nullptr);
    // The 0 turns off expansion of `dbname`: a database called `host=other` stays a name and isn't
    // read as a connection string.
    return Conn(PQconnectdbParams(keywords.data(), values.data(), 0));
  }

 private:
  std::vector<std::pair<const char*, std::string>> pairs_;
};

// Certificates are checked only in the verify modes: against the given root
// file alone, else the system's bundle, never libpq's per-user default.
karvo::Result<void> set_tls(Settings& settings, const Json& connection) {
  const std::string mode = conn_str(connection, "sslmode").value_or("prefer");
  auto root = conn_str(connection, "sslrootcert");
  if (root) {
    // Checked whatever the mode, so an unreadable file fails even with `disable`, although only
    // the verify modes pass it on.
    auto checked = check_root_certificate(*root);
    if (!checked) return checked;
  }
  if (!is_known_sslmode(mode)) {
    return karvo::fail(fmt::format(
        "unknown `sslmode` `{}` (disable, prefer, require, verify-ca, verify-full)", mode));
  }
  settings.set("sslmode", mode);
  if (mode == "verify-ca" || mode == "verify-full") {
    settings.set("sslrootcert", root ? *root : std::string(X509_get_default_cert_file()));
  }
  return {};
}

// Stops at the first command that fails; `open` then drops the connection, so a half-configured
// session is not kept.
karvo::Result<void> set_up_session(PGconn* conn, const Json& connection, bool read_only) {
  if (auto role = conn_str(connection, "role")) {
    auto done = run_command(conn, "set role " + quote_ident(*role));
    if (!done) return done;
  }
  if (auto schema = conn_str(connection, "schema")) {
    // `public` stays outside the quotes and so is a second entry: schema `app` gives `set
    // search_path to "app", public`.
    auto done = run_command(conn, "set search_path to " + quote_ident(*schema) + ", public");
    if (!done) return done;
  }
  if (read_only) return run_command(conn, "set session characteristics as transaction read only");
  return {};
}

}  // namespace

std::vector<std::string> capabilities() { return {"sessions", "read_only", "check", "load"}; }

// A missing key, or a value that is neither number nor string, such as null, gives 5432. Negative
// numbers and floats are errors, even 5432.0. Strings go through `parse_unsigned`, so "+5432"
// gives 5432 and "-1" fails.
karvo::Result<int> parse_port(const Json& connection) {
  auto it = connection.is_object() ? connection.find("port") : connection.end();
  if (it == connection.end()) return kDefaultPort;
  // `is_number_integer` also holds for unsigned values. Leaving those out keeps one above
  // INT64_MAX from wrapping to a negative number; it goes on to the range check instead.
  if (it->is_number_float() ||
      (it->is_number_integer() && !it->is_number_unsigned() && it->get<std::int64_t>() < 0)) {
    return karvo::fail("`port` must be a number");
  }
  if (it->is_number()) {
    const auto value = it->get<std::uint64_t>();
    if (value > kMaxPort) return karvo::fail(fmt::format("invalid `port` `{}`", it->dump()));
    return static_cast<int>(value);
  }
  if (!it->is_string()) return kDefaultPort;
  const auto& text = it->get_ref<const std::string&>();
  auto value = parse_unsigned(text, kMaxPort);
  if (!value) return karvo::fail(fmt::format("invalid `port` `{}`", text));
  return static_cast<int>(*value);
}

// Gives the port as the user wrote it, for the connection error: "+5432" shows as `+5432` while
// libpq gets `5432`.
std::string port_text(const Json& connection) {
  auto it = connection.is_object() ? connection.find("port") : connection.end();
  if (it == connection.end()) return std::to_string(kDefaultPort);
  if (it->is_number()) return it->dump();
  if (it->is_string()) return it->get<std::string>();
  return std::to_string(kDefaultPort);
}

// Unlike `parse_port`, this has no error case: "30" gives 30, while -5, 1.5 and "5s" give nothing,
// and `open` then leaves the keyword out.
std::optional<std::uint64_t> parse_connect_timeout(const Json& connection) {
  auto it = connection.is_object() ? connection.find("connect_timeout") : connection.end();
  if (it == connection.end()) return std::nullopt;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    const auto value = it->get<std::int64_t>();
    if (value < 0) return std::nullopt;
    return static_cast<std::uint64_t>(value);
  }
  if (!it->is_string()) return std::nullopt;
  return parse_unsigned(it->get_ref<const std::string&>(), UINT64_MAX);
}

// `session_` is replaced only once the new session is fully set up. An earlier return leaves the
// previous session in place, and the local `Conn` closes the new connection.
karvo::Result<void> Postgres::open(const Json& connection, bool read_only) {
  Settings settings;
  const std::string host = conn_str(connection, "host").value_or(kLocalHost);
  settings.set("host", host);
  auto port = parse_port(connection);
  if (!port) return karvo::unexpected(port.error());
  settings.set("port", std::to_string(*port));
  // A keyword left out falls back to libpq's own defaults, such as the PGUSER environment
  // variable.
  if (auto user = conn_str(connection, "user")) settings.set("user", *user);
  if (auto password = conn_str(connection, "password")) settings.set("password", *password);
  const auto database = database_name(connection);
  if (database) settings.set("dbname", *database);
  if (auto timeout = parse_connect_timeout(connection)) {
    settings.set("connect_timeout", std::to_string(*timeout));
  }
  settings.set("application_name", "karvo");
  settings.set("client_encoding", "UTF8");
  auto tls = set_tls(settings, connection);
  if (!tls) return tls;
  Conn conn = settings.connect();
  // libpq returns an object even when connecting failed, so the status must be tested too; that
  // object also holds the error text used below.
  if (!conn || PQstatus(conn.get()) != CONNECTION_OK) {
    const std::string address =
        fmt::format("{}:{}/{}", host, port_text(connection), database.value_or(""));
    return karvo::fail(
        fmt::format("can't connect to Postgres at {}: {}", address, describe(conn.get(), nullptr)));
  }
  // Server notices would otherwise land on standard error, in the host's log.
  PQsetNoticeProcessor(
      conn.get(), [](void*, const char*) {}, nullptr);
  auto set_up = set_up_session(conn.get(), connection, read_only);
  if (!set_up) return set_up;
  session_ = std::move(conn);
  return {};
}

// Lends the pointer while `session_` keeps ownership: callers must not finish it, nor use it after
// another successful `open`.
karvo::Result<PGconn*> Postgres::client() {
  if (!session_) return karvo::fail("no open session");
  return session_.get();
}

std::vector<karvo_protocol::msg::ConnectionField> Postgres::connection_fields() const {
  using karvo_protocol::msg::ConnectionField;
  auto field = [](const char* name, const char* description) {
    return ConnectionField::make(name, description);
  };
  std::vector<ConnectionField> fields;
  fields.push_back(field("host", "server host name"));
  // `fields.back()` is the field pushed just before, so these lines must move together with their
  // `push_back`.
  fields.back().default_value = Json(kLocalHost);
  fields.push_back(field("port", "server port"));
  fields.back().default_value = Json(kDefaultPort);
  fields.push_back(field("user", "user name"));
  fields.back().required = true;
  fields.push_back(field("password", "password"));
  fields.back().secret = true;
  fields.push_back(field("database", "database name"));
  fields.back().required = true;
  fields.push_back(field("sslmode", "disable, prefer, require, verify-ca or verify-full"));
  fields.back().default_value = Json("prefer");
  fields.push_back(field("schema", "schema to put first on the search path"));
  return fields;
}

}  // namespace karvo_postgres
