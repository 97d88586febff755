/*
 * Matches a call's arguments to a list of parameter names, then reads them back by index with a
 * type check. bind must succeed first; it leaves one slot for each name, null where the call gave
 * nothing. Slots point into the caller's Args, so those must outlive the Params.
 */
#include <fmt/format.h>

#include "karvo-jinja/environment.h"
#include "karvo-jinja/render/ops.h"

namespace karvo_jinja {

Result<Params> Params::bind(const Args& args, std::string_view owner, std::initializer_list<std::string_view> names) {
  Params params;
  params.owner_ = owner;
  for (auto name : names) params.names_.emplace_back(name);
  params.slots_.assign(names.size(), nullptr);
  // Must come before the copy below, which writes one slot per positional argument without a
  // bounds check.
  if (args.positional.size() > names.size()) {
    return fail(ErrorKind::TooManyArguments,
                fmt::format("`{}` takes at most {} argument(s), {} given", owner, names.size(),
                            args.positional.size()));
  }
  for (size_t i = 0; i < args.positional.size(); ++i) params.slots_[i] = &args.positional[i];
  for (const auto& [keyword, value] : args.keyword) {
    size_t slot = 0;
    while (slot < params.names_.size() && params.names_[slot] != keyword) ++slot;
    if (slot == params.names_.size()) {
      return fail(ErrorKind::InvalidOperation,
                  fmt::format("`{}` got an unexpected keyword argument `{}`", owner, keyword));
    }
    // The slot may be filled by position or by an earlier keyword: with names `a, b`, the call
    // `f(1, a=2)` fails here.
    if (params.slots_[slot]) {
      return fail(ErrorKind::InvalidOperation,
                  fmt::format("`{}` got multiple values for argument `{}`", owner, keyword));
    }
    params.slots_[slot] = &value;
  }
  // Omitted parameters are not an error here; the readers handle them.
  for (const Value* given : params.slots_) {
    if (!given) continue;
    if (auto usable = render::check_usable(*given); !usable) return karvo::unexpected(std::move(usable.error()));
  }
  return params;
}

Result<bool> Params::flag(size_t index, bool fallback) const {
  const Value* given = get(index);
  if (!given) return fallback;
  return render::truthy(*given, true);
}

Result<int64_t> Params::integer(size_t index, int64_t fallback) const {
  const Value* given = get(index);
  if (!given) return fallback;
  if (auto number = given->as_int()) return *number;
  return fail(ErrorKind::InvalidOperation,
              fmt::format("`{}` needs an integer for `{}`, not `{}`", owner_, names_[index], given->kind_name()));
}

// Null means omitted or none, so callers must test the pointer before using it.
Result<const std::string*> Params::string(size_t index) const {
  const Value* given = get(index);
  if (!given || given->is_none()) return static_cast<const std::string*>(nullptr);
  if (auto* text = given->as_string()) return text;
  return fail(ErrorKind::InvalidOperation,
              fmt::format("`{}` needs a string for `{}`, not `{}`", owner_, names_[index], given->kind_name()));
}

}  // namespace karvo_jinja
