// Built-in tests (`x is odd`, `x is divisibleby 3`, ...). `defined` and
// `undefined` are handled by the evaluator, which alone may see undefined values.
#include <fmt/format.h>

#include "karvo-jinja/render/core.h"
#include "karvo-jinja/render/ops.h"

namespace karvo_jinja::render {
namespace {

Result<const Value*> one_arg(const Args& args, std::string_view name) {
  if (args.positional.size() + args.keyword.size() != 1) {
    return fail(ErrorKind::InvalidOperation, fmt::format("test `{}` takes exactly one argument", name));
  }
  return args.positional.empty() ? &args.keyword[0].second : &args.positional[0];
}

Test type_test(bool (*pred)(const Value&)) {
  return [pred](const Value& v, const Args&) -> Result<bool> { return pred(v); };
}

Test compare_test(syntax::CompareOp op, std::string name) {
  return [op, name](const Value& v, const Args& args) -> Result<bool> {
    auto other = one_arg(args, name);
    if (!other) return karvo::unexpected(std::move(other.error()));
    return compare_op(op, v, **other);
  };
}

Result<int64_t> integer_input(const Value& v, std::string_view name) {
  if (v.is_integer()) {
    if (auto i = v.as_int()) return *i;
    return static_cast<int64_t>(std::get<uint64_t>(v.storage()) & 1);
  }
  return fail(ErrorKind::InvalidOperation, fmt::format("test `{}` needs an integer, not `{}`", name, v.kind_name()));
}

ObjectShape shape(const Value& v) { return v.as_object() ? v.as_object()->shape() : ObjectShape::Plain; }

}  // namespace

void register_tests(Core& core) {
  auto& t = core.tests;
  t["none"] = type_test([](const Value& v) { return v.is_none(); });
  t["string"] = type_test([](const Value& v) { return v.is_string(); });
  t["number"] = type_test([](const Value& v) { return v.is_number() || v.is_bool(); });
  t["integer"] = type_test([](const Value& v) { return v.is_integer(); });
  t["float"] = type_test([](const Value& v) { return v.is_float(); });
  t["boolean"] = type_test([](const Value& v) { return v.is_bool(); });
  t["true"] = type_test([](const Value& v) { return v.is_bool() && v.as_bool_unchecked(); });
  t["false"] = type_test([](const Value& v) { return v.is_bool() && !v.as_bool_unchecked(); });
  t["mapping"] = type_test([](const Value& v) { return v.is_map() || shape(v) == ObjectShape::Map; });
  t["sequence"] = type_test([](const Value& v) {
    return v.is_list() || v.is_string() || v.is_map() || shape(v) != ObjectShape::Plain;
  });
  t["iterable"] = type_test([](const Value& v) {
    return v.is_list() || v.is_string() || v.is_map() || (v.as_object() && v.as_object()->iterate());
  });
  t["callable"] = type_test([](const Value& v) { return v.as_object() && v.as_object()->is_callable(); });
  t["lower"] = type_test([](const Value& v) { return v.is_string() && to_lower(*v.as_string()) == *v.as_string(); });
  t["upper"] = type_test([](const Value& v) { return v.is_string() && to_upper(*v.as_string()) == *v.as_string(); });
  t["escaped"] = type_test([](const Value&) { return false; });
  t["odd"] = [](const Value& v, const Args&) -> Result<bool> {
    auto i = integer_input(v, "odd");
    if (!i) return karvo::unexpected(std::move(i.error()));
    return *i % 2 != 0;
  };
  t["even"] = [](const Value& v, const Args&) -> Result<bool> {
    auto i = integer_input(v, "even");
    if (!i) return karvo::unexpected(std::move(i.error()));
    return *i % 2 == 0;
  };
  t["divisibleby"] = [](const Value& v, const Args& args) -> Result<bool> {
    auto other = one_arg(args, "divisibleby");
    if (!other) return karvo::unexpected(std::move(other.error()));
    auto mod = binary_op(syntax::BinaryOp::Mod, v, **other);
    if (!mod) return karvo::unexpected(std::move(mod.error()));
    return values_equal(*mod, Value(0));
  };
  t["in"] = [](const Value& v, const Args& args) -> Result<bool> {
    auto other = one_arg(args, "in");
    if (!other) return karvo::unexpected(std::move(other.error()));
    return contains(**other, v);
  };
  t["sameas"] = [](const Value& v, const Args& args) -> Result<bool> {
    auto other = one_arg(args, "sameas");
    if (!other) return karvo::unexpected(std::move(other.error()));
    const Value& o = **other;
    if (v.storage().index() != o.storage().index()) return false;
    if (v.is_none()) return true;
    if (v.is_bool()) return v.as_bool_unchecked() == o.as_bool_unchecked();
    if (v.is_list()) return v.as_list() == o.as_list();
    if (v.is_map()) return v.as_map() == o.as_map();
    if (v.is_object()) return v.as_object() == o.as_object();
    return values_equal(v, o);
  };
  t["filter"] = [&core](const Value& v, const Args&) -> Result<bool> {
    return v.is_string() && core.filters.count(*v.as_string()) > 0;
  };
  t["test"] = [&core](const Value& v, const Args&) -> Result<bool> {
    return v.is_string() && (core.tests.count(*v.as_string()) > 0 || *v.as_string() == "defined" ||
                             *v.as_string() == "undefined");
  };
  using syntax::CompareOp;
  const std::pair<std::vector<std::string>, CompareOp> comparisons[] = {
      {{"eq", "equalto", "=="}, CompareOp::Eq}, {{"ne", "!="}, CompareOp::Ne},
      {{"lt", "lessthan", "<"}, CompareOp::Lt}, {{"le", "<="}, CompareOp::Le},
      {{"gt", "greaterthan", ">"}, CompareOp::Gt}, {{"ge", ">="}, CompareOp::Ge}};
  for (const auto& [names, op] : comparisons) {
    for (const auto& name : names) t[name] = compare_test(op, name);
  }
}

}  // namespace karvo_jinja::render
