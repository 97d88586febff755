// Checks and classifies spreadsheet number formats ("#,##0.00", "yyyy-mm-dd",
// "[h]:mm", "@") as users give them for a column. It validates the syntax and
// tells numbers from dates and text; it renders nothing. Errors are fragments
// without a subject ("is empty"): the caller names the column and the format.
#pragma once

#include <string_view>

#include "karvo-base/result.h"

namespace karvo_protocol::options {

/// What a number format displays; the first section that shows either decides.
enum class NumFormatKind { Number, DateTime, Text };

karvo::Result<NumFormatKind> check_num_format(std::string_view text);

}  // namespace karvo_protocol::options
