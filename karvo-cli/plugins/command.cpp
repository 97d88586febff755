/*
 * Turns a parsed `plugin` subcommand into a call of the function that carries it out and hands
 * back its exit status. The variant's type picks the branch at compile time, and all branches
 * share one probe cache made for this run.
 */
#include "karvo-cli/plugins/command.h"

#include <type_traits>

#include "karvo-cli/output/console.h"
#include "karvo-cli/plugin_list/plugin_list.h"
#include "karvo-cli/plugins/plugins.h"

namespace karvo::plugins {

int run_command(const cli::PluginCommand& command, const output::Printer& printer,
                const karvo_core::manager::InstallSettings& settings) {
  karvo_core::plugins::ProbeCache cache(settings.environment.launch);
  return std::visit(
      [&](const auto& args) -> int {
        using Args = std::decay_t<decltype(args)>;
        if constexpr (std::is_same_v<Args, cli::PluginList>) {
          // The listing has no project folder argument, so it works from the current directory.
          plugin_list(".", settings.environment, cache, output::Console::process().write_line);
          return 0;
        }
        if constexpr (std::is_same_v<Args, cli::PluginInstall>) {
          // The bare flag is `update`: false here, true for PluginUpdate, which otherwise takes
          // the same path.
          return install(args.args.plugin, args.args.project_dir, false, printer, settings, cache);
        }
        if constexpr (std::is_same_v<Args, cli::PluginUpdate>) {
          return install(args.args.plugin, args.args.project_dir, true, printer, settings, cache);
        }
        if constexpr (std::is_same_v<Args, cli::PluginRemove>) {
          return remove(args.args.plugin, args.args.project_dir, printer, settings.environment, cache);
        }
      },
      command);
}

}  // namespace karvo::plugins
