/*
 * Turns an error into text. The phrase describe gives for a kind is the base of both longer forms:
 * message falls back to it when there is no detail, while to_string starts with it and then adds
 * detail and position. The wrapped source appears in neither.
 */
#include "karvo-jinja/error.h"

#include <fmt/format.h>

namespace karvo_jinja {

std::string_view describe(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::SyntaxError: return "syntax error";
    case ErrorKind::UndefinedValue: return "undefined value";
    case ErrorKind::InvalidOperation: return "invalid operation";
    case ErrorKind::TooManyArguments: return "too many arguments";
    case ErrorKind::MissingArgument: return "missing argument";
    case ErrorKind::UnknownFilter: return "unknown filter";
    case ErrorKind::UnknownTest: return "unknown test";
    case ErrorKind::UnknownFunction: return "unknown function";
    case ErrorKind::UnknownMethod: return "unknown method";
    case ErrorKind::TemplateNotFound: return "template not found";
    case ErrorKind::CannotUnpack: return "cannot unpack";
    case ErrorKind::BadSerialization: return "cannot serialize value";
    case ErrorKind::WriteFailure: return "failed to write output";
    case ErrorKind::RecursionLimit: return "recursion limit exceeded";
  }
  return "error";
}

std::string Error::message() const { return detail.empty() ? std::string(describe(kind)) : detail; }

std::string Error::to_string() const {
  std::string text(describe(kind));
  if (!detail.empty()) text += fmt::format(": {}", detail);
  if (has_position()) text += fmt::format(" (in {}:{})", name, line);
  return text;
}

}  // namespace karvo_jinja
