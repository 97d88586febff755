// Built-in tests (`x is odd`, `x is divisibleby 3`, ...). `defined` and
// `undefined` are handled by the evaluator, which alone may see undefined values.
#include <fmt/format.h>

#include "karvo-jinja/render/core.h"
#include "karvo-jinja/render/ops.h"

namespace karvo_jinja::render {
namespace {

// Accepts the argument by position or by keyword, whatever the keyword's name. The returned
// pointer refers into `args` and is valid only as long as `args` is.
Result<const Value*> one_arg(const Args& args, std::string_view name) {
  if (args.positional.size() + args.keyword.size() != 1) {
    return fail(ErrorKind::InvalidOperation, fmt::format("test `{}` takes exactly one argument", name));
  }
  return args.positional.empty() ? &args.keyword[0].second : &args.positional[0];
}

// Wraps a plain predicate as a test that can't fail and ignores its arguments. Because it takes a
// function pointer, the lambdas passed to it must not capture anything.
Test type_test(bool (*holds)(const Value&)) {
  return [holds](const Value& input, const Args&) -> Result<bool> { return holds(input); };
}

// The operator and name are captured by value because the returned test outlives this call. Errors
// from one_arg and from the comparison are both passed on.
Test compare_test(syntax::CompareOp op, std::string name) {
  return [op, name](const Value& input, const Args& args) -> Result<bool> {
    auto other = one_arg(args, name);
    if (!other) return karvo::unexpected(std::move(other.error()));
    return compare_op(op, input, **other);
  };
}

// The result is good for parity checks only. An unsigned value too large for int64_t is reduced to
// its lowest bit, so 2^63 + 1 comes back as 1, which is still odd.
Result<int64_t> integer_input(const Value& input, std::string_view name) {
  if (input.is_integer()) {
    if (auto number = input.as_int()) return *number;
    return static_cast<int64_t>(std::get<uint64_t>(input.storage()) & 1);
  }
  return fail(ErrorKind::InvalidOperation,
              fmt::format("test `{}` needs an integer, not `{}`", name, input.kind_name()));
}

// Non-objects count as Plain, so callers can test the shape without a null check.
ObjectShape shape(const Value& input) {
  return input.as_object() ? input.as_object()->shape() : ObjectShape::Plain;
}

// True when changing the case leaves the string as it is. A string without letters, such as "123",
// or an empty one therefore passes both `lower` and `upper`.
bool keeps_case(const Value& input, std::string (*change_case)(std::string_view)) {
  return input.is_string() && change_case(*input.as_string()) == *input.as_string();
}

}  // namespace

void register_tests(Core& core) {
  auto& tests = core.tests;
  tests["none"] = type_test([](const Value& input) { return input.is_none(); });
  tests["string"] = type_test([](const Value& input) { return input.is_string(); });
  // Booleans count as numbers here.
  tests["number"] = type_test([](const Value& input) { return input.is_number() || input.is_bool(); });
  tests["integer"] = type_test([](const Value& input) { return input.is_integer(); });
  tests["float"] = type_test([](const Value& input) { return input.is_float(); });
  tests["boolean"] = type_test([](const Value& input) { return input.is_bool(); });
  // The is_bool check must come first, since the unchecked accessor relies on it.
  tests["true"] = type_test([](const Value& input) { return input.is_bool() && input.as_bool_unchecked(); });
  tests["false"] = type_test([](const Value& input) { return input.is_bool() && !input.as_bool_unchecked(); });
  tests["mapping"] =
      type_test([](const Value& input) { return input.is_map() || shape(input) == ObjectShape::Map; });
  // Wider than lists: strings, maps and every object whose shape isn't Plain pass too.
  tests["sequence"] = type_test([](const Value& input) {
    return input.is_list() || input.is_string() || input.is_map() || shape(input) != ObjectShape::Plain;
  });
  tests["iterable"] = type_test([](const Value& input) {
    // Asks the object by actually calling its iterate(), so the test costs whatever that call
    // costs.
    return input.is_list() || input.is_string() || input.is_map() ||
           (input.as_object() && input.as_object()->iterate());
  });
  tests["callable"] =
      type_test([](const Value& input) { return input.as_object() && input.as_object()->is_callable(); });
  tests["lower"] = type_test([](const Value& input) { return keeps_case(input, to_lower); });
  tests["upper"] = type_test([](const Value& input) { return keeps_case(input, to_upper); });
  tests["escaped"] = type_test([](const Value&) { return false; });
  tests["odd"] = [](const Value& input, const Args&) -> Result<bool> {
    auto number = integer_input(input, "odd");
    if (!number) return karvo::unexpected(std::move(number.error()));
    // Compared with 0, not 1, because C++ gives a negative remainder for negative numbers: -3 % 2
    // is -1.
    return *number % 2 != 0;
  };
  tests["even"] = [](const Value& input, const Args&) -> Result<bool> {
    auto number = integer_input(input, "even");
    if (!number) return karvo::unexpected(std::move(number.error()));
    return *number % 2 == 0;
  };
  tests["divisibleby"] = [](const Value& input, const Args& args) -> Result<bool> {
    auto other = one_arg(args, "divisibleby");
    if (!other) return karvo::unexpected(std::move(other.error()));
    // Uses the template's own modulo, so any error it reports becomes the error of this test. For
    // 9 and 3 the remainder is 0 and the test holds; for 7 and 3 it is 1 and it doesn't.
    auto mod = binary_op(syntax::BinaryOp::Mod, input, **other);
    if (!mod) return karvo::unexpected(std::move(mod.error()));
    return values_equal(*mod, Value(0));
  };
  tests["in"] = [](const Value& input, const Args& args) -> Result<bool> {
    auto other = one_arg(args, "in");
    if (!other) return karvo::unexpected(std::move(other.error()));
    // The operands swap places: the test's argument is the container and the input is the item
    // looked for.
    return contains(**other, input);
  };
  tests["sameas"] = [](const Value& input, const Args& args) -> Result<bool> {
    auto other = one_arg(args, "sameas");
    if (!other) return karvo::unexpected(std::move(other.error()));
    const Value& candidate = **other;
    // Values stored as different types are never the same, so `true` is not the same as 1. This
    // check also guarantees that the candidate has the input's type in the branches below.
    if (input.storage().index() != candidate.storage().index()) return false;
    if (input.is_none()) return true;
    if (input.is_bool()) return input.as_bool_unchecked() == candidate.as_bool_unchecked();
    if (input.is_list()) return input.as_list() == candidate.as_list();
    if (input.is_map()) return input.as_map() == candidate.as_map();
    // Objects are compared by address, so two separate objects with equal contents are different.
    // Types not handled above, such as strings and numbers, fall through to comparison by value.
    if (input.is_object()) return input.as_object() == candidate.as_object();
    return values_equal(input, candidate);
  };
  // Captures `core` by reference and looks the name up when the test runs, so filters registered
  // later are found too. The Core passed in must stay at the same address while its tests are in
  // use.
  tests["filter"] = [&core](const Value& input, const Args&) -> Result<bool> {
    return input.is_string() && core.filters.count(*input.as_string()) > 0;
  };
  tests["test"] = [&core](const Value& input, const Args&) -> Result<bool> {
    if (!input.is_string()) return false;
    const std::string& name = *input.as_string();
    // The evaluator handles these two names itself and they are not in the table, so they are
    // added by hand.
    return core.tests.count(name) > 0 || name == "defined" || name == "undefined";
  };
  using syntax::CompareOp;
  // Each row lists the aliases of one operator; every alias gets its own entry, and errors quote
  // the alias that was used.
  const std::pair<std::vector<std::string>, CompareOp> comparisons[] = {
      {{"eq", "equalto", "=="}, CompareOp::Eq}, {{"ne", "!="}, CompareOp::Ne},
      {{"lt", "lessthan", "<"}, CompareOp::Lt}, {{"le", "<="}, CompareOp::Le},
      {{"gt", "greaterthan", ">"}, CompareOp::Gt}, {{"ge", ">="}, CompareOp::Ge}};
  for (const auto& [names, op] : comparisons) {
    for (const auto& name : names) tests[name] = compare_test(op, name);
  }
}

}  // namespace karvo_jinja::render
