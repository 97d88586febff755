// Random bytes from OpenSSL's generator, seeded by the operating system; fit
// for keys, nonces and boundaries. Fails only when the generator can't be
// seeded, with OpenSSL's reason.
#pragma once

#include <cstddef>
#include <string>

#include "karvo-base/result.h"

namespace karvo_crypto {

karvo::Result<std::string, std::string> random_bytes(std::size_t count);

}  // namespace karvo_crypto
