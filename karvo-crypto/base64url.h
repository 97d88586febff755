// Base64 with the URL- and file-name-safe alphabet and no padding (RFC 4648,
// section 5), the form JSON Web Tokens are written in.
#pragma once

#include <string>
#include <string_view>

namespace karvo_crypto {

std::string base64url_encode(std::string_view bytes);

}  // namespace karvo_crypto
