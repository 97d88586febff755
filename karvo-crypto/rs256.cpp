// Implementation details: OpenSSL's error queue is read for the reason and
// then cleared, so a failure here leaves nothing behind for a later call.
#include "karvo-crypto/rs256.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <array>
#include <climits>
#include <memory>

#include <fmt/format.h>

namespace karvo_crypto {
namespace {

struct BioFree {
  void operator()(BIO* bio) const { BIO_free(bio); }
};
struct KeyFree {
  void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

std::string openssl_reason() {
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (code == 0) return "unknown reason";
  constexpr std::size_t kReasonBytes = 256;
  std::array<char, kReasonBytes> reason{};
  ERR_error_string_n(code, reason.data(), reason.size());
  return reason.data();
}

// A passphrase callback that offers none: OpenSSL would otherwise prompt on the terminal.
int no_passphrase(char*, int, int, void*) { return -1; }

}  // namespace

karvo::Result<std::string, std::string> rs256_sign(std::string_view pem_key, std::string_view data) {
  if (pem_key.size() > static_cast<std::size_t>(INT_MAX)) {
    return karvo::unexpected(std::string("the private key is too large"));
  }
  std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem_key.data(), static_cast<int>(pem_key.size())));
  if (!bio) return karvo::unexpected(fmt::format("can't read the private key: {}", openssl_reason()));
  std::unique_ptr<EVP_PKEY, KeyFree> key(PEM_read_bio_PrivateKey(bio.get(), nullptr, no_passphrase, nullptr));
  if (!key) {
    ERR_clear_error();
    return karvo::unexpected(std::string("the private key isn't an unencrypted PEM private key"));
  }
  if (EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
    return karvo::unexpected(std::string("the private key isn't an RSA key"));
  }
  std::unique_ptr<EVP_MD_CTX, ContextFree> context(EVP_MD_CTX_new());
  std::size_t size = 0;
  if (!context || EVP_DigestSignInit(context.get(), nullptr, EVP_sha256(), nullptr, key.get()) != 1 ||
      EVP_DigestSign(context.get(), nullptr, &size, reinterpret_cast<const unsigned char*>(data.data()),
                     data.size()) != 1) {
    return karvo::unexpected(fmt::format("can't sign with the private key: {}", openssl_reason()));
  }
  std::string signature(size, '\0');
  if (EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1) {
    return karvo::unexpected(fmt::format("can't sign with the private key: {}", openssl_reason()));
  }
  signature.resize(size);
  return signature;
}

}  // namespace karvo_crypto
