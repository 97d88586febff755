// RS256 signatures (RSASSA-PKCS1-v1_5 over SHA-256) with an RSA private key
// in PEM form, PKCS#8 or PKCS#1, as JSON Web Tokens carry them. The key is
// parsed anew on every call and never kept; an encrypted key is refused.
#pragma once

#include <string>
#include <string_view>

#include "karvo-base/result.h"

namespace karvo_crypto {

/// The raw signature bytes of `data`; fails when `pem_key` holds no RSA
/// private key, with a reason that never quotes the key.
karvo::Result<std::string, std::string> rs256_sign(std::string_view pem_key, std::string_view data);

}  // namespace karvo_crypto
