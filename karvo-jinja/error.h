// Engine errors: a kind, an optional detail, the template name and 1-based line
// of the user's mistake (0 when unknown) and the error they wrap. Every public
// operation of the engine returns them inside a Result; none is thrown across
// the library boundary.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "karvo-base/result.h"

namespace karvo_jinja {

enum class ErrorKind {
  SyntaxError,
  UndefinedValue,
  InvalidOperation,
  TooManyArguments,
  MissingArgument,
  UnknownFilter,
  UnknownTest,
  UnknownFunction,
  UnknownMethod,
  TemplateNotFound,
  CannotUnpack,
  BadSerialization,
  WriteFailure,
  RecursionLimit,
};

/// The short description of a kind, such as "undefined value".
std::string_view describe(ErrorKind kind);

struct Error {
  ErrorKind kind = ErrorKind::InvalidOperation;
  std::string detail;
  std::string name;
  uint32_t line = 0;
  std::shared_ptr<const Error> source;

  static Error make(ErrorKind kind, std::string detail = {}) {
    Error error;
    error.kind = kind;
    error.detail = std::move(detail);
    return error;
  }
  bool has_position() const { return !name.empty() || line != 0; }
  /// The detail when there is one, else the kind's description.
  std::string message() const;
  /// "kind: detail (in name:line)", for logs and test failures.
  std::string to_string() const;
};

template <typename T>
using Result = karvo::Result<T, Error>;

inline karvo::Unexpected<Error> fail(ErrorKind kind, std::string detail = {}) {
  return karvo::Unexpected<Error>(Error::make(kind, std::move(detail)));
}

}  // namespace karvo_jinja
