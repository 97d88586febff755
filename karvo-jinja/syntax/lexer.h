// The lexer: template text to tokens. Newlines are normalised to "\n",
// comments vanish, raw blocks become data, and whitespace control (`-`, `+`,
// trim_blocks, lstrip_blocks) is applied here so the parser never sees it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-jinja/error.h"

namespace karvo_jinja::syntax {

enum class TokenType { Data, VariableBegin, VariableEnd, BlockBegin, BlockEnd, Name, String, Integer, Float, Operator, End };

struct Token {
  TokenType type = TokenType::End;
  std::string value;
  uint32_t line = 1;
};

struct LexOptions {
  bool keep_trailing_newline = false;
  bool trim_blocks = false;
  bool lstrip_blocks = false;
};

/// Fails with a syntax error carrying the line (the name is set by the caller).
Result<std::vector<Token>> tokenize(std::string_view source, const LexOptions& options);

/// A token as error messages name it.
std::string describe_token(const Token& token);

}  // namespace karvo_jinja::syntax
