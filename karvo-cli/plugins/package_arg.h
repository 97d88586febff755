// A plugin command's PLUGIN argument: NAME, then optionally "@" and the rest.
// Only the first "@" splits; NAME is taken unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace karvo::plugins {

struct PackageArg {
  std::string name;
  std::optional<std::string> rest;
};

PackageArg split_package_arg(std::string_view argument);

}  // namespace karvo::plugins
