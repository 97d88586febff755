/*
 * Checks how each `sslmode` treats the server's certificate, against a TLS server started for the
 * test. `TlsServer` runs a script that starts and stops the server in a temporary folder, and
 * hands out connections to it. The good cases open a session and ask the server whether it is
 * encrypted; the bad ones must fail while connecting. The server has to outlive the sessions
 * opened on it.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "karvo-arrow/display/value_text.h"
#include "karvo-base/temp_dir.h"
#include "tests/postgres/fixture.h"
#include "tests/support/paths.h"

namespace karvo_postgres::test {
namespace {

using karvo_protocol::msg::Json;

// A private TLS server (tests/postgres/tls_server.sh), stopped on destruction.
class TlsServer {
 public:
  TlsServer() : folder_(*karvo::TempDir::create("karvo-tls-")) {
    auto started =
        karvo::test::run_command(fmt::format("'{}' start '{}'", script(), folder_.path().string()));
    // The port is the first line of the script's output. If the start fails, `port_` stays empty,
    // and that is what `started` looks at.
    if (started.status == 0) port_ = started.out.substr(0, started.out.find('\n'));
  }
  // The stop runs even after a failed start. It comes before the members are destroyed, so the
  // folder still exists while the script uses it.
  ~TlsServer() {
    [[maybe_unused]] auto stopped =
        karvo::test::run_command(fmt::format("'{}' stop '{}'", script(), folder_.path().string()));
  }
  bool started() const { return !port_.empty(); }
  std::string file(const char* name) const { return (folder_.path() / name).string(); }
  // No root certificate is set here; each test adds the one its case needs.
  Json connection(const char* host, const char* mode) const {
    return {{"host", host},
            {"port", port_},
            {"user", "karvo"},
            {"database", "postgres"},
            {"sslmode", mode}};
  }
  const std::string& port() const { return port_; }

 private:
  static std::string script() {
    return (karvo::test::source_dir() / "tests/postgres/tls_server.sh").string();
  }
  karvo::TempDir folder_;
  std::string port_;
};

// The server is asked about the very backend that serves this session, so the answer is its own
// view of the connection, `true` or `false`.
std::string uses_tls(Postgres& source) {
  auto sink = run(source, "select ssl::text from pg_stat_ssl where pid = pg_backend_pid()");
  return *karvo_arrow::display::value_text(sink.batches.at(0).columns[0], 0);
}

TEST(PostgresTls, ChecksCertificatesOnlyWhereTheModeSays) {
  KARVO_REQUIRE_SERVICES();  // needs PostgreSQL 15's programs, as the shared server does
  TlsServer server;
  ASSERT_TRUE(server.started());
  const std::string ca = server.file("ca.pem");
  const std::string other_ca = server.file("other-ca.pem");
  const struct {
    const char* name;
    Json connection;
    const char* tls;
  } good[] = {
      {"disable", server.connection("127.0.0.1", "disable"), "false"},
      {"prefer", server.connection("127.0.0.1", "prefer"), "true"},
      {"require ignores a wrong root", server.connection("127.0.0.1", "require"), "true"},
      {"verify-ca ignores the host", server.connection("127.0.0.1", "verify-ca"), "true"},
      {"verify-full", server.connection("localhost", "verify-full"), "true"},
  };
  // The case is copied because the array is const and the root certificate still has to be added.
  for (auto c : good) {
    SCOPED_TRACE(c.name);
    const bool verifies = std::string(c.name).starts_with("verify");
    // The verifying modes get the right root. The others get a wrong one, so their success shows
    // that it isn't checked.
    c.connection["sslrootcert"] = verifies ? ca : other_ca;
    Postgres source;
    auto opened = source.open(c.connection, false);
    ASSERT_TRUE(opened) << opened.error();
    EXPECT_EQ(uses_tls(source), c.tls);
  }
  const struct {
    const char* name;
    Json connection;
    std::string root;
    const char* fragment;
  } bad[] = {
      {"verify-ca with another root", server.connection("127.0.0.1", "verify-ca"), other_ca,
       "certificate verify failed"},
      {"verify-full with another host", server.connection("127.0.0.1", "verify-full"), ca,
       "127.0.0.1"},
  };
  for (auto c : bad) {
    SCOPED_TRACE(c.name);
    c.connection["sslrootcert"] = c.root;
    Postgres source;
    auto opened = source.open(c.connection, false);
    ASSERT_FALSE(opened);
    const std::string prefix = fmt::format("can't connect to Postgres at {}:{}/postgres: ",
                                           c.connection["host"].get<std::string>(), server.port());
    EXPECT_EQ(opened.error().substr(0, prefix.size()), prefix);
    EXPECT_NE(opened.error().find(c.fragment), std::string::npos) << opened.error();
  }
}

}  // namespace
}  // namespace karvo_postgres::test
