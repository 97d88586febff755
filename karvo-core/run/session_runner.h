// SessionRunner: the template environment's way into the Binding's source
// session (`run_query()`, `columns()` and lookup loads). Every operation
// holds the session's mutex for its whole duration, so a template query never
// interleaves with a statement. Failures are texts that templates show.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "karvo-core/render/query_runner.h"
#include "karvo-core/run/run.h"
#include "karvo-core/run/session.h"

namespace karvo_core::run {

class SessionRunner final : public render::QueryRunner {
 public:
  /// `unmanaged`: only reading statements may run through run_query().
  SessionRunner(std::shared_ptr<SharedSession> session, SqlLog sql_log, bool unmanaged)
      : session_(std::move(session)), sql_log_(std::move(sql_log)), unmanaged_(unmanaged) {}

  /// Fails rather than cut rows: more than `max_rows` rows is an error.
  karvo::Result<render::QueryRows> run_query(const std::string& sql, std::uint64_t max_rows) override;
  karvo::Result<std::vector<render::Column>> columns(const std::string& sql) override;
  karvo::Result<std::optional<render::LoadedRelation>> load(const std::string& name,
                                                            const lookups::Table& table) override;

 private:
  std::shared_ptr<SharedSession> session_;
  SqlLog sql_log_;
  bool unmanaged_ = false;
};

}  // namespace karvo_core::run
