// The output formats the host knows by name, in one table: the extension an
// output file takes when the output sets none, whether a file holds one
// result set or all of them, and what else the format accepts. A format name
// not in the table is a plugin the host knows nothing of: one file for all
// result sets, named after the format, and nothing else accepted.
#pragma once

#include <optional>
#include <string_view>

namespace karvo_core::formats {

/// How a format spreads several result sets over files.
enum class Files { OnePerResultSet, AllInOne };

struct Format {
  std::string_view name;
  /// Without the dot.
  std::string_view extension;
  Files files = Files::AllInOne;
  /// Accepts a template workbook (`output.template`).
  bool takes_template = false;
  /// Accepts per-column options (`columns` on a query).
  bool takes_column_options = false;
  /// Writes an Excel workbook: result-set names become sheet names under
  /// Excel's rules, and the file keeps the format's own extension.
  bool excel_workbook = false;
};

/// The format an output without `format:` is written in.
inline constexpr std::string_view kDefaultFormat = "csv";

/// The known format named exactly `name` (names are case-sensitive); none for
/// any other name.
std::optional<Format> find(std::string_view name);

/// The known format of that name, else what the host assumes of an unknown
/// one (its name as the extension, all result sets in one file). The name in
/// the answer points into `name` for an unknown format.
Format describe(std::string_view name);

}  // namespace karvo_core::formats
