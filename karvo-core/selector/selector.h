// Selectors: the short texts that name a group of reports by name, tag or
// folder below reports/ ("sales.monthly", "tag:nightly", "a, b"). resolve only
// reads the Project; the reports it returns point into it and live as long as
// it does. A term that matches nothing at all, or several folders, fails the
// whole call; an empty result is not an error here, callers decide about it.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-core/project/records/project.h"

namespace karvo_core::selector {

struct NoMatch {
  std::string term;
};

struct Ambiguous {
  std::string term;
  /// Every folder whose last segment is the term, in the project's walk order.
  std::vector<std::vector<std::string>> candidates;
};

using SelectorError = std::variant<NoMatch, Ambiguous>;

/// The message users see, unchanged by callers.
std::string text(const SelectorError& error);

/// The reports the selector names, each once, in the project's report order.
karvo::Result<std::vector<const project::Report*>, SelectorError> resolve(const project::Project& project,
                                                                         std::string_view text);

}  // namespace karvo_core::selector
