// Digest texts for plugin downloads: lower-case hexadecimal of bytes and the
// SHA-256 of a byte string in that form. Comparing digests ignores letter
// case, so callers should compare with same_digest, never with ==.
#pragma once

#include <string>
#include <string_view>

namespace karvo_core::manager {

/// Two lower-case hexadecimal digits per byte.
std::string hex(std::string_view bytes);
/// The SHA-256 of the bytes as hex text.
std::string sha256_hex(std::string_view bytes);
/// Equal ignoring ASCII letter case.
bool same_digest(std::string_view a, std::string_view b);

}  // namespace karvo_core::manager
