// `karvo init`: pick a source plugin from the registry, install it, ask for
// its connection fields and save a profile; the same for any destinations
// picked; then optionally write a starter project. Prompts go through a
// Prompter; outcomes and the one error that ends the wizard go through the
// Printer. What was done before a failure (profiles saved, plugins
// installed) stays done.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-base/result.h"
#include "karvo-cli/cli/cli.h"
#include "karvo-cli/init/add_profile.h"
#include "karvo-cli/init/prompter.h"
#include "karvo-cli/output/printer.h"
#include "karvo-cli/steps/session.h"
#include "karvo-core/manager/install.h"
#include "karvo-core/profiles/profiles.h"
#include "karvo-protocol/msg/fields.h"

namespace karvo::init {

/// What the wizard reads of the environment, gathered once by the command.
struct WizardSettings {
  karvo_core::manager::InstallSettings install;
  karvo_core::profiles::Environment profiles;
};

/// The source profile a destination's fields may copy from.
struct SourceContext {
  std::string plugin;
  std::string profile;
  const Connection& connection;
};

/// The whole wizard; true when it failed (the error has been printed).
bool init(const std::optional<std::filesystem::path>& profiles_dir, const output::Printer& printer,
          PromptIo& io, const WizardSettings& settings);

/// Installs the package's best version unless it is installed, starts the
/// plugin once and returns the connection fields its `describe` declares.
karvo::Result<std::vector<karvo_protocol::msg::ConnectionField>> install_and_describe(
    const karvo_core::manager::IndexPackage& package, const karvo_protocol::PluginId& plugin,
    const output::Printer& printer, const karvo_core::manager::InstallSettings& settings);

/// Asks for each field in order. An optional field answered "-" is left out.
karvo::Result<Connection> connection(
    Prompter& prompter, const std::string& profile,
    const std::vector<karvo_protocol::msg::ConnectionField>& fields,
    const std::optional<SourceContext>& source);

/// The text in upper-case ASCII letters, digits and "_" (one per other character).
std::string env_name(std::string_view text);

/// `karvo init` from its parsed arguments, on the process's terminal; the exit status.
int init_command(const cli::InitArgs& args, const steps::Session& session);

}  // namespace karvo::init
