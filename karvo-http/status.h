// What a reply's status and headers say: the standard reason phrase of a
// status code and a header looked up by name without regard to case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "karvo-http/client.h"

namespace karvo_http {

/// "Forbidden" for 403; empty for a code without a registered phrase.
std::string_view reason_phrase(long status);

/// The first header of that name, compared without ASCII case.
std::optional<std::string> header_value(const Reply& reply, std::string_view name);

}  // namespace karvo_http
