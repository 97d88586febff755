// run_query(), columns() and lookup(): data read while rendering.
#include <fmt/format.h>

#include "karvo-core/render/functions.h"
#include "karvo-core/values/values.h"

namespace karvo_core::render::detail {

namespace jinja = karvo_jinja;
using jinja::Value;

namespace {

// Takes the first positional argument, else the keyword `param`, and turns it into display text,
// so a number works as well as a string. A lone keyword with another name passes the count checks
// of `lookup` and `columns` and fails here as a missing argument.
jinja::Result<std::string> text_argument(const jinja::Args& args, std::string_view function,
                                         std::string_view param) {
  const Value* given = args.positional.empty() ? args.keyword_arg(param) : &args.positional[0];
  if (given == nullptr) {
    return jinja::fail(jinja::ErrorKind::MissingArgument,
                       fmt::format("`{}` needs `{}`", function, param));
  }
  auto text = jinja::to_display(*given);
  if (!text) return karvo::unexpected(text.error());
  return std::move(*text);
}

/// The `max_rows` keyword: nothing when absent or none.
jinja::Result<std::optional<std::uint64_t>> max_rows_argument(const jinja::Args& args) {
  std::optional<std::uint64_t> max_rows;
  for (const auto& [key, value] : args.keyword) {
    if (key != "max_rows") {
      return jinja::fail(jinja::ErrorKind::TooManyArguments,
                         fmt::format("`run_query` got an unexpected keyword argument `{}`", key));
    }
    // An explicit none is treated like an absent keyword: the caller then applies the default
    // limit, so none doesn't mean unlimited.
    if (value.is_none()) continue;
    // An integer can sit in unsigned storage, which is taken as it is, or be read as signed, which
    // must first be checked. Without that check the cast below would turn -1 into a huge limit.
    const auto* as_unsigned = std::get_if<std::uint64_t>(&value.storage());
    auto as_signed = value.is_integer() ? value.as_int() : std::nullopt;
    if (as_unsigned != nullptr) {
      max_rows = *as_unsigned;
    } else if (as_signed && *as_signed >= 0) {
      max_rows = static_cast<std::uint64_t>(*as_signed);
    } else {
      return jinja::fail(jinja::ErrorKind::InvalidOperation,
                         "`max_rows` must be a non-negative integer or none");
    }
  }
  return max_rows;
}

}  // namespace

// The closures hold shared pointers and copies instead of references to `settings`, so they stay
// valid after this call. Sharing `cache` and `lookups` lets the renderer and the other functions
// work on the same state.
void register_queries(jinja::Environment& env, const RenderSettings& settings,
                      std::shared_ptr<ColumnsCache> cache, std::shared_ptr<Lookups> lookups) {
  env.add_function("lookup", [lookups](const jinja::Args& args) -> jinja::Result<Value> {
    if (args.positional.size() + args.keyword.size() > 1) {
      return jinja::fail(jinja::ErrorKind::TooManyArguments, "`lookup` takes one lookup name");
    }
    auto name = text_argument(args, "lookup", "name");
    if (!name) return karvo::unexpected(name.error());
    auto table = lookups->table(*name);
    if (!table) return karvo::unexpected(table.error());
    std::vector<jinja::List> rows;
    rows.reserve((*table)->rows.size());
    // Cells are converted into new values and the table itself stays unchanged, because `ref()`
    // and later `lookup()` calls read the same one.
    for (const auto& row : (*table)->rows) {
      jinja::List values;
      values.reserve(row.size());
      for (const auto& cell : row) values.push_back(values::cell_value(cell));
      rows.push_back(std::move(values));
    }
    return values::query_result((*table)->columns, std::move(rows));
  });

  env.add_function(
      "run_query",
      [runner = settings.runner,
       default_max = settings.run_query_max_rows](const jinja::Args& args) -> jinja::Result<Value> {
        auto max_rows = max_rows_argument(args);
        if (!max_rows) return karvo::unexpected(max_rows.error());
        if (args.positional.size() > 1) {
          return jinja::fail(jinja::ErrorKind::TooManyArguments, "`run_query` takes one statement");
        }
        auto sql = text_argument(args, "run_query", "sql");
        if (!sql) return karvo::unexpected(sql.error());
        // Arguments are checked before the runner, so a malformed call reports its own mistake
        // even when there is no connection.
        if (!runner)
          return jinja::fail(jinja::ErrorKind::InvalidOperation,
                             "`run_query()` has no connection here");
        // `max_rows` is a result holding an optional. With a default of 50, `max_rows=3` passes 3,
        // while none or no keyword passes 50.
        auto result = runner->run_query(*sql, max_rows->value_or(default_max));
        // The runner's text goes out without a prefix, whereas `columns()` puts the relation in
        // front of it.
        if (!result) return jinja::fail(jinja::ErrorKind::InvalidOperation, result.error());
        return values::query_result(std::move(result->columns), std::move(result->rows));
      });

  env.add_function(
      "columns",
      [runner = settings.runner, cache](const jinja::Args& args) -> jinja::Result<Value> {
        if (args.positional.size() + args.keyword.size() > 1) {
          return jinja::fail(jinja::ErrorKind::TooManyArguments, "`columns` takes one relation");
        }
        auto relation = text_argument(args, "columns", "relation");
        if (!relation) return karvo::unexpected(relation.error());
        {
          // This block ends the lock before the probe, so a slow source doesn't hold up other
          // users of the cache. Two threads may then both miss and probe the same relation; the
          // later one overwrites the entry.
          std::lock_guard lock(cache->mutex);
          auto it = cache->entries.find(*relation);
          if (it != cache->entries.end()) return it->second;
        }
        if (!runner) {
          return jinja::fail(jinja::ErrorKind::InvalidOperation,
                             fmt::format("`columns('{}')` has no connection here", *relation));
        }
        // The false condition asks for the column descriptions without any rows. The alias lets a
        // parenthesised query stand in for a table: `(select 1)` becomes `select * from (select 1)
        // as _karvo_cols where 1=0`.
        auto columns =
            runner->columns(fmt::format("select * from {} as _karvo_cols where 1=0", *relation));
        if (!columns) {
          return jinja::fail(jinja::ErrorKind::InvalidOperation,
                             fmt::format("`columns('{}')` failed: {}", *relation, columns.error()));
        }
        jinja::List list;
        list.reserve(columns->size());
        for (const auto& column : *columns) {
          jinja::Map entry;
          entry.set(Value("name"), Value(column.name));
          entry.set(Value("type"), Value(column.type));
          list.push_back(Value(std::move(entry)));
        }
        Value result(std::move(list));
        std::lock_guard lock(cache->mutex);
        // Only successful probes get this far, so a failed one is tried again on the next call.
        cache->entries[*relation] = result;
        return result;
      });
}

}  // namespace karvo_core::render::detail
