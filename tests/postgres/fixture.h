// Shared pieces of the PostgreSQL server tests: the connection values of the
// loopback server, a sink that keeps what a statement produced, and a plain
// libpq connection for setting up tables beside the plugin's session.
#pragma once

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "karvo-arrow/record_batch.h"
#include "karvo-protocol/plugin/streaming.h"
#include "plugins/postgres/postgres.h"
#include "tests/support/services.h"

namespace karvo_postgres::test {

inline karvo_protocol::msg::Json server_connection() {
  using karvo::test::service_var;
  return {{"host", service_var("PGHOST")},         {"port", service_var("PGPORT")},
          {"user", service_var("PGUSER")},         {"password", service_var("PGPASSWORD")},
          {"database", service_var("PGDATABASE")}, {"sslmode", "disable"}};
}

class KeepingSink final : public karvo_protocol::plugin::ResultSink {
 public:
  karvo::Result<void> no_result(std::optional<std::uint64_t> rows_affected) override {
    affected = rows_affected;
    return {};
  }
  karvo::Result<void> begin(const karvo_arrow::Schema& begun) override {
    schema = begun;
    return {};
  }
  karvo::Result<bool> batch(karvo_arrow::RecordBatch batch) override {
    batches.push_back(std::move(batch));
    return true;
  }
  std::vector<int64_t> batch_rows() const {
    std::vector<int64_t> rows;
    for (const auto& batch : batches) rows.push_back(batch.num_rows);
    return rows;
  }

  std::optional<std::uint64_t> affected;
  std::optional<karvo_arrow::Schema> schema;
  std::vector<karvo_arrow::RecordBatch> batches;
};

/// A Postgres with an open session on the loopback server.
inline Postgres open_source(bool read_only = false) {
  Postgres source;
  auto opened = source.open(server_connection(), read_only);
  EXPECT_TRUE(opened) << opened.error();
  return source;
}

/// Runs one statement and expects it to succeed.
inline KeepingSink run(Postgres& source, const std::string& sql,
                       std::optional<std::uint64_t> row_limit = std::nullopt) {
  KeepingSink sink;
  auto done = source.execute(sql, row_limit, sink);
  EXPECT_TRUE(done) << sql << ": " << done.error();
  return sink;
}

}  // namespace karvo_postgres::test
