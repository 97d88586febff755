// Binds call arguments to named parameters for built-in filters, tests,
// functions and methods, with the engine's errors for surplus arguments,
// unknown keywords and undefined values.
#pragma once

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-jinja/value.h"

/// Unwraps a Result into `var` or returns its error from the enclosing function.
#define KJ_TRY(var, expr)                                                       \
  auto var##_result = (expr);                                                   \
  if (!var##_result) return karvo::unexpected(std::move(var##_result.error())); \
  auto& var = *var##_result

namespace karvo_jinja::render {

class Params {
 public:
  static Result<Params> bind(const Args& args, std::string_view owner, std::initializer_list<std::string_view> names);

  /// Null when the argument wasn't given.
  const Value* get(size_t i) const { return i < slots_.size() ? slots_[i] : nullptr; }
  Value value_or(size_t i, Value fallback) const { return get(i) ? *get(i) : std::move(fallback); }
  Result<bool> flag(size_t i, bool fallback) const;
  Result<int64_t> integer(size_t i, int64_t fallback) const;
  /// Null when not given; an error when given but not a string.
  Result<const std::string*> string(size_t i) const;

 private:
  std::string owner_;
  std::vector<std::string> names_;
  std::vector<const Value*> slots_;
};

}  // namespace karvo_jinja::render
