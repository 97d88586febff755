#include "karvo-crypto/hmac.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cassert>

namespace karvo_crypto {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> keyed(const EVP_MD* kind, std::string_view key, std::string_view data) {
  std::array<std::uint8_t, N> digest{};
  unsigned int length = 0;
  // A null key pointer makes OpenSSL reuse a previous key; an empty key needs a real pointer.
  static constexpr unsigned char kNoKey = 0;
  const void* key_bytes = key.empty() ? &kNoKey : static_cast<const void*>(key.data());
  const unsigned char* made = HMAC(kind, key_bytes, static_cast<int>(key.size()),
                                   reinterpret_cast<const unsigned char*>(data.data()), data.size(), digest.data(),
                                   &length);
  assert(made != nullptr && length == N && "a built-in HMAC failed");
  (void)made;
  return digest;
}

}  // namespace

Sha256Digest hmac_sha256(std::string_view key, std::string_view data) {
  return keyed<32>(EVP_sha256(), key, data);
}

Sha1Digest hmac_sha1(std::string_view key, std::string_view data) { return keyed<20>(EVP_sha1(), key, data); }

}  // namespace karvo_crypto
