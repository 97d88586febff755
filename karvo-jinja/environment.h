// The template environment: settings, host functions, filters, tests, globals
// and named templates; compiling and rendering. Names are looked up when
// rendering, so compiling never fails on an unknown filter. Register everything
// before rendering; a host function may render another template of the same
// environment mid-render. Macros and modules handed out keep what they need.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-jinja/error.h"
#include "karvo-jinja/value.h"

namespace karvo_jinja {

namespace syntax {
struct Program;
}
namespace render {
struct Core;
class Arena;
}

struct Settings {
  /// Undefined values fail when printed, tested, iterated, operated on or passed on.
  bool strict_undefined = true;
  /// Jinja drops one final newline of a template unless this is set.
  bool keep_trailing_newline = false;
  bool trim_blocks = false;
  bool lstrip_blocks = false;
  /// Nesting of macro calls, imports and renders (and of the syntax tree)
  /// beyond which rendering fails instead of overflowing the stack.
  size_t recursion_limit = 400;
};

using Function = std::function<Result<Value>(const Args& args)>;
using Filter = std::function<Result<Value>(const Value& input, const Args& args)>;
using Test = std::function<Result<bool>(const Value& input, const Args& args)>;
/// Returns a template's source by name, or nothing when there is none.
using Loader = std::function<std::optional<std::string>(std::string_view name)>;

/// A call's arguments bound to named parameters, as the built-in filters,
/// tests and functions read theirs; host functions use it to report surplus
/// arguments, unknown or repeated keywords and undefined values the same way.
/// Points into the Args it was bound from, which must outlive it.
class Params {
 public:
  /// `owner` names the callee in error messages.
  static Result<Params> bind(const Args& args, std::string_view owner, std::initializer_list<std::string_view> names);

  /// Null when the argument wasn't given.
  const Value* get(size_t index) const { return index < slots_.size() ? slots_[index] : nullptr; }
  Value value_or(size_t index, Value fallback) const { return get(index) ? *get(index) : std::move(fallback); }
  Result<bool> flag(size_t index, bool fallback) const;
  Result<int64_t> integer(size_t index, int64_t fallback) const;
  /// Null when not given; an error when given but not a string.
  Result<const std::string*> string(size_t index) const;

 private:
  std::string owner_;
  std::vector<std::string> names_;
  std::vector<const Value*> slots_;
};

class Module;

class Template {
 public:
  const std::string& name() const;
  /// Renders with `context` as the template's variables.
  Result<std::string> render(const Map& context = {}) const;
  /// Evaluates the top level and returns what it defines.
  Result<Module> module(const Map& context = {}) const;

 private:
  friend class Environment;
  Template(std::shared_ptr<const render::Core> core, std::shared_ptr<const syntax::Program> program)
      : core_(std::move(core)), program_(std::move(program)) {}
  std::shared_ptr<const render::Core> core_;
  std::shared_ptr<const syntax::Program> program_;
};

/// The names a template's top level defines (macros and `set`s), in the order
/// they were first defined. Its macros work while the Module lives.
class Module {
 public:
  std::vector<std::string> names() const;
  /// An Undefined value when the module doesn't define `name`.
  Value get(std::string_view name) const;
  Result<Value> call_macro(std::string_view name, const Args& args) const;
  /// The module as a template value, as `{% import %}` binds it.
  Value as_value() const { return value_; }

 private:
  friend class Template;
  Module(Value value, std::shared_ptr<render::Arena> arena) : value_(std::move(value)), arena_(std::move(arena)) {}
  Value value_;
  std::shared_ptr<render::Arena> arena_;
};

class Environment {
 public:
  explicit Environment(Settings settings = {});
  Environment(Environment&&) noexcept;
  Environment& operator=(Environment&&) noexcept;
  ~Environment();

  const Settings& settings() const;

  void add_function(std::string name, Function function);
  void add_filter(std::string name, Filter filter);
  void add_test(std::string name, Test test);
  void add_global(std::string name, Value value);
  /// Consulted for names that weren't added with add_template.
  void set_loader(Loader loader);

  /// Compiles and keeps a template under `name`, replacing one of that name.
  Result<void> add_template(std::string name, std::string_view source);
  /// Compiles a text under `name` without keeping it.
  Result<Template> compile(std::string name, std::string_view source) const;
  Result<Template> get_template(std::string_view name) const;
  /// Shorthand for get_template(name) and Template::module with no context.
  Result<Module> module(std::string_view name) const;

 private:
  std::shared_ptr<render::Core> core_;
};

/// Wraps a host function as a callable value.
Value make_function(std::string name, Function function);

}  // namespace karvo_jinja
