/*
 * Copies unreserved bytes and writes the others as a percent sign and two hex digits, so a
 * multi-byte character becomes several triplets.
 */
#include "karvo-protocol/util/percent_encode.h"

namespace karvo_protocol::util {

namespace {

bool is_unreserved(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

std::string percent_encode(std::string_view text, bool keep_slash) {
  constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (is_unreserved(c) || (keep_slash && c == '/')) {
      out += c;
      continue;
    }
    // char may be signed; as an unsigned byte 0xC3 splits into 12 and 3, so "%C3", and both
    // indexes stay within 0 to 15.
    const auto byte = static_cast<unsigned char>(c);
    out += '%';
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
  }
  return out;
}

}  // namespace karvo_protocol::util
