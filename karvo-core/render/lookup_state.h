// The lookup state one template environment shares between `lookup()` and
// `ref()`: lookup definitions, tables read once and kept, `ref()` texts of
// lookups, and the environment's warnings list. Locks are held only to read
// and store, never while a file is read or the source works.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "karvo-core/lookups/lookups.h"
#include "karvo-core/render/query_runner.h"
#include "karvo-jinja/error.h"

namespace karvo_core::render {

/// Warnings raised while rendering, shared by everything that adds one.
class Warnings {
 public:
  void add(std::string message);
  std::vector<std::string> take();

 private:
  std::mutex mutex_;
  std::vector<std::string> list_;
};

class Lookups {
 public:
  Lookups(std::filesystem::path root, std::map<std::string, lookups::Lookup> definitions,
          std::uint64_t inline_max_rows, std::shared_ptr<QueryRunner> runner,
          std::shared_ptr<Warnings> warnings);

  bool has(const std::string& name) const { return definitions_.count(name) != 0; }
  /// The table, read on first use and kept; a failed read is tried again next time.
  karvo_jinja::Result<std::shared_ptr<const lookups::Table>> table(const std::string& name);
  void warn(std::string message);

  const lookups::Lookup* definition(const std::string& name) const;
  std::uint64_t inline_max_rows() const { return inline_max_rows_; }
  /// Null when there is no source to load into.
  QueryRunner* runner() const { return runner_.get(); }

  std::optional<std::string> cached_ref(const std::string& name);
  void store_ref(const std::string& name, std::string text);

 private:
  std::filesystem::path root_;
  std::map<std::string, lookups::Lookup> definitions_;
  std::uint64_t inline_max_rows_;
  std::shared_ptr<QueryRunner> runner_;
  std::shared_ptr<Warnings> warnings_;
  std::mutex tables_mutex_;
  std::map<std::string, std::shared_ptr<const lookups::Table>> tables_;
  std::mutex refs_mutex_;
  std::map<std::string, std::string> refs_;
};

}  // namespace karvo_core::render
