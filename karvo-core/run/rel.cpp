#include "karvo-core/run/rel.h"

#include <iterator>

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

}  // namespace karvo_core::run
