// The small text helpers of the Binding run: relative paths, file extensions
// and digit grouping.
#include <string>
#include <utility>

#include "karvo-core/run/binding_run.h"
#include "karvo-core/slash.h"

namespace karvo_core::run {

namespace fs = std::filesystem;

std::string rel(const fs::path& base, const fs::path& path) {
  auto base_it = base.begin();
  auto path_it = path.begin();
  for (; base_it != base.end(); ++base_it, ++path_it) {
    // A trailing separator shows up as an empty last component.
    if (base_it->empty() && std::next(base_it) == base.end()) break;
    if (path_it == path.end() || *base_it != *path_it) return slash(path);
  }
  fs::path rest;
  for (; path_it != path.end(); ++path_it) rest /= *path_it;
  return slash(rest);
}

std::pair<std::string, std::string> split_ext(const std::string& name) {
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

std::string thousands(std::uint64_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  out.reserve(digits.size() + digits.size() / 3);
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

}  // namespace karvo_core::run
