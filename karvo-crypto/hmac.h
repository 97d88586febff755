// Keyed digests (HMAC, RFC 2104) on OpenSSL, for request signing. The key may
// be any length, empty included; results are raw bytes (hex() shows them).
#pragma once

#include <string_view>

#include "karvo-crypto/digest.h"

namespace karvo_crypto {

Sha256Digest hmac_sha256(std::string_view key, std::string_view data);
Sha1Digest hmac_sha1(std::string_view key, std::string_view data);

}  // namespace karvo_crypto
