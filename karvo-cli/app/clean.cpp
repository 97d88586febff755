// Implementation details: `clean` never uses the Printer; its three lines go
// to standard error as plain text whatever `--log-format` says.

#include <fmt/format.h>

#include "karvo-cli/app/app.h"
#include "karvo-cli/exit_status.h"
#include "karvo-cli/steps/steps.h"
#include "karvo-cli/steps/target_lock.h"
#include "karvo-core/secrets/secrets.h"
#include "karvo-core/slash.h"
#include "karvo-core/target/target.h"

namespace karvo::app {
namespace {

void say(std::string_view line) {
  const std::string text = fmt::format("{}\n", line);
  output::print_stderr(karvo_core::secrets::mask(text).view());
}

// The target relative to the project folder as the user wrote it, when it lies below it.
std::string shown_name(const std::filesystem::path& project_dir, const std::filesystem::path& target) {
  const std::filesystem::path relative = target.lexically_normal().lexically_relative(project_dir.lexically_normal());
  const bool below = !relative.empty() && *relative.begin() != ".." && relative != ".";
  return karvo_core::slash(below ? relative : target);
}

}  // namespace

int clean(const cli::CleanArgs& args, const steps::ProcessEnvironment& environment) {
  const std::optional<std::string> project_value = karvo_core::target::project_value(args.project_dir);
  auto target = karvo_core::target::resolve(args.project_dir, args.target_path, project_value,
                                            steps::target_environment(environment));
  if (!target) {
    say(fmt::format("error: {}", target.error()));
    return exit_status::kFailure;
  }
  // Held while the folder goes; a folder without a lock file has no command in it.
  auto lock = steps::TargetLock::take(target->path, false);
  if (!lock) {
    say(fmt::format("error: {}", lock.error()));
    return exit_status::kFailure;
  }
  const std::string name = shown_name(args.project_dir, target->path);
  auto cleaned = karvo_core::target::clean_dir(args.project_dir, *target);
  if (!cleaned) {
    say(fmt::format("error: {}", cleaned.error()));
    return exit_status::kFailure;
  }
  say(*cleaned ? fmt::format("Nothing to clean: no {}/ directory", name) : fmt::format("Removed {}/", name));
  return 0;
}

}  // namespace karvo::app
