/*
 * Tells the kind of a SQL statement from its first words, without parsing the rest. classify
 * removes leading comments with strip_leading_comments, lets first_words cut the start of the
 * remainder into at most five words, and compares these with keywords, ignoring ASCII case. The
 * words are views into the statement, so nothing is copied.
 */
#include <array>

#include "karvo-core/sqlsplit/scan.h"
#include "karvo-core/sqlsplit/sqlsplit.h"

namespace karvo_core::sqlsplit {
namespace {

// Deciding a kind never needs more than `create or replace temp table`.
constexpr std::size_t kMaxWords = 5;

using Words = std::array<std::string_view, kMaxWords>;

// Only `word` is folded, so `lower` has to be in lower case already.
bool equals_ignoring_ascii_case(std::string_view word, std::string_view lower) {
  if (word.size() != lower.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Both ends matter: `((Select` becomes `Select`, and `table(` becomes `table`.
std::string_view trim_opening_parentheses(std::string_view word) {
  while (!word.empty() && word.front() == '(') word.remove_prefix(1);
  while (!word.empty() && word.back() == '(') word.remove_suffix(1);
  return word;
}

// Runs before words are counted; otherwise the first parenthesis of `( (SELECT 1)` would use up
// the first word.
std::size_t skip_opening_parentheses_and_space(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    if (text[pos] == '(') {
      ++pos;
      continue;
    }
    const std::size_t width = scan::white_space_at(text, pos);
    if (width == 0) break;
    pos += width;
  }
  return pos;
}

// Words are runs between white space; missing words stay empty.
Words first_words(std::string_view text) {
  Words words{};
  std::size_t pos = skip_opening_parentheses_and_space(text, 0);
  for (std::size_t count = 0; count < kMaxWords && pos < text.size(); ++count) {
    const std::size_t begin = pos;
    while (pos < text.size() && scan::white_space_at(text, pos) == 0) ++pos;
    words[count] = trim_opening_parentheses(text.substr(begin, pos - begin));
    pos = scan::skip_white_space(text, pos);
  }
  return words;
}

bool is_create_temp(const Words& words) {
  // `k` is the index of the word that has to be `temp`: 1 normally, 3 after `or replace`. `k + 1`
  // is then at most 4, the last index of the array. Missing words are empty and match no keyword,
  // so `create temp` alone is rejected.
  std::size_t k = 1;
  if (equals_ignoring_ascii_case(words[1], "or") &&
      equals_ignoring_ascii_case(words[2], "replace")) {
    k = 3;
  }
  const bool temp = equals_ignoring_ascii_case(words[k], "temp") ||
                    equals_ignoring_ascii_case(words[k], "temporary");
  const bool object = equals_ignoring_ascii_case(words[k + 1], "table") ||
                      equals_ignoring_ascii_case(words[k + 1], "view");
  return temp && object;
}

}  // namespace

std::string_view strip_leading_comments(std::string_view text) {
  std::size_t pos = 0;
  for (;;) {
    pos = scan::skip_white_space(text, pos);
    // Both comment markers take two bytes, so a single remaining byte, such as the `-` of ` -`, is
    // statement text.
    if (text.size() - pos < 2) break;
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with("--")) {
      const std::size_t feed = text.find('\n', pos + 2);
      // Stops on the line feed itself, which the white space skip at the top of the loop then
      // consumes.
      pos = feed == std::string_view::npos ? text.size() : feed;
      continue;
    }
    if (rest.starts_with("/*")) {
      // A comment that never closes moves `pos` to the end of the text, which leaves an empty
      // result.
      pos = scan::skip_block_comment(text, pos);
      continue;
    }
    break;
  }
  return text.substr(pos);
}

StatementKind classify(std::string_view statement) {
  const Words words = first_words(strip_leading_comments(statement));
  if (equals_ignoring_ascii_case(words[0], "select") ||
      equals_ignoring_ascii_case(words[0], "with")) {
    // `with` is enough for a query: what follows the common table expressions isn't examined.
    return StatementKind::Query;
  }
  if (equals_ignoring_ascii_case(words[0], "create") && is_create_temp(words)) {
    return StatementKind::CreateTemp;
  }
  return StatementKind::Other;
}

}  // namespace karvo_core::sqlsplit
