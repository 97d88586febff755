// Percent-encoding of URL parts (bucket names, object keys, path segments),
// byte by byte over the UTF-8 text. It encodes; it never decodes, and it knows
// nothing of query strings: everything but A-Z a-z 0-9 - . _ ~ (and "/" when
// asked to keep it) becomes %XX with upper-case hex digits.
#pragma once

#include <string>
#include <string_view>

namespace karvo_protocol::util {

std::string percent_encode(std::string_view text, bool keep_slash);

}  // namespace karvo_protocol::util
