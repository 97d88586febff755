// Reading the process arguments into Cli against the declared tree. Usage
// errors, help and version requests come back as a ParserExit holding the
// exact texts for standard output and standard error and the exit status
// (2, 0, 0); the caller prints them. Nothing here reads the environment.
#pragma once

#include <span>
#include <string>

#include "karvo-base/result.h"
#include "karvo-cli/cli/cli.h"

namespace karvo::cli {

/// The parse ended the program: print `out` and `err` and exit with `status`.
struct ParserExit {
  int status = 2;
  std::string out;
  std::string err;
};

/// `words` as the process got them, the program's own path first.
karvo::Result<Cli, ParserExit> parse_command_line(std::span<const std::string> words);

}  // namespace karvo::cli
