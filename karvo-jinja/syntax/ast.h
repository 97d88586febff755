// The syntax tree that the parser builds and the renderer walks. Nodes are
// plain structs in variants; every node keeps the line it starts on so that
// render errors can name it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "karvo-jinja/value.h"

namespace karvo_jinja::syntax {

struct Expr;
struct Stmt;
using ExprPtr = std::unique_ptr<Expr>;
using StmtPtr = std::unique_ptr<Stmt>;
using Body = std::vector<StmtPtr>;

struct CallArgs {
  std::vector<ExprPtr> positional;
  std::vector<std::pair<std::string, ExprPtr>> keyword;
  ExprPtr star_args;
  ExprPtr star_kwargs;
};

enum class UnaryOp { Neg, Pos, Not };
enum class BinaryOp { Add, Sub, Mul, Div, FloorDiv, Mod, Pow, Concat, And, Or };
enum class CompareOp { Eq, Ne, Lt, Le, Gt, Ge, In, NotIn };

struct Const { Value value; };
struct Name { std::string name; };
struct ListExpr { std::vector<ExprPtr> items; };
struct DictExpr { std::vector<std::pair<ExprPtr, ExprPtr>> items; };
struct GetAttr { ExprPtr object; std::string name; };
struct GetItem { ExprPtr object; ExprPtr key; };
struct Slice { ExprPtr object; ExprPtr start; ExprPtr stop; ExprPtr step; };
struct Unary { UnaryOp op; ExprPtr operand; };
struct Binary { BinaryOp op; ExprPtr left; ExprPtr right; };
struct Compare { ExprPtr first; std::vector<std::pair<CompareOp, ExprPtr>> rest; };
struct CondExpr { ExprPtr test; ExprPtr then; ExprPtr otherwise; };
struct Call { ExprPtr callee; CallArgs args; };
/// `input` is null for the filters of a filter block or block set.
struct FilterExpr { ExprPtr input; std::string name; CallArgs args; };
struct TestExpr { ExprPtr input; std::string name; CallArgs args; };

struct Expr {
  uint32_t line = 0;
  std::variant<Const, Name, ListExpr, DictExpr, GetAttr, GetItem, Slice, Unary, Binary, Compare, CondExpr,
               Call, FilterExpr, TestExpr>
      node;
};

/// What `set`, `for` and `with` assign to: a name, names to unpack, or
/// `ns.attr` of a namespace.
struct Target {
  std::vector<std::string> names;
  bool unpack = false;
  std::string attribute;
};

struct Param {
  std::string name;
  ExprPtr default_value;
};

struct Signature {
  std::vector<Param> params;
  bool uses_varargs = false;
  bool uses_kwargs = false;
  bool uses_caller = false;
};

struct Data { std::string text; };
struct Output { ExprPtr expr; };
struct IfBranch { ExprPtr test; Body body; };
struct If { std::vector<IfBranch> branches; Body otherwise; };
struct For { Target target; ExprPtr iter; ExprPtr filter; bool recursive = false; Body body; Body otherwise; };
struct Set { Target target; ExprPtr value; };
struct SetBlock { Target target; std::vector<ExprPtr> filters; Body body; };
struct Macro { std::string name; Signature signature; Body body; };
struct CallBlock { Signature signature; ExprPtr call; Body body; };
struct FilterBlock { std::vector<ExprPtr> filters; Body body; };
struct Import { ExprPtr templ; std::string alias; bool with_context = false; };
struct FromImport { ExprPtr templ; std::vector<std::pair<std::string, std::string>> names; bool with_context = false; };
struct Include { ExprPtr templ; bool ignore_missing = false; bool with_context = true; };
struct With { std::vector<std::pair<Target, ExprPtr>> assignments; Body body; };

struct Stmt {
  uint32_t line = 0;
  std::variant<Data, Output, If, For, Set, SetBlock, Macro, CallBlock, FilterBlock, Import, FromImport, Include,
               With>
      node;
};

/// A compiled template: its name and top-level statements.
struct Program {
  std::string name;
  Body body;
};

}  // namespace karvo_jinja::syntax
