/*
 * Matches a call's arguments to a fixed list of parameter names, then hands them out by index as a
 * bool, integer or string. The slots filled by `bind` point into the caller's `Args`, so those
 * must outlive the `Params` and the pointers read from it. An empty slot gives the caller's
 * fallback, or null for strings.
 */
#include "karvo-jinja/render/params.h"

#include <fmt/format.h>

#include "karvo-jinja/render/ops.h"

namespace karvo_jinja::render {

Result<Params> Params::bind(const Args& args, std::string_view owner, std::initializer_list<std::string_view> names) {
  Params p;
  p.owner_ = owner;
  for (auto n : names) p.names_.emplace_back(n);
  p.slots_.assign(names.size(), nullptr);
  if (args.positional.size() > names.size()) {
    return fail(ErrorKind::TooManyArguments,
                fmt::format("`{}` takes at most {} argument(s), {} given", owner, names.size(), args.positional.size()));
  }
  for (size_t i = 0; i < args.positional.size(); ++i) p.slots_[i] = &args.positional[i];
  for (const auto& [key, value] : args.keyword) {
    size_t i = 0;
    while (i < p.names_.size() && p.names_[i] != key) ++i;
    if (i == p.names_.size()) {
      return fail(ErrorKind::InvalidOperation, fmt::format("`{}` got an unexpected keyword argument `{}`", owner, key));
    }
    // A positional argument already filled this slot: `join(", ", d="; ")` reaches slot 0 twice
    // and fails.
    if (p.slots_[i]) {
      return fail(ErrorKind::InvalidOperation, fmt::format("`{}` got multiple values for argument `{}`", owner, key));
    }
    p.slots_[i] = &value;
  }
  // Values are checked once the names are settled, so the getters can rely on a filled slot being
  // neither undefined nor an error.
  for (const Value* v : p.slots_) {
    if (!v) continue;
    if (auto r = check_usable(*v); !r) return karvo::unexpected(std::move(r.error()));
  }
  return p;
}

Result<bool> Params::flag(size_t i, bool fallback) const {
  const Value* v = get(i);
  if (!v) return fallback;
  return truthy(*v, true);
}

Result<int64_t> Params::integer(size_t i, int64_t fallback) const {
  const Value* v = get(i);
  if (!v) return fallback;
  if (auto n = v->as_int()) return *n;
  return fail(ErrorKind::InvalidOperation,
              fmt::format("`{}` needs an integer for `{}`, not `{}`", owner_, names_[i], v->kind_name()));
}

Result<const std::string*> Params::string(size_t i) const {
  const Value* v = get(i);
  // An explicit none counts as not given.
  if (!v || v->is_none()) return static_cast<const std::string*>(nullptr);
  if (auto* s = v->as_string()) return s;
  return fail(ErrorKind::InvalidOperation,
              fmt::format("`{}` needs a string for `{}`, not `{}`", owner_, names_[i], v->kind_name()));
}

}  // namespace karvo_jinja::render
