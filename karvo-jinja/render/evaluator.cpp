// Expression evaluation.
#include <fmt/format.h>

#include "karvo-jinja/render/core.h"
#include "karvo-jinja/render/ops.h"

namespace karvo_jinja::render {

// The node types are this file's vocabulary.
using syntax::Binary;
using syntax::BinaryOp;
using syntax::Call;
using syntax::CallArgs;
using syntax::Compare;
using syntax::CondExpr;
using syntax::Const;
using syntax::DictExpr;
using syntax::Expr;
using syntax::ExprPtr;
using syntax::FilterExpr;
using syntax::GetAttr;
using syntax::GetItem;
using syntax::ListExpr;
using syntax::Name;
using syntax::Slice;
using syntax::TestExpr;
using syntax::Unary;
using syntax::UnaryOp;

void Evaluator::raise(ErrorKind kind, std::string detail, uint32_t line) const {
  raise(Error::make(kind, std::move(detail)), line);
}

// The first position an error gets is kept. One raised inside a macro of another template still
// points there after passing through the caller's `unwrap`.
void Evaluator::raise(Error error, uint32_t line) const {
  if (!error.has_position()) {
    error.name = program_->name;
    error.line = line;
  }
  throw Failure{std::move(error)};
}

bool Evaluator::truth(const Value& value, uint32_t line) const {
  return unwrap(truthy(value, core_->settings.strict_undefined), line);
}

// Scopes are searched from the inside out and hide globals of the same name. A name found nowhere
// isn't an error yet: the Undefined value carries the name, and whoever uses it decides whether it
// may pass.
Value Evaluator::lookup(const std::string& name, const ScopePtr& scope) const {
  if (const Value* found = scope->find(name)) return *found;
  auto it = core_->globals.find(name);
  if (it != core_->globals.end()) return it->second;
  return Undefined{name};
}

// Builds the argument lists in a fixed order: positional, `*` items, keywords, then `**` entries.
// For `f(1, *[2, 3], k=4)` the positional list is 1, 2, 3 and the keyword list holds k. A name
// given both as a keyword and through `**` is appended twice; nothing is merged here.
Args Evaluator::eval_args(const CallArgs& args, const ScopePtr& scope, uint32_t line, bool allow_undefined) const {
  Args out;
  out.positional.reserve(args.positional.size());
  for (const auto& argument : args.positional) out.positional.push_back(eval(*argument, scope));
  if (args.star_args) {
    auto items = unwrap(iterate(eval(*args.star_args, scope), true), line);
    out.positional.insert(out.positional.end(), items.begin(), items.end());
  }
  for (const auto& [key, argument] : args.keyword) out.keyword.emplace_back(key, eval(*argument, scope));
  if (args.star_kwargs) {
    Value extra = eval(*args.star_kwargs, scope);
    // Checked before the map test, so an unusable value reports its own error and not the one
    // about needing a map.
    unwrap(check_usable(extra), line);
    const Map* map = extra.as_map();
    if (!map) raise(ErrorKind::InvalidOperation, "`**` needs a map", line);
    for (const auto& [key, value] : *map) {
      if (auto* name = key.as_string()) out.keyword.emplace_back(*name, value);
    }
  }
  // Undefined arguments pass when strict mode is off or the caller allows them. Other values are
  // still checked, and only after all the arguments have been evaluated.
  bool strict = core_->settings.strict_undefined && !allow_undefined;
  for (const auto& value : out.positional) {
    if (value.is_undefined() && !strict) continue;
    unwrap(check_usable(value), line);
  }
  for (const auto& [name, value] : out.keyword) {
    if (value.is_undefined() && !strict) continue;
    unwrap(check_usable(value), line);
  }
  return out;
}

// Picks the branch for the node's type at compile time. Errors raised in a branch carry this
// expression's line, while nested expressions use their own.
Value Evaluator::eval(const Expr& expr, const ScopePtr& scope) const {
  const uint32_t line = expr.line;
  return std::visit(
      [&](const auto& node) -> Value {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Const>) {
          return node.value;
        } else if constexpr (std::is_same_v<T, Name>) {
          return lookup(node.name, scope);
        } else if constexpr (std::is_same_v<T, ListExpr>) {
          List items;
          items.reserve(node.items.size());
          for (const auto& item : node.items) items.push_back(eval(*item, scope));
          return Value(std::move(items));
        } else if constexpr (std::is_same_v<T, DictExpr>) {
          Map map;
          for (const auto& [key_expr, value_expr] : node.items) {
            Value key = eval(*key_expr, scope);
            // The key is checked before its value is evaluated, so a bad key stops the entry
            // first.
            unwrap(check_usable(key), line);
            map.set(std::move(key), eval(*value_expr, scope));
          }
          return Value(std::move(map));
        } else if constexpr (std::is_same_v<T, GetAttr>) {
          return unwrap(get_attr(eval(*node.object, scope), node.name), line);
        } else if constexpr (std::is_same_v<T, GetItem>) {
          return unwrap(get_item(eval(*node.object, scope), eval(*node.key, scope)), line);
        } else if constexpr (std::is_same_v<T, Slice>) {
          // A bound left out becomes none, which keeps it apart from a written number: `xs[1:]`
          // passes 1, none, none.
          auto part = [&](const ExprPtr& bound) { return bound ? eval(*bound, scope) : Value(None{}); };
          return unwrap(slice(eval(*node.object, scope), part(node.start), part(node.stop), part(node.step)), line);
        } else if constexpr (std::is_same_v<T, Unary>) {
          Value operand = eval(*node.operand, scope);
          switch (node.op) {
            case UnaryOp::Not: return Value(!truth(operand, line));
            case UnaryOp::Neg: return unwrap(negate(operand), line);
            case UnaryOp::Pos:
              unwrap(check_usable(operand), line);
              // Unary plus accepts bools as well as numbers and returns the operand unchanged, so
              // `+true` stays a bool.
              if (!operand.is_number() && !operand.is_bool()) {
                raise(ErrorKind::InvalidOperation, fmt::format("bad operand type for unary +: `{}`", operand.kind_name()),
                      line);
              }
              return operand;
          }
          return operand;
        } else if constexpr (std::is_same_v<T, Binary>) {
          return eval_binary(node, line, scope);
        } else if constexpr (std::is_same_v<T, Compare>) {
          return eval_compare(node, line, scope);
        } else if constexpr (std::is_same_v<T, CondExpr>) {
          // Only the chosen branch is evaluated. Without an `else`, a false test gives an
          // undefined value, not an error.
          if (truth(eval(*node.test, scope), line)) return eval(*node.then, scope);
          if (node.otherwise) return eval(*node.otherwise, scope);
          return Value(Undefined{"", true});
        } else if constexpr (std::is_same_v<T, Call>) {
          return eval_call(node, line, scope);
        } else if constexpr (std::is_same_v<T, FilterExpr>) {
          return eval_filter(node, eval(*node.input, scope), line, scope);
        } else {
          // A node type added to the syntax tree without a branch above fails to compile here.
          static_assert(std::is_same_v<T, TestExpr>);
          return eval_test(node, line, scope);
        }
      },
      expr.node);
}

Value Evaluator::eval_binary(const Binary& node, uint32_t line, const ScopePtr& scope) const {
  Value left = eval(*node.left, scope);
  // `and` and `or` return one of their operands, not a bool, and skip the right side when the left
  // decides: `0 or 5` gives 5, and `0 and 5` gives 0 without looking at 5.
  if (node.op == BinaryOp::And) return truth(left, line) ? eval(*node.right, scope) : left;
  if (node.op == BinaryOp::Or) return truth(left, line) ? left : eval(*node.right, scope);
  return unwrap(binary_op(node.op, left, eval(*node.right, scope)), line);
}

// Chains compare neighbours and evaluate each operand at most once. `1 < 3 < 2` tests 1 < 3, moves
// 3 to the left, then fails on 3 < 2. The first false link ends the chain, so later operands
// aren't evaluated.
Value Evaluator::eval_compare(const Compare& node, uint32_t line, const ScopePtr& scope) const {
  Value left = eval(*node.first, scope);
  for (const auto& [op, e] : node.rest) {
    Value right = eval(*e, scope);
    if (!unwrap(compare_op(op, left, right), line)) return Value(false);
    left = std::move(right);
  }
  return Value(true);
}

Value Evaluator::eval_call(const Call& node, uint32_t line, const ScopePtr& scope, Value caller) const {
  // Adds the `caller` value after the written arguments. It is appended once `eval_args` is done,
  // so it isn't part of the checks there.
  auto with_caller = [&](Args args) {
    if (!caller.is_none()) args.keyword.emplace_back("caller", caller);
    return args;
  };
  // A callee written as `object.name` goes to `call_method` with the object and the name, so the
  // attribute isn't read as a value first. The object is checked before any argument is evaluated.
  if (auto* attr = std::get_if<GetAttr>(&node.callee->node)) {
    Value object = eval(*attr->object, scope);
    unwrap(check_usable(object), line);
    Args args = with_caller(eval_args(node.args, scope, line, false));
    return unwrap(call_method(object, attr->name, args), line);
  }
  Value callee = eval(*node.callee, scope);
  // Fails before the arguments are evaluated. The message names the callee only when it is a plain
  // name.
  if (callee.is_undefined()) {
    auto* name = std::get_if<Name>(&node.callee->node);
    raise(ErrorKind::UnknownFunction,
          name ? fmt::format("`{}` is not a known function", name->name) : std::string("callee is undefined"), line);
  }
  Args args = with_caller(eval_args(node.args, scope, line, false));
  return unwrap(call_value(callee, args), line);
}

Value Evaluator::eval_filter(const FilterExpr& node, Value input, uint32_t line, const ScopePtr& scope) const {
  // These two need to see an undefined input in order to replace it. For other filters an
  // undefined input becomes empty text in lenient mode and goes to `check_usable` in strict mode,
  // which happens before the filter's name is looked up.
  bool accepts_undefined = node.name == "default" || node.name == "d";
  if (!accepts_undefined) {
    if (input.is_undefined() && !core_->settings.strict_undefined) {
      input = Value(std::string());
    }
    unwrap(check_usable(input), line);
  }
  auto it = core_->filters.find(node.name);
  if (it == core_->filters.end()) raise(ErrorKind::UnknownFilter, fmt::format("no filter named `{}`", node.name), line);
  Args args = eval_args(node.args, scope, line, false);
  return unwrap(it->second(input, args), line);
}

Value Evaluator::eval_test(const TestExpr& node, uint32_t line, const ScopePtr& scope) const {
  Value input = eval(*node.input, scope);
  // Answered here without a look at the tests map, so a host test registered under either name
  // isn't called. A stored error of kind UndefinedValue counts as missing; an error of another
  // kind is raised.
  if (node.name == "defined" || node.name == "undefined") {
    bool missing = input.is_undefined();
    if (auto* error = std::get_if<ErrorValue>(&input.storage())) {
      if (error->error->kind != ErrorKind::UndefinedValue) raise(*error->error, line);
      missing = true;
    }
    return Value(node.name == "defined" ? !missing : missing);
  }
  unwrap(check_usable(input), line);
  auto it = core_->tests.find(node.name);
  if (it == core_->tests.end()) raise(ErrorKind::UnknownTest, fmt::format("no test named `{}`", node.name), line);
  Args args = eval_args(node.args, scope, line, false);
  return Value(unwrap(it->second(input, args), line));
}

}  // namespace karvo_jinja::render
