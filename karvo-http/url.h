// The origin of an absolute http or https address, read by libcurl's own URL
// parser so it agrees with where a request would go: scheme and host in lower
// case, the port filled in from the scheme when the address names none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace karvo_http {

struct Origin {
  std::string scheme;
  std::string host;
  long port = 0;

  bool operator==(const Origin&) const = default;
};

/// None for a relative address, another scheme, or text libcurl can't parse.
std::optional<Origin> origin_of(std::string_view url);

}  // namespace karvo_http
