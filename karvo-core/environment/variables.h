// The process's environment variables as the entry point read them, once, at
// start-up. Everything below the entry point reads variables through a copy of
// this value (or a reader made from it), never from the process, so tests set
// variables here instead of in the process. Copies share one immutable store.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "karvo-protocol/host/child_process.h"

namespace karvo_core::environment {

/// Reads one variable; none when it isn't set.
using Reader = std::function<std::optional<std::string>(const std::string& name)>;

class Variables {
 public:
  /// No variable set.
  Variables();
  /// From "NAME=value" entries in the process's order; an entry without `=`
  /// is kept among the entries but names no variable, and of a name given
  /// twice the first counts, as the C library's lookup has it.
  static Variables from_entries(std::vector<std::string> entries);
  /// Name and value pairs, for tests.
  Variables(std::initializer_list<std::pair<std::string, std::string>> pairs);

  std::optional<std::string> get(std::string_view name) const;
  /// get(), with an empty value read as unset.
  std::optional<std::string> non_empty(std::string_view name) const;
  /// Every entry as given, "NAME=value", in the process's order.
  const std::vector<std::string>& entries() const;
  /// A reader that keeps this value's store alive.
  Reader reader() const;

 private:
  struct Store;
  explicit Variables(std::vector<std::string> entries);

  std::shared_ptr<const Store> store_;
};

/// A reader for which no variable is set.
Reader no_variables();

/// How plugin programs start, from KARVO_PLUGIN_HANDSHAKE_TIMEOUT_MS,
/// KARVO_INTERACTIVE and whether the host's standard streams are terminals.
karvo_protocol::host::LaunchSettings launch_settings(const Variables& variables, bool stdin_is_terminal,
                                                     bool stderr_is_terminal);

}  // namespace karvo_core::environment
