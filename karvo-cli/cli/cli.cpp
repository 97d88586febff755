// Implementation details: names are trimmed by the Unicode White_Space
// property, the same trimming the engine applies to user-written names.

#include "karvo-cli/cli/cli.h"

#include <fmt/format.h>

#include "karvo-text/unicode.h"

namespace karvo::cli {

// Settles the raw command line into single answers: one log level from three options, a checked
// variable pair, one selector string; the functions share no state.
Verbosity Cli::effective_level() const {
  if (log_level) return *log_level;
  if (verbose) return Verbosity::Debug;
  if (quiet) return Verbosity::Quiet;
  return Verbosity::Info;
}

karvo::Result<VarPair> parse_var(std::string_view text) {
  const std::size_t equals = text.find('=');
  const std::string_view name =
      equals == std::string_view::npos ? std::string_view() : karvo_text::unicode::trim(text.substr(0, equals));
  // Without an equals sign the name is left empty, so that case fails here too and the substr
  // below always has a real position.
  if (name.empty()) return karvo::fail(fmt::format("expected NAME=VALUE, got `{}`", text));
  return VarPair{std::string(name), std::string(text.substr(equals + 1))};
}

std::optional<std::string> joined_selector(const std::vector<std::string>& selector,
                                           const std::vector<std::string>& select) {
  // The two lists are never merged: one word in `select` drops `selector` whole.
  const std::vector<std::string>& words = select.empty() ? selector : select;
  if (words.empty()) return std::nullopt;
  return fmt::format("{}", fmt::join(words, " "));
}

}  // namespace karvo::cli
