// Rendering internals: the shared environment state (Core), variable scopes
// and the tree-walking evaluator. Errors travel as a Failure exception inside
// this module and become Result values at the public API.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "karvo-jinja/environment.h"
#include "karvo-jinja/syntax/ast.h"

namespace karvo_jinja::render {

struct Failure {
  Error error;
};

struct Core {
  Settings settings;
  std::unordered_map<std::string, Value> globals;
  std::unordered_map<std::string, Filter> filters;
  std::unordered_map<std::string, Test> tests;
  Loader loader;
  mutable std::mutex templates_mutex;
  mutable std::unordered_map<std::string, std::shared_ptr<const syntax::Program>> templates;
  // Shared by every render of the environment, nested renders included, so
  // recursion through host functions is bounded too.
  mutable std::atomic<size_t> depth{0};

  Result<std::shared_ptr<const syntax::Program>> compile(std::string name, std::string_view source) const;
  Result<std::shared_ptr<const syntax::Program>> load(std::string_view name) const;
};

struct Scope {
  std::shared_ptr<Scope> parent;
  std::vector<std::pair<std::string, Value>> vars;

  const Value* find(std::string_view name) const;
  const Value* find_local(std::string_view name) const;
  void set(std::string_view name, Value value);
};
using ScopePtr = std::shared_ptr<Scope>;

/// A macro and the scope it is defined in point at each other. The arena of a
/// render (or of a module handed to the host) empties those scopes when it
/// goes, which breaks the cycles.
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena();
  void add(const ScopePtr& scope);

 private:
  std::mutex mutex_;
  std::vector<std::weak_ptr<Scope>> scopes_;
};

/// Raises depth for the life of the guard; fails past the limit.
class DepthGuard {
 public:
  explicit DepthGuard(const Core& core);
  ~DepthGuard() { core_.depth--; }
  DepthGuard(const DepthGuard&) = delete;
  DepthGuard& operator=(const DepthGuard&) = delete;

 private:
  const Core& core_;
};

class Evaluator {
 public:
  /// `arena` may be null when the render that made a macro is gone.
  Evaluator(std::shared_ptr<const Core> core, std::shared_ptr<const syntax::Program> program,
            std::shared_ptr<Arena> arena)
      : core_(std::move(core)), program_(std::move(program)), arena_(std::move(arena)) {}

  void exec(const syntax::Body& body, const ScopePtr& scope, std::string& out) const;
  Value eval(const syntax::Expr& expr, const ScopePtr& scope) const;

  /// Runs a template's top level in a fresh scope over `context` (may be
  /// null) and returns the scope that holds what it defined.
  ScopePtr run_module(const ScopePtr& context, std::string& out) const;

  /// Runs a `for` body over `items`; `loop(...)` of a recursive loop calls it again one level deeper.
  void run_loop(const syntax::For& node, const List& items, const ScopePtr& outer, size_t depth,
                std::string& out) const;

  [[noreturn]] void raise(ErrorKind kind, std::string detail, uint32_t line) const;
  /// Gives an error without a position the position of `line` here.
  [[noreturn]] void raise(Error error, uint32_t line) const;
  template <typename T>
  T unwrap(Result<T> result, uint32_t line) const {
    if (!result) raise(std::move(result.error()), line);
    return std::move(*result);
  }
  void unwrap(Result<void> result, uint32_t line) const {
    if (!result) raise(std::move(result.error()), line);
  }

  const std::shared_ptr<const Core>& core() const { return core_; }
  const std::shared_ptr<const syntax::Program>& program() const { return program_; }
  const std::shared_ptr<Arena>& arena() const { return arena_; }

 private:
  void exec_stmt(const syntax::Stmt& stmt, const ScopePtr& scope, std::string& out) const;
  void exec_for(const syntax::For& node, const ScopePtr& scope, std::string& out) const;
  void exec_macro_def(const syntax::Stmt& stmt, const ScopePtr& scope) const;
  void exec_call_block(const syntax::CallBlock& node, uint32_t line, const ScopePtr& scope, std::string& out) const;
  void exec_import(const syntax::Stmt& stmt, const ScopePtr& scope) const;
  void exec_include(const syntax::Include& node, uint32_t line, const ScopePtr& scope, std::string& out) const;
  void assign(const syntax::Target& target, Value value, const ScopePtr& scope, uint32_t line) const;
  std::string apply_filters(const std::vector<syntax::ExprPtr>& filters, std::string text,
                            const ScopePtr& scope) const;

  Value eval_call(const syntax::Call& node, uint32_t line, const ScopePtr& scope, Value caller = Value()) const;
  Value eval_filter(const syntax::FilterExpr& node, Value input, uint32_t line, const ScopePtr& scope) const;
  Value eval_test(const syntax::TestExpr& node, uint32_t line, const ScopePtr& scope) const;
  Value eval_binary(const syntax::Binary& node, uint32_t line, const ScopePtr& scope) const;
  Value eval_compare(const syntax::Compare& node, uint32_t line, const ScopePtr& scope) const;
  Value lookup(const std::string& name, const ScopePtr& scope) const;
  Args eval_args(const syntax::CallArgs& args, const ScopePtr& scope, uint32_t line, bool allow_undefined) const;
  bool truth(const Value& value, uint32_t line) const;
  Value module_of(const syntax::Expr& templ, bool with_context, const ScopePtr& scope, uint32_t line) const;

  std::shared_ptr<const Core> core_;
  std::shared_ptr<const syntax::Program> program_;
  std::shared_ptr<Arena> arena_;
};

/// Callable values made by templates: macros and `caller`.
class MacroObject : public Object {
 public:
  MacroObject(const Evaluator& definer, std::string name, const syntax::Signature* signature,
              const syntax::Body* body, ScopePtr closure)
      : core_(definer.core()), program_(definer.program()), arena_(definer.arena()), name_(std::move(name)),
        signature_(signature), body_(body), closure_(std::move(closure)) {}
  std::string type_name() const override { return "macro"; }
  bool is_callable() const override { return true; }
  Result<Value> call(const Args& args) const override;
  Result<std::string> display() const override { return "<macro " + name_ + ">"; }

 private:
  void bind(const Args& args, const ScopePtr& scope, const Evaluator& evaluator) const;

  std::shared_ptr<const Core> core_;
  std::shared_ptr<const syntax::Program> program_;
  std::weak_ptr<Arena> arena_;
  std::string name_;
  const syntax::Signature* signature_;
  const syntax::Body* body_;
  ScopePtr closure_;
};

/// What `{% import "T" as ns %}` binds: T's top-level names.
class ModuleObject : public Object {
 public:
  ModuleObject(ScopePtr exports, std::string output) : exports_(std::move(exports)), output_(std::move(output)) {}
  std::string type_name() const override { return "module"; }
  ObjectShape shape() const override { return ObjectShape::Map; }
  Value attribute(std::string_view name) const override;
  Result<std::string> display() const override { return output_; }
  const ScopePtr& exports() const { return exports_; }

 private:
  ScopePtr exports_;
  std::string output_;
};

/// Registers the built-in filters, tests and globals.
void register_filters(Core& core);
void register_sequence_filters(Core& core);
void register_select_filters(Core& core);
void register_tests(Core& core);
void register_globals(Core& core);

}  // namespace karvo_jinja::render
