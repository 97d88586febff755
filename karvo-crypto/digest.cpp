#include "karvo-crypto/digest.h"

#include <openssl/evp.h>

#include <cassert>

namespace karvo_crypto {
namespace {

template <std::size_t N>
std::array<std::uint8_t, N> one_shot(const EVP_MD* kind, std::string_view bytes) {
  std::array<std::uint8_t, N> digest{};
  unsigned int length = 0;
  const int ok = EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, kind, nullptr);
  assert(ok == 1 && length == N && "a built-in digest failed");
  (void)ok;
  return digest;
}

}  // namespace

Sha256Digest sha256(std::string_view bytes) { return one_shot<32>(EVP_sha256(), bytes); }

Sha1Digest sha1(std::string_view bytes) { return one_shot<20>(EVP_sha1(), bytes); }

void Sha256::ContextDeleter::operator()(evp_md_ctx_st* context) const { EVP_MD_CTX_free(context); }

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
  assert(context_ && "out of memory for a digest context");
  EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr);
}

void Sha256::update(std::string_view bytes) { EVP_DigestUpdate(context_.get(), bytes.data(), bytes.size()); }

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(context_.get(), digest.data(), &length);
  assert(length == digest.size() && "SHA-256 gave a digest of another size");
  return digest;
}

std::string hex(std::string_view bytes) {
  return hex(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

std::string hex(std::span<const std::uint8_t> bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const std::uint8_t byte : bytes) {
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

std::string sha256_hex(std::string_view bytes) { return hex(sha256(bytes)); }

}  // namespace karvo_crypto
