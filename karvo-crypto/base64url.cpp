#include "karvo-crypto/base64url.h"

#include "karvo-crypto/base64.h"

namespace karvo_crypto {

std::string base64url_encode(std::string_view bytes) {
  std::string text = base64_encode(bytes);
  while (!text.empty() && text.back() == '=') text.pop_back();
  for (char& c : text) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return text;
}

}  // namespace karvo_crypto
