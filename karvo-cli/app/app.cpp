// Implementation details: the dispatch table is the one place that maps a
// parsed command to the module that runs it.

#include "karvo-cli/app/app.h"

#include <fmt/format.h>

#include <type_traits>

#include "karvo-cli/app/pipelines.h"
#include "karvo-cli/cli/parse.h"
#include "karvo-cli/exit_status.h"
#include "karvo-cli/init/scaffold.h"
#include "karvo-cli/init/wizard.h"
#include "karvo-cli/ls/ls.h"
#include "karvo-cli/validate/validate.h"
#include "karvo-cli/plugins/command.h"
#include "karvo-cli/system/update.h"
#include "karvo-core/dates/time_zone.h"

namespace karvo::app {
namespace {

// The timezone of `validate`, `run` and `compile`, checked before any project work.
std::optional<int> refuse_bad_timezone(const cli::ProjectArgs& args, const steps::ProcessEnvironment& environment,
                                       const output::Printer& printer) {
  // An empty result lets the command go on; a status means that the reason has been printed and
  // the command must stop. No timezone given at all is fine and isn't checked.
  const std::optional<std::string> zone = steps::run_timezone(args, environment);
  if (!zone) return std::nullopt;
  auto parsed = karvo_core::dates::parse_tz(*zone);
  if (parsed) return std::nullopt;
  // Names the source the user has to correct. The option counts as given even when its value is
  // empty, so `--timezone ""` is reported under the option's name.
  const std::string_view label = args.timezone ? "--timezone" : "KARVO_TIMEZONE";
  printer.error(fmt::format("{}: {}", label, parsed.error()));
  return exit_status::kUsage;
}

// `validate`, `run` and `compile`: the timezone is checked before any project work.
template <typename Args>
int project_command(const Args& args, const steps::Session& session, int (*command)(const Args&, const steps::Session&)) {
  // On a refusal the command function isn't called, so no lock is taken and no package is synced
  // for a run that can't start.
  if (auto status = refuse_bad_timezone(args.project, session.environment, session.printer)) return *status;
  return command(args, session);
}

// std::visit instantiates the lambda once for each kind of command, and `if constexpr` discards
// the branches for other types, so their calls needn't compile for these args. A new kind needs a
// branch of its own, since the lambda would otherwise end without returning a status.
int dispatch(const cli::Command& command, const steps::Session& session) {
  const steps::ProcessEnvironment& environment = session.environment;
  const output::Printer& printer = session.printer;
  return std::visit(
      [&](const auto& args) -> int {
        using Args = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<Args, cli::ValidateArgs>) return project_command(args, session, validate::validate);
        if constexpr (std::is_same_v<Args, cli::RunArgs>) return project_command(args, session, run_pipeline);
        if constexpr (std::is_same_v<Args, cli::CompileArgs>) return project_command(args, session, compile_pipeline);
        if constexpr (std::is_same_v<Args, cli::CleanArgs>) return clean(args, environment);
        if constexpr (std::is_same_v<Args, cli::LsArgs>) return ls::ls(args, steps::project_environment(environment));
        if constexpr (std::is_same_v<Args, cli::InitArgs>) return init::init_command(args, session);
        if constexpr (std::is_same_v<Args, cli::NewArgs>) return init::new_command(args, printer);
        if constexpr (std::is_same_v<Args, cli::DepsArgs>) return deps(args, session);
        if constexpr (std::is_same_v<Args, cli::PluginCommand>) {
          return plugins::run_command(args, printer, steps::install_settings(environment));
        }
        if constexpr (std::is_same_v<Args, cli::SystemCommand>) {
          // update() returns true when it failed, the reverse of the usual sense.
          const bool failed = system::update(std::get<cli::SystemUpdate>(args), printer, environment);
          return failed ? exit_status::kFailure : exit_status::kSuccess;
        }
      },
      command);
}

}  // namespace

// Help and version requests leave through the parser's exit just as bad usage does, with their own
// text and status, before a Printer exists.
int run(std::span<const std::string> words, const steps::ProcessEnvironment& environment, output::Console console,
        output::Clock clock) {
  auto parsed = cli::parse_command_line(words);
  if (!parsed) {
    const cli::ParserExit& exit = parsed.error();
    // Drops the last character, the newline that ends the text, because write_line is given a line
    // without one. The empty check keeps a blank line from being written.
    if (!exit.out.empty()) console.write_line(std::string_view(exit.out).substr(0, exit.out.size() - 1));
    if (!exit.err.empty()) output::print_stderr(exit.err);
    return exit.status;
  }
  const cli::Cli& cli = *parsed;
  const output::PrinterSettings settings{cli.effective_level(), cli.log_format == cli::LogFormat::Json, cli.color,
                                         environment.no_color, environment.log_max_lines};
  // Has to be read before `console` is moved into the Printer on the next line. Both streams must
  // be terminals for the session to count as interactive.
  const bool interactive = console.stdin_is_terminal && console.stderr_is_terminal;
  const output::Printer printer = output::Printer::create(settings, std::move(console), std::move(clock));
  return dispatch(cli.command, steps::Session{environment, printer, interactive});
}

}  // namespace karvo::app
