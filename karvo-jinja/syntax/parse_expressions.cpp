// Expressions, from inline `if` down to literals, filters, tests and calls.
#include <cctype>
#include <charconv>
#include <cstdlib>

#include "karvo-jinja/syntax/parser_impl.h"

namespace karvo_jinja::syntax {

// Tells whether a comma list stops at the current token, which is what permits a trailing comma.
// `extra_end` names a word that also ends it, as `recursive` does for a loop's iterable.
bool Parser::at_tuple_end(std::string_view extra_end) const {
  const Token& token = cur();
  if (token.type == TokenType::VariableEnd || token.type == TokenType::BlockEnd || token.type == TokenType::End) return true;
  if (token.type == TokenType::Operator && (token.value == ")" || token.value == "]" || token.value == "}")) return true;
  return !extra_end.empty() && token.type == TokenType::Name && token.value == extra_end;
}

// It is the comma, not the parentheses, that makes a tuple, and a tuple becomes a ListExpr like a
// list literal. `(1)` gives the plain constant, `(1,)` a list of one item and `()` an empty list.
// With no items and no parentheses it is an error.
ExprPtr Parser::parse_tuple(bool with_condexpr, bool explicit_parens, std::string_view extra_end) {
  uint32_t line = cur().line;
  std::vector<ExprPtr> items;
  bool is_tuple = false;
  while (true) {
    if (!items.empty()) {
      if (!skip_op(",")) break;
      is_tuple = true;
    }
    if (at_tuple_end(extra_end)) break;
    items.push_back(parse_expression(with_condexpr));
  }
  if (!is_tuple) {
    if (!items.empty()) return std::move(items.front());
    if (!explicit_parens) unexpected("an expression");
  }
  return make(line, ListExpr{std::move(items)});
}

// Passing false leaves a following `if` unread. parse_for relies on that, since in `for x in items
// if x` the `if` starts the loop's filter and is not an inline condition.
ExprPtr Parser::parse_expression(bool with_condexpr) {
  DepthGuard guard(*this, 1, cur().line);
  if (with_condexpr) return parse_condexpr();
  return parse_or();
}

ExprPtr Parser::parse_condexpr() {
  uint32_t line = cur().line;
  ExprPtr expr = parse_or();
  DepthGuard guard(*this, 0, line);
  // The value comes first and is wrapped once its test is known. Without `else` the third part
  // stays null and a further `if` wraps the result again. The `else` part recurses, so `a if x
  // else b if y else c` groups as `a if x else (b if y else c)`. Each round deepens the tree
  // without recursing here, hence the explicit addition to the guard.
  while (skip_name("if")) {
    guard.add(line);
    ExprPtr test = parse_or();
    ExprPtr otherwise = skip_name("else") ? parse_condexpr() : nullptr;
    expr = make(line, CondExpr{std::move(test), std::move(expr), std::move(otherwise)});
  }
  return expr;
}

// Binds more loosely than comparison: `not a == b` negates the whole comparison.
ExprPtr Parser::parse_not() {
  if (is_name("not")) {
    uint32_t line = cur().line;
    advance();
    DepthGuard guard(*this, 1, line);
    return make(line, Unary{UnaryOp::Not, parse_not()});
  }
  return parse_compare();
}

// A chain becomes one node: `1 < x <= 5` has 1 as first and the pairs (Lt, x) and (Le, 5) as the
// rest. With no operator the operand is returned without a wrapper.
ExprPtr Parser::parse_compare() {
  uint32_t line = cur().line;
  ExprPtr first = parse_math1();
  Compare node;
  static constexpr std::pair<std::string_view, CompareOp> kOps[] = {
      {"==", CompareOp::Eq}, {"!=", CompareOp::Ne}, {"<", CompareOp::Lt},
      {"<=", CompareOp::Le}, {">", CompareOp::Gt},  {">=", CompareOp::Ge}};
  while (true) {
    std::optional<CompareOp> op;
    for (const auto& [text, o] : kOps) {
      if (is_op(text)) op = o;
    }
    if (op) {
      advance();
    } else if (is_name("in")) {
      advance();
      op = CompareOp::In;
    } else if (is_name("not") && is_name("in", 1)) {
      // Both words were checked before either is consumed, so a `not` without `in` after it stays
      // unread.
      advance();
      advance();
      op = CompareOp::NotIn;
    } else {
      break;
    }
    node.rest.emplace_back(*op, parse_math1());
  }
  if (node.rest.empty()) return first;
  node.first = std::move(first);
  return make(line, std::move(node));
}

// The operand of a sign is parsed without filters, so they apply to the signed value: `-1|abs`
// filters the negated 1. Attributes and subscripts bind tighter than the sign, since the inner
// call reads them first: `-a.b` negates `a.b`.
ExprPtr Parser::parse_unary(bool with_filter) {
  uint32_t line = cur().line;
  DepthGuard guard(*this, 1, line);
  ExprPtr node;
  if (skip_op("-")) {
    node = make(line, Unary{UnaryOp::Neg, parse_unary(false)});
  } else if (skip_op("+")) {
    node = make(line, Unary{UnaryOp::Pos, parse_unary(false)});
  } else {
    node = parse_primary();
  }
  node = parse_postfix(std::move(node));
  if (with_filter) node = parse_filter_expr(std::move(node));
  return node;
}

Value Parser::parse_integer(const Token& token) {
  std::string text;
  for (char c : token.value) {
    if (c != '_') text += c;
  }
  int base = 10;
  size_t skip = 0;
  if (text.size() > 1 && text[0] == '0' && std::isalpha(static_cast<unsigned char>(text[1]))) {
    const char prefix = static_cast<char>(std::tolower(static_cast<unsigned char>(text[1])));
    // Base 0 marks a prefix letter that is not known; the check below turns it into an error.
    base = prefix == 'x' ? 16 : prefix == 'o' ? 8 : prefix == 'b' ? 2 : 0;
    skip = 2;
  }
  uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(text.data() + skip, text.data() + text.size(), value, base == 0 ? 10 : base);
  // The number must be used up to its end: `0b12` stops at the 2 and `0x` has no digits, so both
  // are invalid. On overflow from_chars still moves past all the digits, so 18446744073709551616,
  // one over the 64-bit limit, passes here and is reported as too large below.
  if (base == 0 || ec == std::errc::invalid_argument || ptr != text.data() + text.size() || skip == text.size()) {
    fail(token.line, fmt::format("invalid number `{}`", token.value));
  }
  if (ec == std::errc::result_out_of_range) fail(token.line, fmt::format("integer `{}` is too large", token.value));
  return Value(value);
}

ExprPtr Parser::parse_primary() {
  const Token& token = cur();
  uint32_t line = token.line;
  switch (token.type) {
    case TokenType::Name: {
      std::string name = token.value;
      advance();
      // The constant words are settled before a Name node can be made, so a variable with such a
      // name could not be read.
      if (name == "true" || name == "True") return make(line, Const{Value(true)});
      if (name == "false" || name == "False") return make(line, Const{Value(false)});
      if (name == "none" || name == "None") return make(line, Const{Value(None{})});
      // A mention of one of these names sets a flag in the last entry of special_, at the same
      // index as in kSpecial. The Name node is still made as usual.
      if (!special_.empty()) {
        static constexpr std::string_view kSpecial[] = {"varargs", "kwargs", "caller"};
        for (size_t i = 0; i < 3; ++i) {
          if (name == kSpecial[i]) special_.back()[i] = true;
        }
      }
      return make(line, Name{std::move(name)});
    }
    case TokenType::String: {
      std::string text;
      // Adjacent literals are joined, so `'a' 'b'` is the constant "ab".
      while (cur().type == TokenType::String) {
        text += cur().value;
        advance();
      }
      return make(line, Const{Value(std::move(text))});
    }
    case TokenType::Integer: {
      // Read before advance, because `token` refers to the current token.
      Value number = parse_integer(token);
      advance();
      return make(line, Const{std::move(number)});
    }
    case TokenType::Float: {
      const double number = std::strtod(token.value.c_str(), nullptr);
      advance();
      return make(line, Const{Value(number)});
    }
    case TokenType::Operator:
      if (token.value == "(") {
        advance();
        ExprPtr inner = parse_tuple(true, true);
        expect_op(")");
        return inner;
      }
      if (token.value == "[") return parse_list();
      if (token.value == "{") return parse_dict();
      break;
    case TokenType::Data:
    case TokenType::VariableBegin:
    case TokenType::VariableEnd:
    case TokenType::BlockBegin:
    case TokenType::BlockEnd:
    case TokenType::End: break;
  }
  fail(line, fmt::format("unexpected {}", describe_token(token)));
}

ExprPtr Parser::parse_list() {
  uint32_t line = cur().line;
  expect_op("[");
  ListExpr node;
  while (!is_op("]")) {
    if (!node.items.empty()) expect_op(",");
    // Reached after a comma, this permits a trailing one: `[1,]` has one item.
    if (is_op("]")) break;
    node.items.push_back(parse_expression(true));
  }
  expect_op("]");
  return make(line, std::move(node));
}

ExprPtr Parser::parse_dict() {
  uint32_t line = cur().line;
  expect_op("{");
  DictExpr node;
  while (!is_op("}")) {
    if (!node.items.empty()) expect_op(",");
    if (is_op("}")) break;
    // A key is a full expression, so in `{a: 1}` it is a reference to the variable `a`, not the
    // text "a". The pairs keep their source order.
    ExprPtr key = parse_expression(true);
    expect_op(":");
    node.items.emplace_back(std::move(key), parse_expression(true));
  }
  expect_op("}");
  return make(line, std::move(node));
}

// Each step wraps the previous node, so `a.b[0]` is an item lookup on the attribute lookup on `a`.
ExprPtr Parser::parse_postfix(ExprPtr node) {
  DepthGuard guard(*this, 0, cur().line);
  while (is_op(".") || is_op("[")) {
    guard.add(cur().line);
    node = parse_subscript(std::move(node));
  }
  return node;
}

ExprPtr Parser::parse_subscript(ExprPtr node) {
  uint32_t line = cur().line;
  if (skip_op(".")) {
    const Token& token = cur();
    if (token.type == TokenType::Name) {
      std::string name = token.value;
      advance();
      return make(line, GetAttr{std::move(node), std::move(name)});
    }
    // A number after the dot is an item lookup, which makes `a.0` the same tree as `a[0]`.
    if (token.type != TokenType::Integer) unexpected("a name or number");
    Value index = parse_integer(token);
    advance();
    return make(line, GetItem{std::move(node), make(line, Const{std::move(index)})});
  }
  expect_op("[");
  std::vector<ExprPtr> parts(3);
  bool is_slice = false;
  // Reads up to three parts split by colons and leaves omitted ones null. For `[::2]` the first
  // two rounds find only a colon and the third reads 2, so just the step is set. One colon is
  // enough to make it a slice: `[:]` is a slice with no parts.
  for (size_t i = 0; i < 3; ++i) {
    if (!is_op(":") && !is_op("]")) parts[i] = parse_expression(true);
    if (i < 2 && skip_op(":")) {
      is_slice = true;
      continue;
    }
    break;
  }
  expect_op("]");
  if (!is_slice) {
    if (!parts[0]) fail(line, "expected a subscript");
    return make(line, GetItem{std::move(node), std::move(parts[0])});
  }
  return make(line, Slice{std::move(node), std::move(parts[0]), std::move(parts[1]), std::move(parts[2])});
}

// Filters, tests and calls may follow one another in any order, each wrapping what came before: in
// `x|f|g` the result of `f` is the input of `g`. Attributes and subscripts are read again after
// each one, so `f(x).y(z)` calls `y` of the first call's result.
ExprPtr Parser::parse_filter_expr(ExprPtr node) {
  DepthGuard guard(*this, 0, cur().line);
  while (true) {
    uint32_t line = cur().line;
    if (skip_op("|")) {
      guard.add(line);
      node = parse_filter(std::move(node));
    } else if (is_name("is")) {
      guard.add(line);
      node = parse_test(std::move(node));
    } else if (is_op("(")) {
      guard.add(line);
      CallArgs args = parse_call_args();
      node = make(line, Call{std::move(node), std::move(args)});
    } else {
      return node;
    }
    node = parse_postfix(std::move(node));
  }
}

std::string Parser::parse_dotted_name() {
  std::string name = expect_name();
  // The dot is taken only when a name follows; otherwise it is left for parse_postfix.
  while (is_op(".") && peek().type == TokenType::Name) {
    advance();
    name += "." + expect_name();
  }
  return name;
}

// The caller has already consumed any `|`. `input` is null when called through parse_filter_chain.
ExprPtr Parser::parse_filter(ExprPtr input) {
  uint32_t line = cur().line;
  FilterExpr node;
  node.input = std::move(input);
  node.name = parse_dotted_name();
  if (is_op("(")) node.args = parse_call_args();
  return make(line, std::move(node));
}

ExprPtr Parser::parse_test(ExprPtr input) {
  uint32_t line = cur().line;
  // Steps over `is`, which the caller has only looked at, unlike the `|` of a filter.
  advance();
  bool negated = skip_name("not");
  TestExpr node;
  node.input = std::move(input);
  node.name = parse_dotted_name();
  const Token& token = cur();
  if (is_op("(")) {
    node.args = parse_call_args();
  } else if ((token.type == TokenType::Name || token.type == TokenType::String || token.type == TokenType::Integer ||
              token.type == TokenType::Float || is_op("[") || is_op("{")) &&
             !is_name("else") && !is_name("or") && !is_name("and")) {
    if (is_name("is")) fail(token.line, "tests can't be chained with `is`");
    // One argument may stand without parentheses, as in `x is divisibleby 3`. It is just a primary
    // with its attributes and subscripts, so an operator after it is not part of the argument.
    node.args.positional.push_back(parse_postfix(parse_primary()));
  }
  ExprPtr test = make(line, std::move(node));
  // `is not` has no node of its own; it is the plain test inside a Not.
  if (negated) return make(line, Unary{UnaryOp::Not, std::move(test)});
  return test;
}

// Enforces the order of arguments: positional ones come before all others, and nothing follows
// `**`. Keywords may come before or after `*`, so `f(1, *a, k=2, **kw)` passes and `f(k=1, 2)`
// fails. Order errors carry the line of the opening parenthesis.
CallArgs Parser::parse_call_args() {
  uint32_t line = cur().line;
  expect_op("(");
  CallArgs args;
  bool need_comma = false;
  auto ensure = [&](bool ok) {
    if (!ok) fail(line, "invalid syntax for a call");
  };
  while (!is_op(")")) {
    if (need_comma) {
      expect_op(",");
      // Permits a trailing comma before the closing parenthesis.
      if (is_op(")")) break;
    }
    if (skip_op("*")) {
      ensure(!args.star_args && !args.star_kwargs);
      args.star_args = parse_expression(true);
    } else if (skip_op("**")) {
      ensure(!args.star_kwargs);
      // The look one token ahead for `=` is what separates the keyword argument in `f(a=1)` from
      // the positional one in `f(a)`.
      args.star_kwargs = parse_expression(true);
    } else if (cur().type == TokenType::Name && is_op("=", 1)) {
      ensure(!args.star_kwargs);
      std::string key = cur().value;
      advance();
      advance();
      args.keyword.emplace_back(std::move(key), parse_expression(true));
    } else {
      ensure(!args.star_args && !args.star_kwargs && args.keyword.empty());
      args.positional.push_back(parse_expression(true));
    }
    need_comma = true;
  }
  expect_op(")");
  return args;
}

}  // namespace karvo_jinja::syntax
