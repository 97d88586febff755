// A plugin command's PLUGIN argument: NAME, then optionally "@" and the rest.
// Only the first "@" splits; NAME is taken unchanged.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace karvo::plugins {

struct Spec {
  std::string name;
  std::optional<std::string> rest;
};

Spec split_spec(std::string_view spec);

}  // namespace karvo::plugins
