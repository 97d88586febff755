/*
 * Splits at the first "@": "foo@1@2" becomes "foo" and "1@2", and "foo@" has an empty rest.
 */
#include "karvo-cli/plugins/spec.h"

namespace karvo::plugins {

Spec split_spec(std::string_view spec) {
  const auto at = spec.find('@');
  if (at == std::string_view::npos) return Spec{std::string(spec), std::nullopt};
  return Spec{std::string(spec.substr(0, at)), std::string(spec.substr(at + 1))};
}

}  // namespace karvo::plugins
