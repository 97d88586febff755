// Implementation details: one forward pass over the bytes. Every byte the
// scanner reacts to is ASCII, so multi-byte UTF-8 characters pass through as
// ordinary bytes. Each skip_* helper gets the position of the byte that opens
// a run and returns the position where scanning goes on.

#include <algorithm>
#include <cassert>

#include "karvo-core/sqlsplit/scan.h"
#include "karvo-core/sqlsplit/sqlsplit.h"
#include "karvo-text/unicode.h"

namespace karvo_core::sqlsplit {
namespace {

constexpr std::string_view::size_type kNotFound = std::string_view::npos;

// Counts line feeds from the start of the input up to a position, resuming
// where the previous question stopped; statements come in input order, so a
// whole split counts each byte once.
class LineCounter {
 public:
  explicit LineCounter(std::string_view input) : input_(input) {}

  std::size_t line_at(std::size_t pos) {
    assert(pos >= counted_to_ && "line positions must come in input order");
    feeds_ += static_cast<std::size_t>(
        std::count(input_.begin() + static_cast<std::ptrdiff_t>(counted_to_),
                   input_.begin() + static_cast<std::ptrdiff_t>(pos), '\n'));
    counted_to_ = pos;
    return feeds_ + 1;
  }

 private:
  std::string_view input_;
  std::size_t counted_to_ = 0;
  std::size_t feeds_ = 0;
};

void push_piece(std::string_view input, std::size_t start, std::size_t end, LineCounter& lines,
                std::vector<Statement>& statements) {
  assert(start <= end && end <= input.size() && "statement range must lie inside the input");
  const std::string_view piece = karvo_text::unicode::trim(input.substr(start, end - start));
  if (piece.empty() || strip_leading_comments(piece).empty()) return;
  const auto first = static_cast<std::size_t>(piece.data() - input.data());
  statements.push_back(Statement{std::string(piece), lines.line_at(first)});
}

// A quote character twice in a row stands for itself. Backslashes mean
// nothing, except in an escape string (E'...'), where a backslash takes the
// next byte with it: ending the run at the quote of E'it\'s' would cut the
// statement inside a literal.
std::size_t skip_quoted(std::string_view sql, std::size_t pos, bool backslash_escapes) {
  const char quote = sql[pos];
  std::size_t at = pos + 1;
  while (at < sql.size()) {
    if (backslash_escapes && sql[at] == '\\') {
      at += 2;
      continue;
    }
    if (sql[at] != quote) {
      ++at;
      continue;
    }
    if (at + 1 < sql.size() && sql[at + 1] == quote) {
      at += 2;
      continue;
    }
    return at + 1;
  }
  return sql.size();
}

bool is_identifier_byte(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '$' || static_cast<unsigned char>(c) >= 0x80;
}

// The single quote at `pos` opens an escape string when an `E` that starts a
// word stands right before it; `type'...'` or `some'...'` are plain strings.
bool opens_escape_string(std::string_view sql, std::size_t pos) {
  if (sql[pos] != '\'' || pos == 0) return false;
  if (sql[pos - 1] != 'E' && sql[pos - 1] != 'e') return false;
  return pos == 1 || !is_identifier_byte(sql[pos - 2]);
}

bool is_tag_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

bool is_tag_char(char c) { return is_tag_start(c) || (c >= '0' && c <= '9'); }

// Length of the dollar-quote opening tag at `pos` (`$$` or `$name$`), or 0
// when this `$` is an ordinary character such as the one of a `$1` parameter.
std::size_t dollar_tag_length(std::string_view sql, std::size_t pos) {
  std::size_t next = pos + 1;
  if (next < sql.size() && sql[next] == '$') return 2;
  if (next >= sql.size() || !is_tag_start(sql[next])) return 0;
  while (next < sql.size() && is_tag_char(sql[next])) ++next;
  if (next < sql.size() && sql[next] == '$') return next + 1 - pos;
  return 0;
}

std::size_t skip_dollar(std::string_view sql, std::size_t pos) {
  const std::size_t tag_length = dollar_tag_length(sql, pos);
  if (tag_length == 0) return pos + 1;
  const std::string_view tag = sql.substr(pos, tag_length);
  const std::size_t close = sql.find(tag, pos + tag_length);
  if (close == kNotFound) return sql.size();
  return close + tag_length;
}

// The line feed that ends a line comment is scanned as an ordinary byte.
std::size_t skip_line_comment(std::string_view sql, std::size_t pos) {
  const std::size_t feed = sql.find('\n', pos + 2);
  return feed == kNotFound ? sql.size() : feed;
}

bool next_is(std::string_view sql, std::size_t pos, char c) {
  return pos + 1 < sql.size() && sql[pos + 1] == c;
}

}  // namespace

void push_statement(std::string_view input, std::size_t start, std::size_t end,
                    std::vector<Statement>& statements) {
  LineCounter lines(input);
  push_piece(input, start, end, lines, statements);
}

std::vector<Statement> split(std::string_view sql) {
  std::vector<Statement> statements;
  LineCounter lines(sql);
  std::size_t start = 0;
  std::size_t pos = 0;
  while (pos < sql.size()) {
    switch (sql[pos]) {
      case '\'':
      case '"':
      case '`':
        pos = skip_quoted(sql, pos, opens_escape_string(sql, pos));
        break;
      case '$':
        pos = skip_dollar(sql, pos);
        break;
      case '-':
        pos = next_is(sql, pos, '-') ? skip_line_comment(sql, pos) : pos + 1;
        break;
      case '/':
        pos = next_is(sql, pos, '*') ? scan::skip_block_comment(sql, pos) : pos + 1;
        break;
      case ';':
        push_piece(sql, start, pos, lines, statements);
        start = ++pos;
        break;
      default:
        ++pos;
        break;
    }
  }
  push_piece(sql, start, sql.size(), lines, statements);
  return statements;
}

}  // namespace karvo_core::sqlsplit
