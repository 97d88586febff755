// The parser: tokens to a Program. Filters, tests and functions are names
// only here; they are looked up when rendering, so a template that uses an
// unknown filter still compiles. Nesting deeper than `max_depth` is an error
// instead of a stack overflow.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "karvo-jinja/syntax/ast.h"
#include "karvo-jinja/syntax/lexer.h"

namespace karvo_jinja::syntax {

/// Errors carry `name` and the line of the offending token.
Result<std::shared_ptr<const Program>> parse(std::string name, std::string_view source, const LexOptions& options,
                                             size_t max_depth);

}  // namespace karvo_jinja::syntax
