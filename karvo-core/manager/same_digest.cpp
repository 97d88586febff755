/*
 * Compares two texts byte by byte, folding case.
 */
#include "karvo-core/manager/same_digest.h"

#include <cctype>
#include <cstddef>

namespace karvo_core::manager {

bool same_digest(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Without the cast, a negative char could be undefined behaviour in std::tolower.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  // Two empty texts also match.
  return true;
}

}  // namespace karvo_core::manager
