// ref(): another query of the project as a parenthesised subquery, or a lookup
// table inlined as VALUES or loaded into the source as a temporary relation.
#include <fmt/format.h>

#include <algorithm>

#include "karvo-core/render/functions.h"
#include "karvo-text/lossy_utf8.h"
#include "karvo-core/sqlsplit/sqlsplit.h"

namespace karvo_core::render::detail {

namespace jinja = karvo_jinja;
using jinja::Value;

namespace {

jinja::Result<Value> invalid(std::string detail) {
  return jinja::fail(jinja::ErrorKind::InvalidOperation, std::move(detail));
}

/// Whether to try loading a lookup into the source rather than inlining it.
bool wants_load(const lookups::Lookup& lookup, std::size_t rows, const Lookups& state) {
  // Without a runner there is nowhere to load into, so even a TempTable lookup is inlined.
  if (state.runner() == nullptr) return false;
  switch (lookup.load) {
    case lookups::LoadMode::Auto:
      // The limit itself still counts as small: with a limit of 200, 200 rows are inlined and 201
      // are loaded.
      return rows > state.inline_max_rows();
    case lookups::LoadMode::Inline:
      return false;
    case lookups::LoadMode::TempTable:
      return true;
  }
  return false;
}

// Answers from the cache, else loads or inlines the table and stores the resulting SQL. The cached
// text outlives a single render, so a table is loaded at most once per name as long as its entry
// stays. The caller must have checked that `name` is a lookup, because its definition is
// dereferenced without a test.
jinja::Result<Value> ref_lookup(const std::string& name, Lookups& state) {
  if (auto cached = state.cached_ref(name)) return Value(std::move(*cached));
  auto table = state.table(name);
  if (!table) return karvo::unexpected(table.error());
  const std::size_t rows = (*table)->rows.size();
  std::optional<std::string> result;
  if (wants_load(*state.definition(name), rows, state)) {
    auto loaded = state.runner()->load(name, **table);
    if (!loaded) return invalid(fmt::format("loading lookup `{}`: {}", name, loaded.error()));
    // Loading has three outcomes: an error ends the render, an empty optional means the source
    // can't load tables and falls through to inlining, and a value names the loaded relation.
    if (!*loaded) {
      state.warn(fmt::format(
          "lookup `{}` has {} rows; this source can't load it into a temp table, so it's inlined "
          "in the SQL. Data this size probably belongs in a table in the database",
          name, rows));
    } else {
      if ((*loaded)->warning) state.warn(fmt::format("lookup `{}`: {}", name, *(*loaded)->warning));
      result = (*loaded)->relation;
    }
  }
  if (!result) result = (*table)->inline_sql();
  // Errors return before this point, so a failed load isn't remembered. A fallback to inlining is,
  // which keeps its warning from repeating on each use.
  state.store_ref(name, *result);
  return Value(std::move(*result));
}

/// Pushes `name` on the stack, or fails with the chain when it is already there.
jinja::Result<void> enter(CycleStack& stack, const std::string& name) {
  std::lock_guard lock(stack.mutex);
  if (std::find(stack.names.begin(), stack.names.end(), name) == stack.names.end()) {
    stack.names.push_back(name);
    return {};
  }
  // The repeated name is added so that the chain closes on itself: with a and b on the stack,
  // entering a gives a → b → a. Clearing the stack afterwards lets the next render start fresh.
  stack.names.push_back(name);
  std::string chain = fmt::format("{}", fmt::join(stack.names, " → "));
  stack.names.clear();
  return jinja::fail(jinja::ErrorKind::InvalidOperation, fmt::format("`ref()` cycle: {}", chain));
}

// Pops only when `name` is on top. After a cycle `enter` has already emptied the stack, so the
// outer calls that unwind through here find nothing to remove.
void leave(CycleStack& stack, const std::string& name) {
  std::lock_guard lock(stack.mutex);
  if (!stack.names.empty() && stack.names.back() == name) stack.names.pop_back();
}

// Renders the query in the same environment and with the same macro imports as the outer template.
// A `ref()` inside it therefore comes back through the registered function and shares the cycle
// stack.
jinja::Result<Value> render_query(const std::string& name, const std::string& path,
                                  const RefContext& context) {
  auto text = read_text(context.root / path);
  if (!text) return invalid(fmt::format("can't read {}: {}", path, text.error()));
  auto templ = context.env->compile(karvo_text::lossy_utf8(path), context.prefix + *text);
  if (!templ) return karvo::unexpected(templ.error());
  auto rendered = templ->render();
  if (!rendered) return karvo::unexpected(rendered.error());
  // Splitting follows rendering, since template code can add or remove statements. Text with only
  // comments counts as zero and is refused too.
  auto statements = sqlsplit::split(*rendered);
  if (statements.size() != 1) {
    return invalid(fmt::format("`ref('{}')` needs {} to hold exactly one statement, but it has {}",
                               name, path, statements.size()));
  }
  // The newline before the closing parenthesis keeps a trailing `--` comment from swallowing it.
  return Value("(\n" + statements[0].text + "\n)");
}

}  // namespace

void register_ref(jinja::Environment& env, RefContext context) {
  env.add_function(
      "ref", [context = std::move(context)](const jinja::Args& args) -> jinja::Result<Value> {
        // `ref()` and `ref(name='a')` report a missing argument, `ref('a', 'b')` too many.
        if (args.positional.size() + args.keyword.size() != 1 || args.positional.empty()) {
          return jinja::fail(args.positional.empty() ? jinja::ErrorKind::MissingArgument
                                                     : jinja::ErrorKind::TooManyArguments,
                             "`ref` takes one name");
        }
        auto name = jinja::to_display(args.positional[0]);
        if (!name) return karvo::unexpected(name.error());
        // Lookups are tried first, so a lookup hides a query of the same name.
        if (context.lookups->has(*name)) return ref_lookup(*name, *context.lookups);
        auto query = context.queries.find(*name);
        if (query == context.queries.end()) {
          return invalid(
              fmt::format("`ref('{0}')`: no `{0}.sql` and no lookup `{0}` in the project", *name));
        }
        auto entered = enter(*context.stack, *name);
        if (!entered) return karvo::unexpected(entered.error());
        auto result = render_query(*name, query->second, context);
        // Must run on failure as well as success, which is why the result is held before
        // returning; a name left behind would make a later `ref()` to it look like a cycle.
        leave(*context.stack, *name);
        return result;
      });
}

}  // namespace karvo_core::render::detail
