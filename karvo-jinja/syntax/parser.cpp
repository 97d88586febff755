/*
 * Turns template source into a shared, immutable Program: the source is tokenized, a Parser
 * consumes the tokens, and a failure in either stage comes back as an error carrying the
 * template's name.
 */
#include "karvo-jinja/syntax/parser.h"

#include "karvo-jinja/syntax/parser_impl.h"

namespace karvo_jinja::syntax {

Result<std::shared_ptr<const Program>> parse(std::string name, std::string_view source, const LexOptions& options,
                                             size_t max_depth) {
  auto tokens = tokenize(source, options);
  if (!tokens) {
    Error error = std::move(tokens.error());
    error.name = name;
    return karvo::unexpected(std::move(error));
  }
  try {
    // Gets a copy of the name, because the Program takes the original below.
    Parser parser(std::move(*tokens), name, max_depth);
    auto program = std::make_shared<Program>();
    program->body = parser.parse_template();
    program->name = std::move(name);
    return std::shared_ptr<const Program>(std::move(program));
  } catch (ParseFailure& failure) {
    return karvo::unexpected(std::move(failure.error));
  }
}

}  // namespace karvo_jinja::syntax
