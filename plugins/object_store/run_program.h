// Runs a user's configured command-line tool without a shell: the program is
// found on the PATH of the environment main read (unless it names a path), its
// input is /dev/null, and its standard output and error come back whole.
#pragma once

#include <string>
#include <vector>

#include "karvo-base/result.h"
#include "plugins/object_store/config.h"

namespace karvo_plugin_object_store {

struct ProgramOutput {
  /// The exit status; 128 plus the signal number for a program killed by one.
  int status = 0;
  std::string out;
  std::string err;
};

/// Fails when the program can't be found or started, with the system's reason.
karvo::Result<ProgramOutput> run_program(const std::string& program, const std::vector<std::string>& args,
                                         const Environment& env);

}  // namespace karvo_plugin_object_store
