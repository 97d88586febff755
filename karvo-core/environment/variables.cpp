/*
 * Splits "NAME=value" entries into a lookup map and keeps the raw list beside it, both in one
 * store that isn't changed once the constructor has finished. Copies and readers hold a shared
 * pointer to that store. launch_settings() looks up two variables and leaves their interpretation
 * to the plugin host's helpers.
 */
#include "karvo-core/environment/variables.h"

#include <map>

namespace karvo_core::environment {

struct Variables::Store {
  std::vector<std::string> entries;
  // The transparent comparator lets get() search with a string_view without building a string.
  std::map<std::string, std::string, std::less<>> values;
};

Variables::Variables() : Variables(std::vector<std::string>{}) {}

Variables::Variables(std::vector<std::string> entries) {
  auto store = std::make_shared<Store>();
  for (const std::string& entry : entries) {
    // Only the first `=` separates: "EQ=a=b" gives the name EQ and the value "a=b".
    const auto equals = entry.find('=');
    if (equals == std::string::npos) continue;
    // emplace leaves an existing key alone, which is what makes the first of two equal names
    // count.
    store->values.emplace(entry.substr(0, equals), entry.substr(equals + 1));
  }
  // Moved only now, because the loop above still reads the entries.
  store->entries = std::move(entries);
  store_ = std::move(store);
}

Variables::Variables(std::initializer_list<std::pair<std::string, std::string>> pairs)
    : Variables([&] {
        std::vector<std::string> entries;
        // Joined so that pairs pass through the same parser as real entries; a name holding `=`
        // would therefore be split there.
        for (const auto& [name, value] : pairs) entries.push_back(name + "=" + value);
        return entries;
      }()) {}

Variables Variables::from_entries(std::vector<std::string> entries) { return Variables(std::move(entries)); }

std::optional<std::string> Variables::get(std::string_view name) const {
  const auto found = store_->values.find(name);
  if (found == store_->values.end()) return std::nullopt;
  return found->second;
}

std::optional<std::string> Variables::non_empty(std::string_view name) const {
  auto value = get(name);
  if (value && value->empty()) return std::nullopt;
  return value;
}

const std::vector<std::string>& Variables::entries() const { return store_->entries; }

Reader Variables::reader() const {
  // The copy captured by value shares the store and keeps it alive for as long as the reader
  // exists.
  return [variables = *this](const std::string& name) { return variables.get(name); };
}

Reader no_variables() {
  return [](const std::string&) -> std::optional<std::string> { return std::nullopt; };
}

karvo_protocol::host::LaunchSettings launch_settings(const Variables& variables, bool stdin_is_terminal,
                                                     bool stderr_is_terminal) {
  namespace host = karvo_protocol::host;
  // get() rather than non_empty(): a variable set to nothing must reach the helper as "", distinct
  // from the null that means unset.
  const auto interactive = variables.get("KARVO_INTERACTIVE");
  const auto timeout = variables.get("KARVO_PLUGIN_HANDSHAKE_TIMEOUT_MS");
  host::LaunchSettings launch;
  launch.handshake_timeout = host::handshake_timeout(timeout ? timeout->c_str() : nullptr);
  // The helper takes stderr before stdin, the reverse of this function's parameters; both are
  // bool, so a swap would still compile.
  launch.interactive =
      host::interactive_value(interactive ? interactive->c_str() : nullptr, stderr_is_terminal, stdin_is_terminal);
  return launch;
}

}  // namespace karvo_core::environment
