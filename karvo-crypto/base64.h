// Base64 with the standard alphabet and padding (RFC 4648, section 4).
// Decoding is strict: no white space, no missing or misplaced padding, no
// characters outside the alphabet and no stray bits in the last character.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace karvo_crypto {

std::string base64_encode(std::string_view bytes);
/// None when `text` isn't base64 as written by base64_encode.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace karvo_crypto
