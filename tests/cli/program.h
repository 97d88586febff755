// Running the built `karvo` program as users do, for the command-line tests:
// through the shell in a folder, with standard input closed, capturing both
// output streams; or on a fresh pseudo-terminal (pty_run.py).
#pragma once

#include <filesystem>
#include <string>

namespace karvo::test {

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

std::string read_text(const std::filesystem::path& path);
void write_text(const std::filesystem::path& path, const std::string& text);

/// `karvo <arguments>` in `dir`, with NO_COLOR and KARVO_TIMEZONE unset and
/// `environment` ("NAME=value ...") added.
Outcome run_karvo(const std::string& arguments, const std::filesystem::path& dir = std::filesystem::temp_directory_path(),
                  const std::string& environment = "");

/// `karvo <arguments>` in `dir` on a pseudo-terminal; `input` is typed once the
/// program starts. Returns what the terminal showed as `out` (line feeds as CR LF).
Outcome run_on_terminal(const std::string& arguments, const std::filesystem::path& dir, const std::string& input = "",
                        const std::string& environment = "");

}  // namespace karvo::test
