// Cutting SQL text into statements at top-level semicolons, and telling what
// one statement does (reads, creates a temporary table or view, or other).
// Pure text processing: it knows quotes, dollar quotes and comments and
// nothing else of SQL, so it never fails and never cuts inside a literal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace karvo_core::sqlsplit {

/// One statement of a larger SQL text.
struct Statement {
  /// Trimmed of white space, without its semicolon; its comments are kept.
  std::string text;
  /// 1-based line of the statement's first non-white-space character, which
  /// may be the start of a leading comment. Lines end at line feeds only.
  std::size_t line = 0;

  friend bool operator==(const Statement&, const Statement&) = default;
};

enum class StatementKind {
  /// Begins with `select` or `with`.
  Query,
  /// `create [or replace] temp|temporary table|view`.
  CreateTemp,
  Other,
};

/// The statements of `sql` in input order; pieces that are empty or hold only
/// comments are left out.
std::vector<Statement> split(std::string_view sql);

/// Appends the piece `input[start, end)` to `statements` as a Statement, or
/// drops it when it holds nothing but white space and comments.
void push_statement(std::string_view input, std::size_t start, std::size_t end,
                    std::vector<Statement>& statements);

/// What is left of `text` after its leading white space and comments: a
/// suffix of the argument (no copy), empty when nothing else follows.
std::string_view strip_leading_comments(std::string_view text);

/// The kind of one statement, judged by at most its first five words.
StatementKind classify(std::string_view statement);

}  // namespace karvo_core::sqlsplit
