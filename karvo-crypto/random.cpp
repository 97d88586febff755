#include "karvo-crypto/random.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <array>
#include <climits>

#include <fmt/format.h>

namespace karvo_crypto {

karvo::Result<std::string, std::string> random_bytes(std::size_t count) {
  if (count > static_cast<std::size_t>(INT_MAX)) {
    return karvo::unexpected(fmt::format("can't make {} random bytes at once", count));
  }
  std::string bytes(count, '\0');
  if (count == 0) return bytes;
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1) {
    constexpr std::size_t kReasonBytes = 256;
    std::array<char, kReasonBytes> reason{};
    ERR_error_string_n(ERR_get_error(), reason.data(), reason.size());
    return karvo::unexpected(fmt::format("can't make random bytes: {}", reason.data()));
  }
  return bytes;
}

}  // namespace karvo_crypto
