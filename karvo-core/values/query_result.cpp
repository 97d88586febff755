// The QueryResult and Row objects: sequences of rows and of values whose
// columns can also be reached by name.
#include <fmt/format.h>

#include "karvo-core/values/values.h"

namespace karvo_core::values {

namespace jinja = karvo_jinja;
using jinja::Value;

namespace {

using Names = std::shared_ptr<const std::vector<std::string>>;

// Accepts plain zero-based positions only; a negative index doesn't count from the end. With size
// 3, keys 0 to 2 come back as they are, while -1, 3 and a key that isn't an integer give nullopt.
// as_int can also come back empty, which ends the same way.
std::optional<std::size_t> index_of(const Value& key, std::size_t size) {
  auto index = key.is_integer() ? key.as_int() : std::nullopt;
  if (!index || *index < 0 || static_cast<std::uint64_t>(*index) >= size) return std::nullopt;
  return static_cast<std::size_t>(*index);
}

// The first match wins, so a repeated name means its leftmost column: in id, amount, id the name
// `id` gives 0, and the column at 2 can be reached by position alone.
std::optional<std::size_t> column_named(const std::vector<std::string>& names,
                                        std::string_view name) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

// One row of a result. The column names are shared with the QueryResult and its other rows, so a
// row stays usable on its own after a template has pulled it out.
class Row : public jinja::Object {
 public:
  Row(Names columns, jinja::List values)
      : columns_(std::move(columns)), values_(std::move(values)) {}

  std::string type_name() const override { return "Row"; }
  jinja::ObjectShape shape() const override { return jinja::ObjectShape::Sequence; }
  Value attribute(std::string_view name) const override {
    auto at = column_named(*columns_, name);
    // The second test covers a row with fewer values than there are column names. Both misses give
    // Undefined instead of an error, so a template can ask `is defined`.
    if (!at || *at >= values_.size()) return jinja::Undefined{std::string(name)};
    return values_[*at];
  }
  Value item(const Value& key) const override {
    // String keys take the name lookup, so row['amount'] and row.amount can't differ.
    if (const auto* name = key.as_string()) return attribute(*name);
    auto at = index_of(key, values_.size());
    if (!at) return jinja::Undefined{};
    return values_[*at];
  }
  std::optional<std::size_t> length() const override { return values_.size(); }
  std::optional<jinja::List> iterate() const override { return values_; }
  jinja::Result<std::string> display() const override { return jinja::to_display(Value(values_)); }

  const jinja::List& values() const { return values_; }

 private:
  Names columns_;
  jinja::List values_;
};

class QueryResult : public jinja::Object {
 public:
  QueryResult(Names columns, std::vector<std::shared_ptr<Row>> rows)
      : columns_(std::move(columns)), rows_(std::move(rows)) {}

  std::string type_name() const override { return "QueryResult"; }
  jinja::ObjectShape shape() const override { return jinja::ObjectShape::Sequence; }
  Value attribute(std::string_view name) const override {
    if (name == "rows") return Value(row_values());
    if (name == "columns") {
      jinja::List names(columns_->begin(), columns_->end());
      return Value(std::move(names));
    }
    return jinja::Undefined{std::string(name)};
  }
  Value item(const Value& key) const override {
    if (const auto* name = key.as_string()) return attribute(*name);
    auto at = index_of(key, rows_.size());
    if (!at) return jinja::Undefined{};
    return Value(std::shared_ptr<jinja::Object>(rows_[*at]));
  }
  jinja::Result<Value> call_method(std::string_view name, const jinja::Args& args) const override {
    if (name == "column") return column(args);
    return Object::call_method(name, args);
  }
  std::optional<std::size_t> length() const override { return rows_.size(); }
  std::optional<jinja::List> iterate() const override { return row_values(); }
  jinja::Result<std::string> display() const override {
    jinja::List rows;
    rows.reserve(rows_.size());
    for (const auto& row : rows_) rows.push_back(Value(row->values()));
    return jinja::to_display(Value(std::move(rows)));
  }

 private:
  jinja::List row_values() const {
    jinja::List rows;
    rows.reserve(rows_.size());
    // Each entry shares ownership of the existing Row; only the list around them is new on each
    // call.
    for (const auto& row : rows_) rows.push_back(Value(std::shared_ptr<jinja::Object>(row)));
    return rows;
  }

  jinja::Result<Value> column(const jinja::Args& args) const {
    // The sum rejects extra arguments of either sort, and the empty test rejects a lone keyword
    // argument, whose count is also 1. positional[0] below relies on it.
    if (args.positional.size() + args.keyword.size() != 1 || args.positional.empty()) {
      return jinja::fail(jinja::ErrorKind::InvalidOperation,
                         "`column()` takes one column name or index");
    }
    const Value& x = args.positional[0];
    std::optional<std::size_t> at;
    if (const auto* name = x.as_string()) {
      at = column_named(*columns_, *name);
      // An unknown column is an error here, unlike row lookups, which give Undefined.
      if (!at) {
        return jinja::fail(
            jinja::ErrorKind::InvalidOperation,
            fmt::format("no column `{}` (columns: {})", *name, fmt::join(*columns_, ", ")));
      }
    } else {
      at = index_of(x, columns_->size());
      if (!at) {
        auto shown = jinja::to_display(x);
        return jinja::fail(jinja::ErrorKind::InvalidOperation,
                           fmt::format("no column {}", shown ? *shown : x.kind_name()));
      }
    }
    jinja::List out;
    out.reserve(rows_.size());
    // Goes through Row::item, so a row too short for this column adds an Undefined and the list
    // keeps one entry per row.
    for (const auto& row : rows_) out.push_back(row->item(Value(static_cast<std::int64_t>(*at))));
    return Value(std::move(out));
  }

  Names columns_;
  std::vector<std::shared_ptr<Row>> rows_;
};

}  // namespace

Value query_result(std::vector<std::string> columns, std::vector<jinja::List> rows) {
  auto names = std::make_shared<const std::vector<std::string>>(std::move(columns));
  std::vector<std::shared_ptr<Row>> wrapped;
  wrapped.reserve(rows.size());
  // Each Row takes a copy of the shared pointer, so names may be moved into the QueryResult only
  // after this loop.
  for (auto& row : rows) wrapped.push_back(std::make_shared<Row>(names, std::move(row)));
  return Value(std::shared_ptr<jinja::Object>(
      std::make_shared<QueryResult>(std::move(names), std::move(wrapped))));
}

}  // namespace karvo_core::values
