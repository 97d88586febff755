// Lookup tables and warnings shared by one template environment.
#include "karvo-core/render/lookup_state.h"

#include <fmt/format.h>

#include <utility>

namespace karvo_core::render {

void Warnings::add(std::string message) {
  std::lock_guard lock(mutex_);
  list_.push_back(std::move(message));
}

// Reads and empties the list under one lock, so a message added meanwhile is neither lost nor
// returned twice.
std::vector<std::string> Warnings::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(list_, {});
}

Lookups::Lookups(std::filesystem::path root, std::map<std::string, lookups::Lookup> definitions,
                 std::uint64_t inline_max_rows, std::shared_ptr<QueryRunner> runner,
                 std::shared_ptr<Warnings> warnings)
    : root_(std::move(root)),
      definitions_(std::move(definitions)),
      inline_max_rows_(inline_max_rows),
      runner_(std::move(runner)),
      warnings_(std::move(warnings)) {}

// The pointer leads into the map, which isn't changed after construction; it therefore needs no
// lock and stays valid as long as this object lives.
const lookups::Lookup* Lookups::definition(const std::string& name) const {
  auto it = definitions_.find(name);
  return it == definitions_.end() ? nullptr : &it->second;
}

karvo_jinja::Result<std::shared_ptr<const lookups::Table>> Lookups::table(const std::string& name) {
  const lookups::Lookup* lookup = definition(name);
  if (lookup == nullptr) {
    return karvo_jinja::fail(karvo_jinja::ErrorKind::InvalidOperation,
                             fmt::format("no lookup `{}` under lookups/", name));
  }
  {
    // The inner block releases the lock before the file is read, so a slow read doesn't hold up
    // other tables.
    std::lock_guard lock(tables_mutex_);
    auto it = tables_.find(name);
    if (it != tables_.end()) return it->second;
  }
  // Two threads that both miss the cache may both read the file. The later store replaces the
  // earlier one, and each caller's shared pointer keeps its own table alive.
  auto read = lookups::read(root_, *lookup);
  if (!read) {
    return karvo_jinja::fail(karvo_jinja::ErrorKind::InvalidOperation,
                             fmt::format("{}: {}", lookup->path.string(), read.error()));
  }
  auto table = std::make_shared<const lookups::Table>(std::move(*read));
  std::lock_guard lock(tables_mutex_);
  tables_[name] = table;
  return table;
}

void Lookups::warn(std::string message) { warnings_->add(std::move(message)); }

// Returns a copy, so the caller holds nothing that a later `store_ref` could change.
std::optional<std::string> Lookups::cached_ref(const std::string& name) {
  std::lock_guard lock(refs_mutex_);
  auto it = refs_.find(name);
  if (it == refs_.end()) return std::nullopt;
  return it->second;
}

// Overwrites a text already stored under the name, so the last store wins.
void Lookups::store_ref(const std::string& name, std::string text) {
  std::lock_guard lock(refs_mutex_);
  refs_[name] = std::move(text);
}

}  // namespace karvo_core::render
