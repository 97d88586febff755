// Digests on OpenSSL: SHA-256 and SHA-1 of bytes, whole or streamed, and the
// lower-case hexadecimal text digests are usually shown and compared in.
// Digests are values; nothing here fails.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

// OpenSSL's digest context; openssl/evp.h stays out of this header.
struct evp_md_ctx_st;

namespace karvo_crypto {

using Sha256Digest = std::array<std::uint8_t, 32>;
using Sha1Digest = std::array<std::uint8_t, 20>;

Sha256Digest sha256(std::string_view bytes);
Sha1Digest sha1(std::string_view bytes);

/// SHA-256 over bytes that arrive in pieces.
class Sha256 {
 public:
  Sha256();
  void update(std::string_view bytes);
  /// The digest of everything updated so far; the object is spent afterwards.
  Sha256Digest finish();

 private:
  struct ContextDeleter {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextDeleter> context_;
};

/// Two lower-case hexadecimal digits per byte.
std::string hex(std::string_view bytes);
std::string hex(std::span<const std::uint8_t> bytes);

/// The SHA-256 of the bytes as hex text.
std::string sha256_hex(std::string_view bytes);

}  // namespace karvo_crypto
