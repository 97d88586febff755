// Built-in global functions: range, dict, namespace, joiner, cycler.
#include <fmt/format.h>

#include "karvo-jinja/render/core.h"
#include "karvo-jinja/render/namespace_object.h"
#include "karvo-jinja/render/ops.h"

namespace karvo_jinja::render {
namespace {

// A range longer than this is almost certainly a mistake that would exhaust memory.
constexpr int64_t kMaxRange = 1'000'000;

// Builds the whole list at once, with Python's meaning for one, two or three bounds. `range(2, 10,
// 3)` gives 2, 5, 8, and a stop that lies against the direction of the step gives an empty list.
Result<Value> range(const Args& args) {
  if (!args.keyword.empty()) return fail(ErrorKind::InvalidOperation, "`range` takes no keyword arguments");
  std::vector<int64_t> bounds;
  for (const auto& argument : args.positional) {
    auto number = argument.as_int();
    // Booleans are turned away by a test of their own, whatever as_int would make of them.
    if (!number || argument.is_bool()) {
      return fail(ErrorKind::InvalidOperation, fmt::format("`range` needs integers, not `{}`", argument.kind_name()));
    }
    bounds.push_back(*number);
  }
  if (bounds.empty()) return fail(ErrorKind::MissingArgument, "`range` needs at least one argument");
  if (bounds.size() > 3) return fail(ErrorKind::TooManyArguments, "`range` takes at most 3 arguments");
  // A single bound is the stop, not the start: `range(5)` runs from 0 to 4.
  const int64_t start = bounds.size() == 1 ? 0 : bounds[0];
  const int64_t stop = bounds.size() == 1 ? bounds[0] : bounds[1];
  const int64_t step = bounds.size() == 3 ? bounds[2] : 1;
  // With step 0, `i` would never move: `range(5, 1, 0)` would run into the size limit, and
  // `range(1, 5, 0)` would quietly come back empty.
  if (step == 0) return fail(ErrorKind::InvalidOperation, "`range` step must not be zero");
  List out;
  for (int64_t i = start; step > 0 ? i < stop : i > stop; i += step) {
    // Tested before each append, so a list of exactly kMaxRange items is allowed and one more
    // fails.
    if (static_cast<int64_t>(out.size()) >= kMaxRange) {
      return fail(ErrorKind::InvalidOperation, fmt::format("`range` is limited to {} items", kMaxRange));
    }
    out.emplace_back(i);
  }
  return Value(std::move(out));
}

// Starts from a copy of the first positional argument if that is a map, then applies the keywords,
// which win over equal keys. `dict({"a": 1}, a=2)` therefore holds a = 2. Other positional
// arguments have no effect.
Map keyword_map(const Args& args) {
  Map map;
  if (!args.positional.empty() && args.positional[0].is_map()) map = *args.positional[0].as_map();
  for (const auto& [name, value] : args.keyword) map.set(Value(name), value);
  return map;
}

// `joiner(sep)`: a callable that gives "" the first time and `sep` after.
class JoinerObject : public Object {
 public:
  explicit JoinerObject(std::string separator) : separator_(std::move(separator)) {}
  std::string type_name() const override { return "joiner"; }
  bool is_callable() const override { return true; }
  Result<Value> call(const Args&) const override {
    if (!used_) {
      used_ = true;
      return Value(std::string());
    }
    return Value(separator_);
  }

 private:
  std::string separator_;
  // Mutable because call() is const. Nothing sets it back, so a new run of items needs a new
  // joiner.
  mutable bool used_ = false;
};

// `cycler(a, b, ...)`: `next()` walks the items round and round.
class CyclerObject : public Object {
 public:
  explicit CyclerObject(List items) : items_(std::move(items)) {}
  std::string type_name() const override { return "cycler"; }
  // Reading `current` doesn't advance. After a `next()` it already shows the item that the
  // following `next()` will return.
  Value attribute(std::string_view name) const override {
    if (name == "current") return items_[index_];
    return Undefined{std::string(name)};
  }
  Result<Value> call_method(std::string_view name, const Args& args) const override {
    if (name == "next") {
      Value current = items_[index_];
      // The remainder wraps the index back to the start: with two items it goes 0, 1, 0, so the
      // calls return a, b, a.
      index_ = (index_ + 1) % items_.size();
      return current;
    }
    if (name == "reset") {
      index_ = 0;
      return Value(None{});
    }
    return Object::call_method(name, args);
  }

 private:
  // Must never be empty, since `next` divides by its size and `current` indexes it directly. The
  // `cycler` function below refuses an empty argument list before creating the object.
  List items_;
  mutable size_t index_ = 0;
};

}  // namespace

Result<std::string> NamespaceObject::display() const { return to_display(Value(attributes_)); }

// Puts the functions into `core.globals` under the names templates use. Every call to `joiner`,
// `cycler` or `namespace` creates a fresh object, so two of them never share a position or flag.
void register_globals(Core& core) {
  core.globals["range"] = make_function("range", range);
  core.globals["dict"] = make_function("dict", [](const Args& args) -> Result<Value> { return Value(keyword_map(args)); });
  core.globals["joiner"] = make_function("joiner", [](const Args& args) -> Result<Value> {
    std::string separator = ", ";
    // A positional separator takes precedence, and `sep` is looked up only without one. With
    // neither, the default ", " stays.
    const Value* given = args.positional.empty() ? args.keyword_arg("sep") : &args.positional[0];
    if (given) {
      auto text = to_text(*given);
      if (!text) return karvo::unexpected(std::move(text.error()));
      separator = *text;
    }
    return Value(std::shared_ptr<Object>(std::make_shared<JoinerObject>(std::move(separator))));
  });
  core.globals["cycler"] = make_function("cycler", [](const Args& args) -> Result<Value> {
    // Keeps CyclerObject's rule that it holds at least one item.
    if (args.positional.empty()) return fail(ErrorKind::MissingArgument, "`cycler` needs at least one item");
    return Value(std::shared_ptr<Object>(std::make_shared<CyclerObject>(args.positional)));
  });
  core.globals["namespace"] = make_function("namespace", [](const Args& args) -> Result<Value> {
    return Value(std::shared_ptr<Object>(std::make_shared<NamespaceObject>(keyword_map(args))));
  });
}

}  // namespace karvo_jinja::render
