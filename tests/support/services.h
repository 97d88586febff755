// What scripts/services started for this test run: each line of
// services.env is KEY=VALUE (PGHOST, PGPORT, PGUSER, PGPASSWORD, PGDATABASE,
// and more as servers are added). Tests that need a server skip, loudly, when
// the file is missing so a plain unit-test run still works.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace karvo::test {

/// All variables of services.env, or nothing when no services were started.
std::optional<std::map<std::string, std::string>> services();

/// One variable of services.env; empty when missing.
std::string service_var(const std::string& key);

/// A libpq connection string for the test PostgreSQL server.
std::string postgres_conninfo();

}  // namespace karvo::test

#define KARVO_REQUIRE_SERVICES()                                                  \
  do {                                                                            \
    if (!::karvo::test::services()) GTEST_SKIP() << "loopback services not running"; \
  } while (0)
