/*
 * Turns template text into a flat token list in one left-to-right pass. The source is normalised
 * first, then a loop alternates between finding the next opening marker, emitting the text before
 * it as data, and lexing the tag itself. The methods share one cursor, pos_, and one line counter,
 * line_, which supplies the line for tokens and errors. Comments and raw markers leave no begin or
 * end tokens behind, and whitespace control is settled on either side of a tag as it is passed. A
 * successful run ends with one End token; the first error stops it.
 */
#include "karvo-jinja/syntax/lexer.h"

#include "karvo-jinja/utf8.h"

#include <fmt/format.h>

#include <optional>

namespace karvo_jinja::syntax {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_name_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool is_name_char(char c) { return is_name_start(c) || is_digit(c); }

uint32_t count_newlines(std::string_view text) {
  uint32_t count = 0;
  for (char c : text) count += c == '\n';
  return count;
}

// Both "\r\n" and a lone "\r" become one "\n", so "a\r\nb\rc" gives "a\nb\nc". The line counting
// and newline trimming further down test for "\n" alone and depend on this.
std::string normalise(std::string_view source, bool keep_trailing_newline) {
  std::string out;
  out.reserve(source.size());
  for (size_t i = 0; i < source.size(); ++i) {
    if (source[i] == '\r') {
      out += '\n';
      if (i + 1 < source.size() && source[i + 1] == '\n') ++i;
    } else {
      out += source[i];
    }
  }
  // At most one newline is dropped: "x\n\n" becomes "x\n".
  if (!keep_trailing_newline && !out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

/// The value of a hexadecimal digit; -1 for any other character.
int hex_digit(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Gives nothing when fewer than `count` characters remain or one of them is not a hex digit, so a
// short escape is never read as a smaller number. With at most eight digits the value fits 32
// bits.
std::optional<uint32_t> read_hex(std::string_view text, size_t at, size_t count) {
  if (at + count > text.size()) return std::nullopt;
  uint32_t value = 0;
  for (size_t i = 0; i < count; ++i) {
    const int digit = hex_digit(text[at + i]);
    if (digit < 0) return std::nullopt;
    value = value * 16 + digit;
  }
  return value;
}

// Python's escape rules: unknown escapes keep their backslash.
std::string unescape(std::string_view body) {
  std::string out;
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    // A backslash with nothing after it is copied as it stands, which also keeps the read of the
    // next character in bounds.
    if (c != '\\' || i + 1 == body.size()) {
      out += c;
      continue;
    }
    const char escape = body[++i];
    switch (escape) {
      // A backslash before a line break adds nothing, so the string continues on the next source
      // line.
      case '\n': break;
      case '\\': out += '\\'; break;
      case '\'': out += '\''; break;
      case '"': out += '"'; break;
      case 'a': out += '\a'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'v': out += '\v'; break;
      case 'x':
      case 'u':
      case 'U': {
        const size_t width = escape == 'x' ? 2 : escape == 'u' ? 4 : 8;
        auto code_point = read_hex(body, i + 1, width);
        // On failure only the backslash and the letter are written and `i` stays on the letter.
        // The characters after it are then copied by the main loop, so `\xZZ` comes out unchanged.
        if (!code_point || *code_point > 0x10FFFF) {
          out += '\\';
          out += escape;
          break;
        }
        utf8::append(out, *code_point);
        // `i` is on the escape letter here. Adding the width puts it on the last digit, and the
        // loop's own increment steps past that.
        i += width;
        break;
      }
      default:
        if (escape >= '0' && escape <= '7') {
          uint32_t code_point = 0;
          size_t digits = 0;
          // Takes one to three octal digits: `\1012` yields code point 65, "A", followed by a
          // plain "2".
          while (digits < 3 && i < body.size() && body[i] >= '0' && body[i] <= '7') {
            code_point = code_point * 8 + (body[i++] - '0');
            ++digits;
          }
          // The digit loop ends one past the last digit, so this step back offsets the increment
          // of the outer loop.
          --i;
          utf8::append(out, code_point);
        } else {
          out += '\\';
          out += escape;
        }
    }
  }
  return out;
}

// Holds the state of one tokenising pass. It serves for a single run, since run moves the token
// list out.
class Lexer {
 public:
  Lexer(std::string source, const LexOptions& options) : src_(std::move(source)), options_(options) {}

  Result<std::vector<Token>> run() {
    while (pos_ < src_.size()) {
      // Without another opening marker the whole remainder is data. Otherwise tag() emits the text
      // before the marker, consumes the tag and leaves pos_ behind it, ready for the next search.
      size_t start = find_tag(pos_);
      if (start == std::string::npos) {
        emit_data(src_.substr(pos_));
        pos_ = src_.size();
        break;
      }
      if (auto tagged = tag(start); !tagged) return karvo::unexpected(std::move(tagged.error()));
    }
    tokens_.push_back(Token{TokenType::End, "", line_});
    return std::move(tokens_);
  }

 private:
  // A brace counts only when `{`, `%` or `#` follows it. In "a { b {{ c" the first brace is plain
  // text and the result is the index of the second, 6.
  size_t find_tag(size_t from) const {
    for (size_t i = src_.find('{', from); i != std::string::npos; i = src_.find('{', i + 1)) {
      if (i + 1 < src_.size() && (src_[i + 1] == '{' || src_[i + 1] == '%' || src_[i + 1] == '#')) return i;
    }
    return std::string::npos;
  }

  karvo::Unexpected<Error> error(uint32_t line, std::string detail) const {
    Error syntax_error = Error::make(ErrorKind::SyntaxError, std::move(detail));
    syntax_error.line = line;
    return karvo::Unexpected<Error>(std::move(syntax_error));
  }

  // The token carries the line its text starts on, so line_ is saved before the newlines in the
  // text are added. Empty text makes no token.
  void emit_data(std::string text) {
    uint32_t line = line_;
    line_ += count_newlines(text);
    if (!text.empty()) tokens_.push_back(Token{TokenType::Data, std::move(text), line});
  }

  // Whitespace before a tag: `-` strips all of it, lstrip_blocks strips the
  // spaces and tabs that open the tag's line.
  std::string leading_data(size_t start, char kind, char modifier) const {
    std::string data = src_.substr(pos_, start - pos_);
    if (modifier == '-') {
      while (!data.empty() && is_space(data.back())) data.pop_back();
      return data;
    }
    // lstrip_blocks applies to statement and comment tags but not to `{{`, and a `+` after the
    // marker switches it off for that tag.
    if (!options_.lstrip_blocks || kind == '{' || modifier == '+') return data;
    size_t line_start = data.rfind('\n');
    size_t from = line_start == std::string::npos ? 0 : line_start + 1;
    // Text without a newline begins at pos_, which may be the middle of a line. It opens a line
    // only at the start of the template or right after a newline, as when trim_blocks has just
    // consumed one. In "{{ x }}  {% if y %}" the character before pos_ is `}`, so the two spaces
    // stay.
    bool at_line_start = line_start != std::string::npos || pos_ == 0 || src_[pos_ - 1] == '\n';
    if (!at_line_start) return data;
    // One character other than a space or tab means the tag does not open its line, and nothing is
    // stripped. For "a\n  " before a tag, `from` is 2, only blanks follow, and "a\n" is returned.
    for (size_t i = from; i < data.size(); ++i) {
      if (data[i] != ' ' && data[i] != '\t') return data;
    }
    return data.substr(0, from);
  }

  // After a closing marker: `-` strips all whitespace, trim_blocks one newline.
  void after_close(bool strip, bool block_like, bool plus) {
    // Stripping takes precedence and may swallow many lines. The trim_blocks case takes one
    // newline at most, and only for callers that pass block_like, unless the closing marker had a
    // `+`.
    if (strip) {
      while (pos_ < src_.size() && is_space(src_[pos_])) {
        line_ += src_[pos_] == '\n';
        ++pos_;
      }
    } else if (block_like && options_.trim_blocks && !plus && pos_ < src_.size() && src_[pos_] == '\n') {
      ++line_;
      ++pos_;
    }
  }

  Result<void> tag(size_t start) {
    char kind = src_[start + 1];
    char modifier = start + 2 < src_.size() ? src_[start + 2] : '\0';
    if (modifier != '-' && modifier != '+') modifier = '\0';
    // This must come before pos_ moves, because leading_data cuts the text between the old pos_
    // and `start`.
    emit_data(leading_data(start, kind, modifier));
    pos_ = start + 2 + (modifier ? 1 : 0);
    if (kind == '#') return comment();
    // raw_block consumes the tag only when it matches. Otherwise pos_ is untouched and the same
    // text is lexed as an ordinary statement.
    if (kind == '%' && raw_block()) return raw_body();
    return inside_tag(kind);
  }

  Result<void> comment() {
    uint32_t line = line_;
    size_t end = src_.find("#}", pos_);
    if (end == std::string::npos) return error(line, "unclosed comment");
    // The test against pos_ matters for `{#-#}`: the opening sign is already consumed, and without
    // the test it would be read again as a closing one.
    bool strip = end > pos_ && src_[end - 1] == '-';
    bool plus = end > pos_ && src_[end - 1] == '+';
    line_ += count_newlines(std::string_view(src_).substr(pos_, end - pos_));
    pos_ = end + 2;
    after_close(strip, true, plus);
    return {};
  }

  size_t skip_spaces(size_t at) const {
    while (at < src_.size() && is_space(src_[at])) ++at;
    return at;
  }

  // Matches "raw" then "%}", "-%}" or "+%}" at pos_; consumes it when found.
  bool raw_block() {
    size_t at = skip_spaces(pos_);
    // The character after "raw" must not continue a name, so `{% rawdata %}` is not taken for a
    // raw block. Comparing at the very end of the source is allowed and simply does not match.
    if (src_.compare(at, 3, "raw") != 0 || (at + 3 < src_.size() && is_name_char(src_[at + 3]))) return false;
    at = skip_spaces(at + 3);
    bool strip = false;
    bool plus = false;
    if (at < src_.size() && (src_[at] == '-' || src_[at] == '+')) {
      strip = src_[at] == '-';
      plus = src_[at] == '+';
      ++at;
    }
    if (src_.compare(at, 2, "%}") != 0) return false;
    line_ += count_newlines(std::string_view(src_).substr(pos_, at - pos_));
    pos_ = at + 2;
    // Jinja's trim_blocks spares the newline after `{% raw %}` (not after endraw).
    after_close(strip, false, plus);
    return true;
  }

  Result<void> raw_body() {
    uint32_t line = line_;
    // Every `{%` is a candidate. One that does not turn out to be a complete `endraw` tag is
    // skipped and stays in the body, so other tags inside come out as text. pos_ does not move
    // until the match is complete.
    for (size_t i = src_.find("{%", pos_); i != std::string::npos; i = src_.find("{%", i + 1)) {
      size_t at = i + 2;
      char modifier = at < src_.size() && (src_[at] == '-' || src_[at] == '+') ? src_[at++] : '\0';
      at = skip_spaces(at);
      if (src_.compare(at, 6, "endraw") != 0) continue;
      at = skip_spaces(at + 6);
      bool strip = false;
      bool plus = false;
      if (at < src_.size() && (src_[at] == '-' || src_[at] == '+')) {
        strip = src_[at] == '-';
        plus = src_[at] == '+';
        ++at;
      }
      if (src_.compare(at, 2, "%}") != 0) continue;
      std::string body = src_.substr(pos_, i - pos_);
      if (modifier == '-') {
        while (!body.empty() && is_space(body.back())) body.pop_back();
      }
      size_t consumed_to = at + 2;
      // Newlines are counted over the original text up to the end of the closing tag, not over
      // `body`, so those removed by `-` still advance line_. The data token is pushed first and
      // keeps the line where the body starts.
      uint32_t total = count_newlines(std::string_view(src_).substr(pos_, consumed_to - pos_));
      if (!body.empty()) tokens_.push_back(Token{TokenType::Data, body, line_});
      line_ += total;
      pos_ = consumed_to;
      after_close(strip, true, plus);
      return {};
    }
    return error(line, "unclosed `raw` block; expected `endraw`");
  }

  // Tries the closing marker of the tag at pos_; true when the tag ended.
  bool close(char kind) {
    std::string_view rest = std::string_view(src_).substr(pos_);
    const char* end = kind == '{' ? "}}" : "%}";
    bool strip = false;
    bool plus = false;
    size_t len = 2;
    // The signed form is tried first. `+` is accepted only before `%}`; in front of `}}` it is
    // left to be lexed as an operator.
    if (rest.size() >= 3 && (rest[0] == '-' || (rest[0] == '+' && kind == '%')) && rest.substr(1, 2) == end) {
      strip = rest[0] == '-';
      plus = rest[0] == '+';
      len = 3;
    } else if (rest.substr(0, 2) != end) {
      return false;
    }
    // Pushed before after_close, which may move line_ on over stripped newlines.
    tokens_.push_back(Token{kind == '{' ? TokenType::VariableEnd : TokenType::BlockEnd, "", line_});
    pos_ += len;
    after_close(strip, kind == '%', plus);
    return true;
  }

  Result<void> inside_tag(char kind) {
    uint32_t open_line = line_;
    tokens_.push_back(Token{kind == '{' ? TokenType::VariableBegin : TokenType::BlockBegin, "", line_});
    // Counts open brackets. The closing marker is looked for only at depth 0, so in `{{ {'a':
    // {'b': 1}} }}` the first `}}`, met at depth 2, becomes two `}` operators and the second ends
    // the tag.
    int depth = 0;
    while (true) {
      while (pos_ < src_.size() && is_space(src_[pos_])) {
        line_ += src_[pos_] == '\n';
        ++pos_;
      }
      if (pos_ >= src_.size()) {
        // The line reported is the one where the tag opened, since the end of the template says
        // little about where the marker is missing.
        return error(open_line, fmt::format("unexpected end of template; missing `{}`", kind == '{' ? "}}" : "%}"));
      }
      if (depth == 0 && close(kind)) return {};
      if (auto lexed = token(depth); !lexed) return lexed;
    }
  }

  // Lexes one token at pos_, which the caller has placed on a character that is not whitespace,
  // and updates `depth` for brackets.
  Result<void> token(int& depth) {
    char c = src_[pos_];
    if (is_name_start(c)) {
      size_t end = pos_;
      while (end < src_.size() && is_name_char(src_[end])) ++end;
      push(TokenType::Name, src_.substr(pos_, end - pos_), end);
      return {};
    }
    if (is_digit(c)) return number();
    if (c == '\'' || c == '"') return string_literal(c);
    // These must be tried before the single characters, or `**` would come out as two `*` tokens.
    static constexpr std::string_view kTwo[] = {"//", "**", "==", "!=", ">=", "<="};
    for (auto op : kTwo) {
      if (src_.compare(pos_, 2, op) == 0) {
        push(TokenType::Operator, std::string(op), pos_ + 2);
        return {};
      }
    }
    if (std::string_view("+-*/%~[](){}<>=.:|,;").find(c) == std::string_view::npos) {
      return error(line_, fmt::format("unexpected character `{}`", c));
    }
    if (c == '(' || c == '[' || c == '{') ++depth;
    // The three bracket kinds share one count. A closer at depth 0 still becomes a token but does
    // not take the count below zero.
    if ((c == ')' || c == ']' || c == '}') && depth > 0) --depth;
    push(TokenType::Operator, std::string(1, c), pos_ + 1);
    return {};
  }

  // Does not touch line_, so it suits only values without newlines; string literals push their
  // token themselves.
  void push(TokenType type, std::string value, size_t end) {
    tokens_.push_back(Token{type, std::move(value), line_});
    pos_ = end;
  }

  size_t digits(size_t at, bool (*accept)(char)) const {
    // An underscore is accepted only with a digit right after it: "1_000" is taken whole, while
    // "1_" and "1__0" both stop after the 1.
    while (at < src_.size() && (accept(src_[at]) || (src_[at] == '_' && at + 1 < src_.size() && accept(src_[at + 1])))) {
      ++at;
    }
    return at;
  }

  Result<void> number() {
    auto dec = [](char ch) { return is_digit(ch); };
    size_t end = digits(pos_, dec);
    // After a dot the digits are an index, so fractions and exponents are off: `a.0.1` gives the
    // integers 0 and 1 instead of the float 0.1.
    bool after_dot = !tokens_.empty() && tokens_.back().type == TokenType::Operator && tokens_.back().value == ".";
    bool is_float = false;
    if (!after_dot && end + 1 < src_.size() && src_[end] == '.' && is_digit(src_[end + 1])) {
      end = digits(end + 1, dec);
      is_float = true;
    }
    if (!after_dot && end < src_.size() && (src_[end] == 'e' || src_[end] == 'E')) {
      size_t at = end + 1;
      if (at < src_.size() && (src_[at] == '+' || src_[at] == '-')) ++at;
      // The exponent is taken only if a digit follows it, so `2e` stays the integer 2 followed by
      // the name `e`.
      if (at < src_.size() && is_digit(src_[at])) {
        end = digits(at, dec);
        is_float = true;
      }
    }
    if (!is_float && src_[pos_] == '0' && end == pos_ + 1 && end < src_.size() &&
        std::string_view("xXoObB").find(src_[end]) != std::string_view::npos) {
      // Takes every name character after the prefix, valid digit or not. `0x1G` thus stays one
      // token, which parse_integer rejects as a whole.
      size_t at = end + 1;
      while (at < src_.size() && (is_name_char(src_[at]))) ++at;
      push(TokenType::Integer, src_.substr(pos_, at - pos_), at);
      return {};
    }
    std::string text;
    for (size_t i = pos_; i < end; ++i) {
      // Underscores are dropped so that the parser's strtod call reads the full number: "1_000.5"
      // becomes "1000.5".
      if (src_[i] != '_') text += src_[i];
    }
    push(is_float ? TokenType::Float : TokenType::Integer, text, end);
    return {};
  }

  Result<void> string_literal(char quote) {
    size_t i = pos_ + 1;
    while (i < src_.size() && src_[i] != quote) {
      // A backslash takes the next character with it, so an escaped quote does not end the string.
      // At the end of the source this can carry `i` past the size, which is why the check below
      // uses `>=`.
      if (src_[i] == '\\') ++i;
      ++i;
    }
    if (i >= src_.size()) return error(line_, "unterminated string");
    std::string_view body = std::string_view(src_).substr(pos_ + 1, i - pos_ - 1);
    uint32_t line = line_;
    tokens_.push_back(Token{TokenType::String, unescape(body), line});
    // Counts the newlines in the source text, not in the unescaped value, where a written `\n`
    // would count as a line that does not exist.
    line_ += count_newlines(body);
    pos_ = i + 1;
    return {};
  }

  std::string src_;
  LexOptions options_;
  // The next character to read.
  size_t pos_ = 0;
  uint32_t line_ = 1;
  std::vector<Token> tokens_;
};

}  // namespace

Result<std::vector<Token>> tokenize(std::string_view source, const LexOptions& options) {
  // run moves the tokens out of the temporary lexer, so the result does not depend on its
  // lifetime.
  return Lexer(normalise(source, options.keep_trailing_newline), options).run();
}

std::string describe_token(const Token& token) {
  switch (token.type) {
    case TokenType::Data: return "template data";
    case TokenType::VariableBegin: return "`{{`";
    case TokenType::VariableEnd: return "end of print statement";
    case TokenType::BlockBegin: return "`{%`";
    case TokenType::BlockEnd: return "end of statement block";
    case TokenType::Name:
    case TokenType::Operator:
    case TokenType::Integer:
    case TokenType::Float: return fmt::format("`{}`", token.value);
    case TokenType::String: return "string";
    case TokenType::End: return "end of template";
  }
  return "token";
}

}  // namespace karvo_jinja::syntax
