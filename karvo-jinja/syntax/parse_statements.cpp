// Statement tags: if, for, set, macro, call, filter, import, from, include, with.
#include "karvo-jinja/syntax/parser_impl.h"

namespace karvo_jinja::syntax {

// Parses statements until a tag opens with one of the words in `ends`. It returns with that word
// as the current token, its `{%` consumed, so the caller can tell which word it was and must
// finish the tag. An empty `opener` means that no block is open, and the end of the template is
// then a normal end.
Body Parser::subparse(std::initializer_list<std::string_view> ends, std::string_view opener, uint32_t open_line) {
  DepthGuard guard(*this, 1, open_line);
  Body body;
  while (true) {
    const Token& token = cur();
    switch (token.type) {
      case TokenType::Data:
        body.push_back(make_stmt(token.line, Data{token.value}));
        advance();
        break;
      case TokenType::VariableBegin: {
        uint32_t line = token.line;
        advance();
        // A comma list is accepted here, so `{{ a, b }}` outputs one list; an empty `{{ }}` is an
        // error.
        ExprPtr expr = parse_tuple(true, false);
        if (cur().type != TokenType::VariableEnd) unexpected("end of print statement");
        advance();
        body.push_back(make_stmt(line, Output{std::move(expr)}));
        break;
      }
      case TokenType::BlockBegin: {
        advance();
        if (cur().type == TokenType::Name) {
          for (auto end : ends) {
            if (cur().value == end) return body;
          }
        }
        body.push_back(parse_statement());
        break;
      }
      case TokenType::End:
        if (!opener.empty()) {
          // The message names the last word in `ends`, so callers must list the real closing tag
          // last, as in "elif", "else", "endif". The line is that of the opening tag.
          fail(open_line, fmt::format("unexpected end of template; the `{}` block opened here is never closed "
                                      "(expected `{}`)",
                                      opener, *(ends.end() - 1)));
        }
        return body;
      case TokenType::VariableEnd:
      case TokenType::BlockEnd:
      case TokenType::Name:
      case TokenType::String:
      case TokenType::Integer:
      case TokenType::Float:
      case TokenType::Operator: unexpected("template data or a tag");
    }
  }
}

StmtPtr Parser::parse_statement() {
  if (cur().type != TokenType::Name) unexpected("a statement name");
  const std::string keyword = cur().value;
  // Taken before the keyword is consumed, so the node and its errors carry the line of the tag's
  // keyword even when the tag spans several lines.
  uint32_t line = cur().line;
  advance();
  if (keyword == "if") return parse_if(line);
  if (keyword == "for") return parse_for(line);
  if (keyword == "set") return parse_set(line);
  if (keyword == "macro") return parse_macro(line);
  if (keyword == "call") return parse_call_block(line);
  if (keyword == "filter") return parse_filter_block(line);
  if (keyword == "import") return parse_import(line);
  if (keyword == "from") return parse_from(line);
  if (keyword == "include") return parse_include(line);
  if (keyword == "with") return parse_with(line);
  // An enclosing subparse returns on the words it waits for, so these arrive here only when they
  // are out of place, such as an `endfor` inside an open `if`. Any other word starting with "end"
  // is reported the same way.
  if (keyword.rfind("end", 0) == 0 || keyword == "else" || keyword == "elif") {
    fail(line, fmt::format("unexpected `{}`", keyword));
  }
  fail(line, fmt::format("unknown tag `{}`", keyword));
}

StmtPtr Parser::parse_if(uint32_t line) {
  If node;
  // Each round reads one test and its body. After `elif` the next round starts directly at the new
  // test.
  while (true) {
    IfBranch branch;
    branch.test = parse_tuple(false, false);
    expect_block_end();
    branch.body = subparse({"elif", "else", "endif"}, "if", line);
    node.branches.push_back(std::move(branch));
    if (skip_name("elif")) continue;
    if (skip_name("else")) {
      expect_block_end();
      // Only `endif` ends this part, so a second `else` or a late `elif` falls through to
      // parse_statement and is reported as unexpected.
      node.otherwise = subparse({"endif"}, "if", line);
    }
    end_tag();
    return make_stmt(line, std::move(node));
  }
}

StmtPtr Parser::parse_for(uint32_t line) {
  For node;
  node.target = parse_target(false);
  if (!skip_name("in")) unexpected("`in`");
  // Neither the inline `if` nor the word `recursive` may be swallowed by the iterable. In `for k,
  // v in d if v recursive` this stops after `d`, the filter is `v`, and the flag is read last.
  node.iter = parse_tuple(false, false, "recursive");
  if (skip_name("if")) node.filter = parse_expression(true);
  node.recursive = skip_name("recursive");
  expect_block_end();
  node.body = subparse({"else", "endfor"}, "for", line);
  if (skip_name("else")) {
    expect_block_end();
    node.otherwise = subparse({"endfor"}, "for", line);
  }
  end_tag();
  return make_stmt(line, std::move(node));
}

StmtPtr Parser::parse_set(uint32_t line) {
  Target target = parse_target(true);
  // The `=` decides the form. With it the tag is complete and a comma list is one value: `set x =
  // 1, 2` assigns a list. Without it a body up to `endset` follows, optionally with filters, as in
  // `set x | upper`.
  if (skip_op("=")) {
    ExprPtr value = parse_tuple(true, false);
    expect_block_end();
    return make_stmt(line, Set{std::move(target), std::move(value)});
  }
  SetBlock node;
  node.target = std::move(target);
  if (node.target.unpack || !node.target.attribute.empty()) fail(line, "a block `set` assigns to one name");
  node.filters = parse_filter_chain(false);
  expect_block_end();
  node.body = subparse({"endset"}, "set", line);
  end_tag();
  return make_stmt(line, std::move(node));
}

Target Parser::parse_target(bool allow_attribute) {
  Target target;
  bool parens = skip_op("(");
  uint32_t line = cur().line;
  target.names.push_back(expect_name());
  // Only parse_set asks for this form, so loops and `with` cannot assign to an attribute. It is a
  // single dotted step and cannot be combined with unpacking.
  if (allow_attribute && !parens && is_op(".")) {
    advance();
    target.attribute = expect_name();
    return target;
  }
  while (skip_op(",")) {
    if (cur().type != TokenType::Name) break;
    target.names.push_back(expect_name());
    // A second name turns the target into an unpacking one: `a, b` gives two names and sets the
    // flag.
    target.unpack = true;
  }
  if (parens) expect_op(")");
  if (parens && target.names.size() == 1) target.unpack = true;
  for (const auto& name : target.names) {
    // parse_primary reads these words as constants, so a variable with such a name could never be
    // read back.
    if (name == "true" || name == "false" || name == "none" || name == "True" || name == "False" || name == "None") {
      fail(line, fmt::format("can't assign to `{}`", name));
    }
  }
  return target;
}

Signature Parser::parse_signature() {
  Signature sig;
  expect_op("(");
  while (!is_op(")")) {
    if (!sig.params.empty()) expect_op(",");
    if (is_op(")")) break;
    uint32_t line = cur().line;
    Param param;
    param.name = expect_name();
    if (skip_op("=")) {
      param.default_value = parse_expression(true);
    } else if (!sig.params.empty() && sig.params.back().default_value) {
      fail(line, "a parameter without a default follows one with a default");
    }
    sig.params.push_back(std::move(param));
  }
  expect_op(")");
  return sig;
}

StmtPtr Parser::parse_macro(uint32_t line) {
  Macro node;
  node.name = expect_name();
  node.signature = parse_signature();
  expect_block_end();
  // No end_tag follows as it does in parse_for; parse_macro_body is handed the end word along with
  // the signature.
  node.body = parse_macro_body(node.signature, {"endmacro"}, "macro", line);
  return make_stmt(line, std::move(node));
}

StmtPtr Parser::parse_call_block(uint32_t line) {
  CallBlock node;
  // A parenthesis straight after `call` is read as the parameter list, not as the start of the
  // expression. Without one the signature stays empty.
  if (is_op("(")) node.signature = parse_signature();
  node.call = parse_expression(true);
  // The outermost node must be the call, so `call f(1)|upper` is refused: its outermost node is a
  // filter.
  if (!std::holds_alternative<Call>(node.call->node)) fail(line, "`call` needs a call expression");
  expect_block_end();
  node.body = parse_macro_body(node.signature, {"endcall"}, "call", line);
  return make_stmt(line, std::move(node));
}

StmtPtr Parser::parse_filter_block(uint32_t line) {
  FilterBlock node;
  node.filters = parse_filter_chain(true);
  expect_block_end();
  node.body = subparse({"endfilter"}, "filter", line);
  end_tag();
  return make_stmt(line, std::move(node));
}

// Collects filters in source order, each with a null input. `first_without_pipe` is for `filter
// upper|trim`, where the first name follows the keyword directly; in a block `set` every filter
// needs its `|`.
std::vector<ExprPtr> Parser::parse_filter_chain(bool first_without_pipe) {
  std::vector<ExprPtr> filters;
  bool first = true;
  while ((first && first_without_pipe) || is_op("|")) {
    if (!(first && first_without_pipe)) advance();
    first = false;
    filters.push_back(parse_filter(nullptr));
  }
  return filters;
}

// Consumes the two words only when both are there. The empty result lets each caller apply its own
// default: false for imports, true for includes.
std::optional<bool> Parser::parse_context() {
  if ((is_name("with") || is_name("without")) && is_name("context", 1)) {
    bool with = cur().value == "with";
    advance();
    advance();
    return with;
  }
  return std::nullopt;
}

StmtPtr Parser::parse_import(uint32_t line) {
  Import node;
  node.templ = parse_expression(true);
  if (!skip_name("as")) unexpected("`as`");
  node.alias = expect_name();
  node.with_context = parse_context().value_or(false);
  expect_block_end();
  return make_stmt(line, std::move(node));
}

StmtPtr Parser::parse_from(uint32_t line) {
  FromImport node;
  node.templ = parse_expression(true);
  if (!skip_name("import")) unexpected("`import`");
  while (true) {
    // Checked before a name is read, so that in `import a, with context` the word `with` is not
    // taken for an import.
    if (auto ctx = parse_context()) {
      node.with_context = *ctx;
      break;
    }
    if (cur().type != TokenType::Name) break;
    std::string name = expect_name();
    // Without `as` the name serves as its own alias: `import a as b, c` gives the pairs (a, b) and
    // (c, c).
    std::string alias = skip_name("as") ? expect_name() : name;
    node.names.emplace_back(std::move(name), std::move(alias));
    if (!skip_op(",")) {
      if (auto ctx = parse_context()) node.with_context = *ctx;
      break;
    }
  }
  if (node.names.empty()) unexpected("a name to import");
  expect_block_end();
  return make_stmt(line, std::move(node));
}

StmtPtr Parser::parse_include(uint32_t line) {
  Include node;
  node.templ = parse_expression(true);
  // Both words are needed, and they must come before `with context` or `without context`, which is
  // read afterwards.
  if (is_name("ignore") && is_name("missing", 1)) {
    advance();
    advance();
    node.ignore_missing = true;
  }
  node.with_context = parse_context().value_or(true);
  expect_block_end();
  return make_stmt(line, std::move(node));
}

StmtPtr Parser::parse_with(uint32_t line) {
  With node;
  // A `with` tag without assignments is accepted. Between assignments a comma is required, and a
  // name must follow it.
  while (cur().type != TokenType::BlockEnd) {
    if (!node.assignments.empty()) expect_op(",");
    Target target = parse_target(false);
    expect_op("=");
    // Reads a single expression rather than a tuple, because the comma separates assignments here:
    // `with a=1, b=2` has two.
    node.assignments.emplace_back(std::move(target), parse_expression(true));
  }
  expect_block_end();
  node.body = subparse({"endwith"}, "with", line);
  end_tag();
  return make_stmt(line, std::move(node));
}

}  // namespace karvo_jinja::syntax
