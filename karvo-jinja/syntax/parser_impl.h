// The parser's state and grammar, shared by the files that implement it:
// statements in parse_statements.cpp, expressions in parse_expressions.cpp.
// Internal to karvo_jinja::syntax; callers use parse() in parser.h. Errors
// leave as ParseFailure, which parse() turns into a Result.
#pragma once

#include <fmt/format.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-jinja/syntax/ast.h"
#include "karvo-jinja/syntax/lexer.h"

namespace karvo_jinja::syntax {

// Carries an error out of any depth of the grammar by throwing, so the grammar methods can return
// plain nodes instead of a Result.
struct ParseFailure {
  Error error;
};

// A recursive-descent parser over one token list. The list must not be empty: cur() indexes it
// unchecked and peek() computes its size minus one.
class Parser {
 public:
  Parser(std::vector<Token> tokens, std::string name, size_t max_depth)
      : tokens_(std::move(tokens)), name_(std::move(name)), max_depth_(max_depth) {}

  Body parse_template() {
    Body body = subparse({}, "", 0);
    return body;
  }

 private:
  // ---- token helpers
  const Token& cur() const { return tokens_[pos_]; }
  // Clamps to the last token, so looking too far ahead is harmless: with 5 tokens and pos_ at 4,
  // peek(1) gives tokens_[4] again.
  const Token& peek(size_t ahead = 1) const { return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)]; }
  // Stays on the last token at the end, which keeps cur() valid. A loop must therefore stop on
  // what the token is, not count on the cursor moving.
  void advance() {
    if (pos_ + 1 < tokens_.size()) ++pos_;
  }
  // With `ahead` 0 this tests the current token. The type is compared too, so a token of another
  // type with the same text doesn't match.
  bool is_op(std::string_view op, size_t ahead = 0) const {
    const Token& token = peek(ahead);
    return token.type == TokenType::Operator && token.value == op;
  }
  bool is_name(std::string_view name, size_t ahead = 0) const {
    const Token& token = peek(ahead);
    return token.type == TokenType::Name && token.value == name;
  }
  // Moves the cursor only on a match, so after false the caller can try another alternative at the
  // same token.
  bool skip_op(std::string_view op) {
    if (!is_op(op)) return false;
    advance();
    return true;
  }
  bool skip_name(std::string_view name) {
    if (!is_name(name)) return false;
    advance();
    return true;
  }

  [[noreturn]] void fail(uint32_t line, std::string detail) const {
    Error syntax_error = Error::make(ErrorKind::SyntaxError, std::move(detail));
    syntax_error.name = name_;
    syntax_error.line = line;
    throw ParseFailure{std::move(syntax_error)};
  }
  // Describes the current token, so it must be called before advancing past the offending one.
  // Inside the class this name hides karvo::unexpected.
  [[noreturn]] void unexpected(std::string_view wanted) const {
    fail(cur().line, fmt::format("expected {}, found {}", wanted, describe_token(cur())));
  }
  void expect_op(std::string_view op) {
    if (!skip_op(op)) unexpected(fmt::format("`{}`", op));
  }
  // Accepts any Name token, including words the grammar matches through is_name(), such as `or`
  // and `and`.
  std::string expect_name() {
    if (cur().type != TokenType::Name) unexpected("a name");
    std::string name = cur().value;
    advance();
    return name;
  }
  void expect_block_end() {
    if (cur().type != TokenType::BlockEnd) unexpected("end of statement block");
    advance();
  }

  // Each nested construct costs one level; chains of operators cost one per link.
  struct DepthGuard {
    Parser& parser;
    // Levels this guard has added to depth_, which the destructor gives back.
    size_t count;
    // A depth equal to max_depth_ still passes: with a limit of 3, the fourth level throws. The
    // destructor doesn't run when a constructor throws, so depth_ stays raised then; parse() drops
    // the whole Parser on a ParseFailure.
    DepthGuard(Parser& owner, size_t levels, uint32_t line) : parser(owner), count(levels) {
      parser.depth_ += levels;
      if (parser.depth_ > parser.max_depth_) too_deep(line);
    }
    ~DepthGuard() { parser.depth_ -= count; }
    // Raises both counters before throwing, so the destructor subtracts exactly what was added
    // while the stack unwinds.
    void add(uint32_t line) {
      ++count;
      if (++parser.depth_ > parser.max_depth_) too_deep(line);
    }
    [[noreturn]] void too_deep(uint32_t line) const {
      Error limit = Error::make(ErrorKind::RecursionLimit, "template nesting is too deep");
      limit.name = parser.name_;
      limit.line = line;
      throw ParseFailure{std::move(limit)};
    }
  };

  template <typename T>
  ExprPtr make(uint32_t line, T node) {
    auto expr = std::make_unique<Expr>();
    expr->line = line;
    expr->node = std::move(node);
    return expr;
  }
  template <typename T>
  StmtPtr make_stmt(uint32_t line, T node) {
    auto stmt = std::make_unique<Stmt>();
    stmt->line = line;
    stmt->node = std::move(node);
    return stmt;
  }

  // ---- statements
  // Parses until a block whose first name is in `ends`; leaves the cursor on
  // that name. `opener` and `open_line` describe the block for the error
  // when the template ends first.
  Body subparse(std::initializer_list<std::string_view> ends, std::string_view opener, uint32_t open_line);

  StmtPtr parse_statement();

  // Consumes the end tag the cursor stands on and its `%}`.
  void end_tag() {
    // The tag's name isn't checked here; subparse() must already have stopped on it.
    advance();
    expect_block_end();
  }

  StmtPtr parse_if(uint32_t line);

  StmtPtr parse_for(uint32_t line);

  StmtPtr parse_set(uint32_t line);

  Target parse_target(bool allow_attribute);

  Signature parse_signature();

  Body parse_macro_body(Signature& sig, std::initializer_list<std::string_view> ends, std::string_view opener,
                        uint32_t line) {
    // Opens a frame with all three flags false. Nested bodies push their own on top, so the back
    // belongs to the innermost open body.
    special_.push_back({});
    Body body = subparse(ends, opener, line);
    auto seen = special_.back();
    special_.pop_back();
    sig.uses_varargs = seen[0];
    sig.uses_kwargs = seen[1];
    sig.uses_caller = seen[2];
    // What an inner body reads also counts for every body around it. With seen {true, false,
    // false} and an outer frame {false, false, true}, the outer one becomes {true, false, true};
    // flags already set are kept.
    for (auto& outer : special_) {
      for (size_t i = 0; i < 3; ++i) outer[i] = outer[i] || seen[i];
    }
    end_tag();
    return body;
  }

  StmtPtr parse_macro(uint32_t line);

  StmtPtr parse_call_block(uint32_t line);

  StmtPtr parse_filter_block(uint32_t line);

  std::vector<ExprPtr> parse_filter_chain(bool first_without_pipe);

  // "with context" / "without context" after an import or include.
  std::optional<bool> parse_context();

  StmtPtr parse_import(uint32_t line);

  StmtPtr parse_from(uint32_t line);

  StmtPtr parse_include(uint32_t line);

  StmtPtr parse_with(uint32_t line);

  // ---- expressions
  bool at_tuple_end(std::string_view extra_end) const;

  ExprPtr parse_tuple(bool with_condexpr, bool explicit_parens, std::string_view extra_end = {});

  ExprPtr parse_expression(bool with_condexpr);

  ExprPtr parse_condexpr();

  // Parses one precedence level of left-associative operators, with `next` parsing the operands
  // one level tighter. `a - b + c` becomes Add(Sub(a, b), c), because each round wraps the tree so
  // far as the left operand.
  ExprPtr parse_binary_chain(ExprPtr (Parser::*next)(), std::initializer_list<std::pair<std::string_view, BinaryOp>> ops,
                             bool names) {
    ExprPtr left = (this->*next)();
    // Starts at no levels and adds one per operator. The loop itself doesn't recurse, but the tree
    // grows one node deeper with each link, so a long chain has to count against the limit; `a + b
    // + c` holds two levels until the chain ends.
    DepthGuard guard(*this, 0, cur().line);
    while (true) {
      bool matched = false;
      for (const auto& [text, op] : ops) {
        // Word operators arrive as Name tokens and symbols as Operator tokens, hence the `names`
        // switch.
        if (names ? is_name(text) : is_op(text)) {
          // Read before advancing, so that the node gets the operator's line and not that of its
          // right operand.
          uint32_t line = cur().line;
          advance();
          guard.add(line);
          ExprPtr right = (this->*next)();
          left = make(line, Binary{op, std::move(left), std::move(right)});
          matched = true;
          break;
        }
      }
      if (!matched) return left;
    }
  }

  // Looser levels call tighter ones, so `a or b and c` groups as Or(a, And(b, c)).
  ExprPtr parse_or() { return parse_binary_chain(&Parser::parse_and, {{"or", BinaryOp::Or}}, true); }
  ExprPtr parse_and() { return parse_binary_chain(&Parser::parse_not, {{"and", BinaryOp::And}}, true); }

  ExprPtr parse_not();

  ExprPtr parse_compare();

  // `~` sits one level below, so it binds tighter than `+`: `a + b ~ c` is Add(a, Concat(b, c)).
  ExprPtr parse_math1() {
    return parse_binary_chain(&Parser::parse_concat, {{"+", BinaryOp::Add}, {"-", BinaryOp::Sub}}, false);
  }
  ExprPtr parse_concat() { return parse_binary_chain(&Parser::parse_math2, {{"~", BinaryOp::Concat}}, false); }
  ExprPtr parse_math2() {
    // The order of `/` and `//` doesn't matter, since is_op() compares the whole token text.
    return parse_binary_chain(
        &Parser::parse_pow,
        {{"*", BinaryOp::Mul}, {"/", BinaryOp::Div}, {"//", BinaryOp::FloorDiv}, {"%", BinaryOp::Mod}}, false);
  }
  // Groups from the left like the other chains: `2 ** 3 ** 2` is (2 ** 3) ** 2, or 64.
  ExprPtr parse_pow() { return parse_binary_chain(&Parser::parse_unary_filtered, {{"**", BinaryOp::Pow}}, false); }
  // Gives parse_unary() the parameterless signature that parse_binary_chain() needs for `next`.
  ExprPtr parse_unary_filtered() { return parse_unary(true); }

  ExprPtr parse_unary(bool with_filter);

  Value parse_integer(const Token& token);

  ExprPtr parse_primary();

  ExprPtr parse_list();

  ExprPtr parse_dict();

  ExprPtr parse_postfix(ExprPtr node);

  ExprPtr parse_subscript(ExprPtr node);

  ExprPtr parse_filter_expr(ExprPtr node);

  std::string parse_dotted_name();

  ExprPtr parse_filter(ExprPtr input);

  ExprPtr parse_test(ExprPtr input);

  CallArgs parse_call_args();

  // cur() and peek() return references into this vector, so it must not be resized while parsing.
  std::vector<Token> tokens_;
  size_t pos_ = 0;
  std::string name_;
  size_t max_depth_;
  size_t depth_ = 0;
  // Per open macro or call block: whether its body reads varargs, kwargs, caller.
  std::vector<std::array<bool, 3>> special_;
};

}  // namespace karvo_jinja::syntax
