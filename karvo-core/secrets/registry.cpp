// Implementation details: the process-wide switch and list. Each call only
// copies the list's pointer under the lock and searches outside it.

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>

#include "karvo-core/secrets/secrets.h"

namespace karvo_core::secrets {
namespace {

struct Registry {
  std::atomic<bool> enabled{true};
  std::mutex mutex;
  // Shared because ScopedSecrets may swap the list while a masking call on
  // another thread still reads the old one.
  std::shared_ptr<const SecretList> secrets;
};

constinit Registry registry;

// The list to mask with, or null when masking is off or nothing is installed.
std::shared_ptr<const SecretList> active_secrets() {
  if (!registry.enabled.load(std::memory_order_acquire)) return nullptr;
  std::lock_guard lock(registry.mutex);
  return registry.secrets;
}

}  // namespace

void install(std::span<const std::string> environment) {
  const std::vector<std::string_view> entries(environment.begin(), environment.end());
  auto secrets = std::make_shared<const SecretList>(collect(entries));
  std::lock_guard lock(registry.mutex);
  registry.secrets = std::move(secrets);
}

void set_enabled(bool enabled) { registry.enabled.store(enabled, std::memory_order_release); }

bool is_enabled() { return registry.enabled.load(std::memory_order_acquire); }

Masked mask(std::string_view text) {
  const std::shared_ptr<const SecretList> secrets = active_secrets();
  if (!secrets) return Masked::unchanged(text);
  return mask_with(text, *secrets);
}

nlohmann::ordered_json mask_json(nlohmann::ordered_json document) {
  const std::shared_ptr<const SecretList> secrets = active_secrets();
  if (!secrets) return document;
  return mask_json_with(std::move(document), *secrets);
}

ScopedSecrets::ScopedSecrets(std::span<const std::string_view> environment)
    : saved_enabled_(registry.enabled.exchange(true)) {
  auto secrets = std::make_shared<const SecretList>(collect(environment));
  std::lock_guard lock(registry.mutex);
  saved_secrets_ = std::exchange(registry.secrets, std::move(secrets));
}

ScopedSecrets::~ScopedSecrets() {
  std::lock_guard lock(registry.mutex);
  registry.secrets = std::move(saved_secrets_);
  registry.enabled.store(saved_enabled_);
}

}  // namespace karvo_core::secrets
