#include "karvo-jinja/render/core.h"

#include <fmt/format.h>
#include <pthread.h>

#include <algorithm>
#include <cstdint>

#include "karvo-jinja/syntax/parser.h"

namespace karvo_jinja::render {

Result<std::shared_ptr<const syntax::Program>> Core::compile(std::string name, std::string_view source) const {
  syntax::LexOptions options{settings.keep_trailing_newline, settings.trim_blocks, settings.lstrip_blocks};
  return syntax::parse(std::move(name), source, options, settings.recursion_limit);
}

Result<std::shared_ptr<const syntax::Program>> Core::load(std::string_view name) const {
  {
    std::lock_guard lock(templates_mutex);
    auto it = templates.find(std::string(name));
    if (it != templates.end()) return it->second;
  }
  std::optional<std::string> source = loader ? loader(name) : std::nullopt;
  if (!source) return fail(ErrorKind::TemplateNotFound, fmt::format("no template named `{}`", name));
  auto program = compile(std::string(name), *source);
  if (!program) return program;
  std::lock_guard lock(templates_mutex);
  templates.emplace(std::string(name), *program);
  return program;
}

const Value* Scope::find_local(std::string_view name) const {
  for (const auto& [var_name, value] : vars) {
    if (var_name == name) return &value;
  }
  return nullptr;
}

const Value* Scope::find(std::string_view name) const {
  for (const Scope* scope = this; scope; scope = scope->parent.get()) {
    if (const Value* found = scope->find_local(name)) return found;
  }
  return nullptr;
}

void Scope::set(std::string_view name, Value value) {
  for (auto& [var_name, var_value] : vars) {
    if (var_name == name) {
      var_value = std::move(value);
      return;
    }
  }
  vars.emplace_back(std::string(name), std::move(value));
}

Arena::~Arena() {
  for (auto& weak : scopes_) {
    if (auto scope = weak.lock()) {
      // Moved out first: the values' destructors may reach other scopes.
      auto vars = std::move(scope->vars);
      scope->vars.clear();
    }
  }
}

void Arena::add(const ScopePtr& scope) {
  std::lock_guard lock(mutex_);
  for (const auto& weak : scopes_) {
    if (weak.lock() == scope) return;
  }
  scopes_.push_back(scope);
}

namespace {

// Frames between two depth checks are bounded by the parser's nesting limit;
// this much stack is kept for them.
constexpr uintptr_t kStackReserve = uintptr_t{1} << 20;

// The lowest stack address renders on this thread may reach: the thread's
// stack bottom plus the reserve, or 0 when the bounds are unknown. Looked up
// once per thread because the lookup reads /proc on the main thread.
uintptr_t stack_floor() {
  thread_local const uintptr_t floor = [] {
    pthread_attr_t attr;
    void* low = nullptr;
    size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return uintptr_t{0};
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    if (!low) return uintptr_t{0};
    return reinterpret_cast<uintptr_t>(low) + std::min<uintptr_t>(kStackReserve, size / 2);
  }();
  return floor;
}

}  // namespace

DepthGuard::DepthGuard(const Core& core) : core_(core) {
  // Deep expressions around each call can exhaust the stack before the depth
  // limit is reached; the stack itself is checked too.
  char probe = 0;
  bool low_on_stack = reinterpret_cast<uintptr_t>(&probe) < stack_floor();
  if (++core_.depth > core_.settings.recursion_limit) {
    core_.depth--;
    throw Failure{Error::make(ErrorKind::RecursionLimit,
                              fmt::format("macros, imports and renders nest more than {} deep",
                                          core_.settings.recursion_limit))};
  }
  if (low_on_stack) {
    core_.depth--;
    throw Failure{Error::make(ErrorKind::RecursionLimit, "macros, imports and renders nest too deeply for the stack")};
  }
}

}  // namespace karvo_jinja::render
