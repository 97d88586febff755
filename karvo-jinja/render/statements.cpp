// Statement execution: output, control flow, assignment, loops and blocks.
#include <fmt/format.h>

#include "karvo-jinja/render/core.h"
#include "karvo-jinja/render/namespace_object.h"
#include "karvo-jinja/render/ops.h"

namespace karvo_jinja::render {

// The node types are this file's vocabulary.
using syntax::Body;
using syntax::Call;
using syntax::CallBlock;
using syntax::Data;
using syntax::ExprPtr;
using syntax::FilterBlock;
using syntax::FilterExpr;
using syntax::For;
using syntax::FromImport;
using syntax::If;
using syntax::Import;
using syntax::Include;
using syntax::Macro;
using syntax::Output;
using syntax::Program;
using syntax::Set;
using syntax::SetBlock;
using syntax::Stmt;
using syntax::Target;
using syntax::With;

namespace {

// `loop` inside a for body. One object per iteration; `changed()` state is
// shared across the iterations of one loop.
class LoopObject : public Object {
 public:
  // Copies the evaluator's shared handles instead of keeping the pointer, so the loop object can
  // still be used after that evaluator is gone. `depth` is 1 for a loop started by a `for`
  // statement and grows by one with each recursive call.
  LoopObject(std::shared_ptr<const List> items, size_t index, size_t depth, std::shared_ptr<Value> last_changed,
             const Evaluator* evaluator, const For* node, ScopePtr outer)
      : items_(std::move(items)), index_(index), depth_(depth), last_changed_(std::move(last_changed)),
        core_(evaluator->core()), program_(evaluator->program()), arena_(evaluator->arena()), node_(node),
        outer_(std::move(outer)) {}

  std::string type_name() const override { return "loop"; }

  // Positions are worked out from `index_` and the size of the filtered list, so items dropped by
  // the loop's `if` are not counted. With 3 items, the first iteration gives index 1, revindex 3
  // and revindex0 2; the last gives 3, 1 and 0.
  Value attribute(std::string_view name) const override {
    const int64_t n = static_cast<int64_t>(items_->size());
    const int64_t i = static_cast<int64_t>(index_);
    if (name == "index") return Value(i + 1);
    if (name == "index0") return Value(i);
    if (name == "revindex") return Value(n - i);
    if (name == "revindex0") return Value(n - i - 1);
    if (name == "first") return Value(i == 0);
    if (name == "last") return Value(i == n - 1);
    if (name == "length") return Value(n);
    if (name == "depth") return Value(static_cast<int64_t>(depth_));
    if (name == "depth0") return Value(static_cast<int64_t>(depth_) - 1);
    // The range check must come before the access. At either end the result is an undefined value,
    // not an error, and the same goes for unknown names below.
    if (name == "previtem") return i > 0 ? (*items_)[index_ - 1] : Value(Undefined{"previtem"});
    if (name == "nextitem") return i + 1 < n ? (*items_)[index_ + 1] : Value(Undefined{"nextitem"});
    return Undefined{std::string(name)};
  }

  Result<Value> call_method(std::string_view name, const Args& args) const override {
    if (name == "cycle") {
      if (args.positional.empty()) return fail(ErrorKind::MissingArgument, "`loop.cycle` needs at least one value");
      // The index wraps around the arguments: with 3 values, index0 4 picks 4 % 3 = 1, the second.
      // The empty check above also keeps this from dividing by zero.
      return args.positional[index_ % args.positional.size()];
    }
    if (name == "changed") {
      Value now(args.positional);
      // All positional arguments are compared together as one value. The undefined starting value
      // makes the first call true; for 1, 1, 2 the answers are true, false, true.
      bool changed = !values_equal(*last_changed_, now) || last_changed_->is_undefined();
      *last_changed_ = std::move(now);
      return Value(changed);
    }
    return Object::call_method(name, args);
  }

  bool is_callable() const override { return node_->recursive; }

  // Renders the same `for` node over a new iterable and returns the text as a value, leaving it to
  // the template to print it. The body runs under `outer_`, so names set in the calling iteration
  // are not visible in the nested one.
  Result<Value> call(const Args& args) const override {
    if (!node_->recursive) return Object::call(args);
    if (args.positional.size() != 1 || !args.keyword.empty()) {
      return fail(ErrorKind::InvalidOperation, "`loop()` takes exactly one iterable");
    }
    // The evaluator reports errors by throwing Failure, while object calls report them through
    // Result. This block converts one to the other, including failures from the loop body.
    try {
      DepthGuard guard(*core_);
      // `lock()` gives null once the arena is gone, a case exec_macro_def checks for.
      Evaluator evaluator(core_, program_, arena_.lock());
      auto items = render::iterate(args.positional[0], core_->settings.strict_undefined);
      if (!items) return karvo::unexpected(std::move(items.error()));
      std::string out;
      evaluator.run_loop(*node_, *items, outer_, depth_ + 1, out);
      return Value(std::move(out));
    } catch (Failure& failure) {
      return karvo::unexpected(std::move(failure.error));
    }
  }

  Result<std::string> display() const override { return std::string("<loop>"); }

 private:
  // The list after filtering, shared by all iterations of one run.
  std::shared_ptr<const List> items_;
  size_t index_;
  size_t depth_;
  // Shared between iterations, which is how a const method on one object leaves its state for the
  // next. Each run_loop call makes a new one, so recursive levels don't affect each other.
  std::shared_ptr<Value> last_changed_;
  std::shared_ptr<const Core> core_;
  std::shared_ptr<const Program> program_;
  std::weak_ptr<Arena> arena_;
  // A plain pointer into the syntax tree; it doesn't keep the node alive, so the tree must outlive
  // this object.
  const For* node_;
  ScopePtr outer_;
};

}  // namespace

void Evaluator::exec(const Body& body, const ScopePtr& scope, std::string& out) const {
  for (const auto& stmt : body) exec_stmt(*stmt, scope, out);
}

// Top-level names go into a fresh root scope whose parent is `context`. The root is returned so
// the caller can read what the module defined after it has run.
ScopePtr Evaluator::run_module(const ScopePtr& context, std::string& out) const {
  auto root = std::make_shared<Scope>();
  root->parent = context;
  exec(program_->body, root, out);
  return root;
}

void Evaluator::exec_stmt(const Stmt& stmt, const ScopePtr& scope, std::string& out) const {
  const uint32_t line = stmt.line;
  std::visit(
      [&](const auto& node) {
        using T = std::decay_t<decltype(node)>;
        if constexpr (std::is_same_v<T, Data>) {
          out += node.text;
        } else if constexpr (std::is_same_v<T, Output>) {
          Value printed = eval(*node.expr, scope);
          // In lenient mode an undefined value prints nothing; in strict mode it goes on to
          // to_display.
          if (printed.is_undefined() && !core_->settings.strict_undefined) return;
          out += unwrap(to_display(printed), line);
        } else if constexpr (std::is_same_v<T, If>) {
          for (const auto& branch : node.branches) {
            // The first true branch wins, and later tests are not evaluated. The return only
            // leaves the visitor lambda.
            if (truth(eval(*branch.test, scope), branch.test->line)) return exec(branch.body, scope, out);
          }
          exec(node.otherwise, scope, out);
        } else if constexpr (std::is_same_v<T, For>) {
          exec_for(node, scope, out);
        } else if constexpr (std::is_same_v<T, Set>) {
          assign(node.target, eval(*node.value, scope), scope, line);
        } else if constexpr (std::is_same_v<T, SetBlock>) {
          // The body renders into its own buffer because the filters need the finished text. It
          // shares the enclosing scope, so a `set` inside the body stays visible afterwards.
          std::string text;
          exec(node.body, scope, text);
          assign(node.target, Value(apply_filters(node.filters, std::move(text), scope)), scope, line);
        } else if constexpr (std::is_same_v<T, Macro>) {
          exec_macro_def(stmt, scope);
        } else if constexpr (std::is_same_v<T, CallBlock>) {
          exec_call_block(node, line, scope, out);
        } else if constexpr (std::is_same_v<T, FilterBlock>) {
          std::string text;
          exec(node.body, scope, text);
          out += apply_filters(node.filters, std::move(text), scope);
        } else if constexpr (std::is_same_v<T, Import> || std::is_same_v<T, FromImport>) {
          exec_import(stmt, scope);
        } else if constexpr (std::is_same_v<T, Include>) {
          exec_include(node, line, scope, out);
        } else {
          // Any node type without a branch above ends up here and stops the build.
          static_assert(std::is_same_v<T, With>);
          auto inner = std::make_shared<Scope>();
          inner->parent = scope;
          // Values are evaluated in the outer `scope`, not in `inner`, so `with a = 1, b = a`
          // gives b the outer a.
          for (const auto& [target, e] : node.assignments) assign(target, eval(*e, scope), inner, line);
          exec(node.body, inner, out);
        }
      },
      stmt.node);
}

// Filters run left to right on a Value, so one may pass a non-string to the next; only the final
// result is turned into text.
std::string Evaluator::apply_filters(const std::vector<ExprPtr>& filters, std::string text,
                                     const ScopePtr& scope) const {
  Value value(std::move(text));
  for (const auto& filter : filters) {
    value = eval_filter(std::get<FilterExpr>(filter->node), std::move(value), filter->line, scope);
  }
  return unwrap(to_display(value), filters.empty() ? 0 : filters.back()->line);
}

void Evaluator::assign(const Target& target, Value value, const ScopePtr& scope, uint32_t line) const {
  if (!target.attribute.empty()) {
    // An attribute target changes the namespace object itself, not a scope, so the change outlives
    // the loop iteration that made it.
    Value holder = lookup(target.names[0], scope);
    auto* ns = dynamic_cast<NamespaceObject*>(holder.as_object());
    if (!ns) {
      raise(ErrorKind::InvalidOperation, fmt::format("can't assign to an attribute of `{}`; it isn't a namespace",
                                                     target.names[0]),
            line);
    }
    ns->set(target.attribute, std::move(value));
    return;
  }
  if (!target.unpack) {
    scope->set(target.names[0], std::move(value));
    return;
  }
  // Passes true whatever the template's strict setting is.
  List items = unwrap(iterate(value, true), line);
  // Checked before any name is set, so a mismatch such as 2 names for 3 values leaves the scope as
  // it was.
  if (items.size() != target.names.size()) {
    raise(ErrorKind::CannotUnpack,
          fmt::format("expected {} values to unpack, got {}", target.names.size(), items.size()), line);
  }
  for (size_t i = 0; i < items.size(); ++i) scope->set(target.names[i], std::move(items[i]));
}

void Evaluator::exec_for(const For& node, const ScopePtr& scope, std::string& out) const {
  List items = unwrap(iterate(eval(*node.iter, scope), core_->settings.strict_undefined), node.iter->line);
  run_loop(node, items, scope, 1, out);
}

// Shared by exec_for and recursive `loop()` calls, which differ in the scope and depth they pass.
void Evaluator::run_loop(const For& node, const List& all, const ScopePtr& outer, size_t depth,
                         std::string& out) const {
  auto loop_scope = std::make_shared<Scope>();
  loop_scope->parent = outer;
  auto items = std::make_shared<List>();
  if (node.filter) {
    // The filter runs over the whole list before any body does, so `loop` can report true lengths:
    // [1, 2, 3, 4] filtered to even numbers gives length 2. The filter sees the target names but
    // no `loop` of this run.
    for (const auto& item : all) {
      assign(node.target, item, loop_scope, node.filter->line);
      if (truth(eval(*node.filter, loop_scope), node.filter->line)) items->push_back(item);
    }
  } else {
    *items = all;
  }
  // Also taken when the filter rejected everything. It runs in `outer`, so the target names set
  // while filtering don't leak into it.
  if (items->empty()) return exec(node.otherwise, outer, out);
  auto last_changed = std::make_shared<Value>(Undefined{});
  std::shared_ptr<const List> shared = items;
  // Each iteration starts afresh: what the body sets is gone by the next one.
  for (size_t i = 0; i < shared->size(); ++i) {
    auto iteration = std::make_shared<Scope>();
    iteration->parent = outer;
    iteration->set("loop", Value(std::shared_ptr<Object>(
                               std::make_shared<LoopObject>(shared, i, depth, last_changed, this, &node, outer))));
    // Assigned after `loop`, so a target with that name replaces the loop object.
    assign(node.target, (*shared)[i], iteration, node.iter->line);
    exec(node.body, iteration, out);
  }
}

void Evaluator::exec_macro_def(const Stmt& stmt, const ScopePtr& scope) const {
  const auto& node = std::get<Macro>(stmt.node);
  // The macro receives pointers to the signature and body inside the syntax tree, so the tree must
  // live as long as the macro can be called.
  auto macro = std::make_shared<MacroObject>(*this, node.name, &node.signature, &node.body, scope);
  if (arena_) arena_->add(scope);
  scope->set(node.name, Value(std::shared_ptr<Object>(std::move(macro))));
}

// The block body is not rendered here. It is wrapped as a macro named `caller` and handed to the
// call, which decides whether and how often it runs.
void Evaluator::exec_call_block(const CallBlock& node, uint32_t line, const ScopePtr& scope, std::string& out) const {
  auto caller = std::make_shared<MacroObject>(*this, "caller", &node.signature, &node.body, scope);
  Value result = eval_call(std::get<Call>(node.call->node), line, scope, Value(std::shared_ptr<Object>(caller)));
  out += unwrap(to_display(result), line);
}

}  // namespace karvo_jinja::render
