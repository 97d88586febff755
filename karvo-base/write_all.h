// write_all: every byte of a list of pieces to a file descriptor, in order,
// with vectored writes (no copy into one buffer first), picking up after
// short writes and interruptions. The error is the system's reason.
#pragma once

#include <span>
#include <string_view>

#include "karvo-base/result.h"

namespace karvo {

Result<void> write_all(int fd, std::span<const std::string_view> pieces);

}  // namespace karvo
