// The host program `karvo`. Gathers the process's words, environment (and the
// secrets it holds, for masking), console and clocks, and hands them to the
// program proper; its one catch is the last resort for a bug, never a path
// for expected failures.

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

#include "karvo-cli/app/app.h"
#include "karvo-cli/exit_status.h"
#include "karvo-core/secrets/secrets.h"
#include "karvo-protocol/host/plugin_groups.h"

int main(int argc, char** argv) {
  // Output write failures are ignored, so a reader that went away (`| head`)
  // must give us EPIPE rather than end the process mid-command.
  std::signal(SIGPIPE, SIG_IGN);
  // Plugins run in process groups of their own, out of reach of the
  // terminal's Ctrl-C: the host ends them on its way out.
  karvo_protocol::host::end_plugins_on_interrupt();
  try {
    const std::vector<std::string> words(argv, argv + argc);
    karvo::output::Console console = karvo::output::Console::process();
    const auto environment = karvo::steps::ProcessEnvironment::read(console);
    karvo_core::secrets::install(environment.variables.entries());
    return karvo::app::run(words, environment, std::move(console), karvo::output::Clock::system());
  } catch (const std::exception& error) {
    std::fprintf(stderr, "error: internal error: %s\n", error.what());
  } catch (...) {
    std::fprintf(stderr, "error: internal error: unknown exception\n");
  }
  return karvo::exit_status::kInternalError;
}
