// `karvo ls`: the reports and Bindings a selector, a Set or a schedule covers,
// as a text table or a manifest-shaped JSON document. It loads the project and
// nothing else: no plugin, no rendering, nothing written under the target
// folder. It never uses the Printer; list() returns what to print and where.
#pragma once

#include <string>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-cli/cli/cli.h"
#include "karvo-core/manifest/manifest.h"
#include "karvo-core/project/load.h"

namespace karvo::ls {

struct Selection {
  /// Report by report in selection order, each with its chosen Bindings.
  std::vector<karvo_core::manifest::ReportSelection> reports;
  /// The schedule named by `--schedule`, else empty.
  std::vector<std::string> schedules;
};

/// The reports and Bindings the options pick, or the error text to show.
karvo::Result<Selection> select(const karvo_core::project::Project& project, const cli::LsArgs& args);

/// REPORT, SET, FORMAT and DESTINATIONS columns, as wide as their longest
/// cell in characters, each line ending in a line feed; not masked.
std::string table(const Selection& selection);

/// What `ls` prints: the text for standard output, the text for standard
/// error (never both) and the exit status.
struct Listing {
  int status = 0;
  std::string out;
  std::string err;
};

Listing list(const cli::LsArgs& args, const karvo_core::project::Environment& environment);

/// Prints the listing and returns its status.
int ls(const cli::LsArgs& args, const karvo_core::project::Environment& environment);

}  // namespace karvo::ls
