// The `port` connection value of the file-transfer destinations: one reader,
// so that SFTP and FTP take the same numbers and texts and refuse the same
// ones with the same message; only the default differs.
#pragma once

#include <cstdint>
#include <string_view>

#include "karvo-base/result.h"
#include "karvo-protocol/msg/json_read.h"

namespace karvo_protocol::plugin {

/// Absent, null, a flag, a list, a map, a negative or fractional number: the
/// default. A whole number up to 65535, or a text of decimal digits (an
/// optional leading "+") up to 65535: that port. A larger number or any other
/// text fails with "invalid `port` `{}`" showing the value as written.
karvo::Result<std::uint16_t> conn_port(const msg::Json& connection, std::string_view key,
                                       std::uint16_t default_port);

}  // namespace karvo_protocol::plugin
