/*
 * Turns raw bytes into hexadecimal text, hashes byte strings with OpenSSL's SHA-256 through that
 * same conversion, and compares two digest texts character by character.
 */
#include "karvo-core/manager/hex.h"

#include <openssl/sha.h>

#include <array>
#include <cctype>

namespace karvo_core::manager {

std::string hex(std::string_view bytes) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    // Where char is signed, a byte from 0x80 up would be negative and so would the index after the
    // shift. As unsigned, 0xaf gives indexes 10 and 15, so "af".
    const auto byte = static_cast<unsigned char>(c);
    text.push_back(kDigits[byte >> 4]);
    text.push_back(kDigits[byte & 0x0f]);
  }
  return text;
}

std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  // The length is passed along because a digest may contain zero bytes.
  return hex(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

}  // namespace karvo_core::manager
