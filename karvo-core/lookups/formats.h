// The format readers behind `read`: each turns one file into RawRows or the
// error text the user sees. Text readers take the file's UTF-8 text, already
// checked; the workbook reader opens its file itself.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "karvo-base/result.h"
#include "karvo-core/lookups/lookups.h"

namespace karvo_core::lookups {

/// Comma-separated, RFC 4180 quoting, header first, blank lines skipped, BOM dropped.
karvo::Result<RawRows> read_csv(std::string_view text);
/// One JSON document holding a list of objects.
karvo::Result<RawRows> read_json(std::string_view text);
/// One JSON object per non-blank line.
karvo::Result<RawRows> read_jsonl(std::string_view text);
/// The named sheet, or the first, of an XLSX or XLS workbook.
karvo::Result<RawRows> read_workbook(const std::filesystem::path& file,
                                     const std::optional<std::string>& sheet);

}  // namespace karvo_core::lookups
