/*
 * Cuts the argument at its first "@": "foo@1@2" gives "foo" and "1@2", while "foo@" gives an empty
 * rest, not none.
 */
#include "karvo-cli/plugins/package_arg.h"

namespace karvo::plugins {

PackageArg split_package_arg(std::string_view argument) {
  const auto at = argument.find('@');
  if (at == std::string_view::npos) return PackageArg{std::string(argument), std::nullopt};
  return PackageArg{std::string(argument.substr(0, at)), std::string(argument.substr(at + 1))};
}

}  // namespace karvo::plugins
