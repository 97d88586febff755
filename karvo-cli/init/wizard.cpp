/*
 * Control runs from init_command through init into Wizard::run, which takes one source and then
 * each picked destination through the same round: pick, install_and_describe, connection, save.
 * The field descriptions come from the plugin itself, so a plugin has to be installed and started
 * before its questions can be asked. The source's answers stay alive through the destination
 * rounds, where default_of may offer them again. A Scaffold gathers the saved names on the way and
 * goes to starter_project at the end. Each step returns a Result, and the first error travels up
 * unchanged to init, which prints it.
 */
#include "karvo-cli/init/wizard.h"

#include <fmt/format.h>

#include <algorithm>

#include "karvo-cli/exit_status.h"
#include "karvo-cli/init/scaffold.h"
#include "karvo-cli/init/stdin_prompts.h"
#include "karvo-cli/steps/steps.h"
#include "karvo-core/plugins/plugins.h"
#include "karvo-core/semver/requirement.h"
#include "karvo-protocol/host/plugin_process.h"

namespace karvo::init {
namespace {

namespace fs = std::filesystem;
namespace manager = karvo_core::manager;
namespace host = karvo_protocol::host;
using karvo_core::profiles::Role;
using karvo_protocol::msg::ConnectionField;

// Compared with the whole answer, and only for optional fields: a required field answered "-"
// stores a literal "-".
constexpr std::string_view kLeaveOut = "-";

// No text means there is no default at all, while an empty text is a default that can be accepted.
// from_source makes connection name the source profile and hide a copied secret.
struct Default {
  std::optional<std::string> text;
  bool from_source = false;
};

// Doubled braces are fmt's escape, so four print as two: profile "my-db" with field "password"
// gives {{ env_var('MY_DB_PASSWORD') }}. holds_typed_secret compares against this exact text, so
// the offer and the check must both be built here.
std::string secret_placeholder(const std::string& profile, const std::string& field) {
  return fmt::format("{{{{ env_var('{}') }}}}", env_name(profile + "_" + field));
}

// The first match wins: the source's value, then the env_var() reference for a secret, then the
// declared default. A default declared on a secret field is therefore not offered.
Default default_of(const ConnectionField& field, const std::string& profile,
                   const std::optional<SourceContext>& source) {
  // This compares plugin names, not profile names: "postgres" matches a source of that plugin
  // saved as profile "warehouse". If the source left the field out, the search finds nothing and
  // the later rules apply.
  if (source && field.same_as_source && *field.same_as_source == source->plugin) {
    const auto& values = source->connection;
    const auto found = std::find_if(values.begin(), values.end(),
                                    [&](const Field& value) { return value.name == field.name; });
    if (found != values.end()) return {found->value, true};
  }
  if (field.secret) return {secret_placeholder(profile, field.name)};
  if (!field.default_value) return {};
  // A string is taken raw because dump() would keep its JSON quotes. Other types go through
  // dump(), so 5432 becomes "5432" and true becomes "true".
  if (field.default_value->is_string()) return {field.default_value->get<std::string>()};
  return {field.default_value->dump()};
}

// A secret is stored in clear unless it is the env_var() reference offered for it.
bool holds_typed_secret(const std::string& profile, const std::vector<ConnectionField>& fields,
                        const Connection& values) {
  // A secret that was left out has no entry in values and does not count. A clear password copied
  // from the source does count, because it differs from this profile's reference.
  return std::any_of(fields.begin(), fields.end(), [&](const ConnectionField& field) {
    if (!field.secret) return false;
    return std::any_of(values.begin(), values.end(), [&](const Field& value) {
      return value.name == field.name && value.value != secret_placeholder(profile, field.name);
    });
  });
}

// Lives for one run and borrows the prompter, printer and settings, so they must outlive it.
// privacy is the common base that save copies for each profile.
struct Wizard {
  Prompter& prompter;
  const output::Printer& printer;
  const WizardSettings& settings;
  fs::path profiles_file;
  Privacy privacy;

  karvo::Result<void> save(Role role, const std::string& profile, const std::string& target,
                           const Choice& choice, const std::vector<ConnectionField>& fields,
                           const Connection& values) const {
    // Work on a copy: holds_secret belongs to one profile, and a secret typed for the source must
    // not mark the destinations saved after it.
    Privacy file_privacy = privacy;
    file_privacy.holds_secret = holds_typed_secret(profile, fields, values);
    auto added = add_profile(profiles_file, role, profile, target, choice.plugin->name, values,
                             file_privacy);
    if (!added) return added;
    printer.line(output::Tone::Green, "Saved",
                 fmt::format("profile `{}` to {}", profile, profiles_file.string()));
    return {};
  }

  karvo::Result<void> run(const manager::Index& index);
  karvo::Result<void> starter_project(const Scaffold& project);
};

karvo::Result<void> Wizard::run(const manager::Index& index) {
  prompter.write(
      "Welcome to KARVO. This sets up a connection, installs its plugin and can start a "
      "project.\n\n");
  const std::vector<Choice> sources = choices(index.plugins, karvo_protocol::Kind::Source);
  // A missing source ends the wizard, since nothing can be reported without one; missing
  // destinations only skip their question further down.
  if (sources.empty()) return karvo::fail("the plugin registry lists no sources");
  prompter.write("Which database do you want to report from?\n");
  auto source = prompter.pick("Source (number or name)", sources, false);
  if (!source) return karvo::unexpected(std::move(source).error());
  // front() relies on a successful single pick holding at least one choice.
  const Choice picked = source->front();
  auto fields = install_and_describe(*picked.package, *picked.plugin, printer, settings.install);
  if (!fields) return karvo::unexpected(std::move(fields).error());
  auto profile = prompter.ask("Name for this connection profile", "warehouse");
  if (!profile) return karvo::unexpected(std::move(profile).error());
  auto target = prompter.ask("Target (environment) name", "dev");
  if (!target) return karvo::unexpected(std::move(target).error());
  prompter.write(fmt::format("\nConnection details for `{}`.\n", picked.plugin->name));
  prompter.write(
      "Secrets default to an env_var() reference; type a value to store it instead.\n\n");
  // There is no earlier profile to copy from yet, so defaults come only from the plugin's
  // declaration or the env_var() reference.
  auto values = connection(prompter, *profile, *fields, std::nullopt);
  if (!values) return karvo::unexpected(std::move(values).error());
  if (auto saved = save(Role::Source, *profile, *target, picked, *fields, *values); !saved)
    return saved;

  // The name stays empty until starter_project derives it from the directory. The plugin list
  // starts with the source's package.
  Scaffold project{"", *profile, {}, {picked.package->name}};
  const std::vector<Choice> destinations =
      choices(index.plugins, karvo_protocol::Kind::Destination);
  if (!destinations.empty()) {
    prompter.write(
        "\nWhere should reports be delivered? A copy always stays in target/.\n"
        "Pick any number (e.g. 1,3), or press Enter for none.\n");
    auto chosen = prompter.pick("Destinations", destinations, true);
    if (!chosen) return karvo::unexpected(std::move(chosen).error());
    // SourceContext keeps a reference to the answers, so values must stay alive and unmoved until
    // the loop ends.
    const SourceContext context{picked.plugin->name, *profile, *values};
    for (const Choice& destination : *chosen) {
      auto described = install_and_describe(*destination.package, *destination.plugin, printer,
                                            settings.install);
      if (!described) return karvo::unexpected(std::move(described).error());
      const std::string& plugin = destination.plugin->name;
      auto name = prompter.ask(fmt::format("Profile name for `{}`", plugin), plugin + "_out");
      if (!name) return karvo::unexpected(std::move(name).error());
      prompter.write(fmt::format("\nConnection details for `{}`.\n\n", plugin));
      auto answers = connection(prompter, *name, *described, context);
      if (!answers) return karvo::unexpected(std::move(answers).error());
      // The target name given for the source is reused here, so all profiles of one run share it.
      if (auto saved = save(Role::Destination, *name, *target, destination, *described, *answers);
          !saved) {
        return saved;
      }
      // Recorded only after the save succeeded, so the project never refers to a profile that was
      // not written. This list takes plugin and profile names, the next one package names.
      project.destinations.emplace_back(plugin, *name);
      project.plugins.push_back(destination.package->name);
    }
  }
  return starter_project(project);
}

karvo::Result<void> Wizard::starter_project(const Scaffold& project) {
  auto answer = prompter.ask("\nCreate a starter project now? (y/n)", "y");
  if (!answer) return karvo::unexpected(std::move(answer).error());
  std::string lower = *answer;
  // Folds A to Z by arithmetic and leaves other bytes alone, whatever the locale: 'Y' is 89, and
  // 89 - 65 + 97 is 121, 'y'.
  std::transform(lower.begin(), lower.end(), lower.begin(), [](char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  });
  // Any other answer counts as no, and the wizard still succeeds because the profiles are already
  // saved.
  if (lower != "y" && lower != "yes") {
    printer.line(output::Tone::Blue, "Next", "run `karvo new <dir>` when you want a project");
    return {};
  }
  auto dir = prompter.ask("Project directory", "my_reports");
  if (!dir) return karvo::unexpected(std::move(dir).error());
  Scaffold named = project;
  named.name = project_name(*dir);
  auto written = scaffold(*dir, named);
  if (!written) return karvo::unexpected(std::move(written).error());
  printer.line(output::Tone::Green, "Created", fmt::format("{} ({} files)", *dir, written->size()));
  printer.line(output::Tone::Blue, "Next", fmt::format("cd {} && karvo run", *dir));
  return {};
}

}  // namespace

// Different texts can give the same name: "my-db" and "my_db" both become MY_DB.
std::string env_name(std::string_view text) { return ascii_word(text, LetterCase::Upper); }

// The result keeps the order of fields but holds only those with a value, so look entries up by
// name, not by position.
karvo::Result<Connection> connection(Prompter& prompter, const std::string& profile,
                                     const std::vector<ConnectionField>& fields,
                                     const std::optional<SourceContext>& source) {
  Connection out;
  for (const ConnectionField& field : fields) {
    const Default fallback = default_of(field, profile, source);
    prompter.write(fmt::format("  {}{}\n", field.name, field.required ? " (required)" : ""));
    if (!field.description.empty()) prompter.write(fmt::format("    {}\n", field.description));
    if (field.secret && !field.required) prompter.write("    Type - to leave it out\n");
    // from_source is only set when source has a value, which is why source is read here without a
    // check.
    if (fallback.from_source)
      prompter.write(fmt::format("    Enter keeps the value from `{}`\n", source->profile));
    std::string prompt = "    > ";
    // An empty default shows a bare prompt but is still passed to read, where it counts as an
    // answer. Only a secret copied from the source is starred; an env_var() reference reveals
    // nothing and is shown.
    if (fallback.text && !fallback.text->empty()) {
      prompt = fmt::format("    [{}] > ",
                           field.secret && fallback.from_source ? "*****" : *fallback.text);
    }
    while (true) {
      prompter.write(prompt);
      auto answer = prompter.read(fallback.text, field.secret);
      if (!answer) return karvo::unexpected(std::move(answer).error());
      if (field.required && answer->empty()) {
        // Must come before the retry: once input has ended, an empty default would come back on
        // each read and the loop would not end.
        if (prompter.input_ended()) return karvo::fail(std::string(kInputEnded));
        prompter.write(fmt::format("    `{}` is required.\n", field.name));
        continue;
      }
      // Leaving out beats the default: a field with default "reporting" answered "-" gets no entry
      // at all.
      if (!field.required && (answer->empty() || *answer == kLeaveOut)) break;
      out.push_back(Field{field.name, std::move(*answer)});
      break;
    }
  }
  return out;
}

// A readable manifest in the version's own folder is the test for being installed, so a different
// installed version does not satisfy it and the chosen release is fetched.
karvo::Result<std::vector<ConnectionField>> install_and_describe(
    const manager::IndexPackage& package, const karvo_protocol::PluginId& plugin,
    const output::Printer& printer, const manager::InstallSettings& settings) {
  const auto version = package.best(karvo_core::semver::Requirement{}, settings.platform_key);
  if (!version) {
    return karvo::fail(fmt::format("no release of the plugin package `{}` for {}", package.name,
                                   settings.platform_key));
  }
  const fs::path plugins = karvo_core::plugins::plugins_dir(std::nullopt, settings.environment);
  const fs::path folder = karvo_core::plugins::version_dir(plugins, package.name, version->version);
  if (!karvo_core::plugins::read_manifest(folder)) {
    karvo_core::plugins::ProbeCache cache(settings.environment.launch);
    auto installed = manager::install(plugins, package, *version, std::nullopt, settings, cache);
    if (!installed) return karvo::unexpected(std::move(installed).error());
    printer.line(output::Tone::Green, "Installed",
                 fmt::format("plugin package `{}` {}", package.name,
                             karvo_core::semver::to_string(version->version)));
  }
  // Read again because the first look may have come before the install; both paths then go on with
  // the manifest that is on disk now.
  const auto manifest = karvo_core::plugins::read_manifest(folder);
  if (!manifest)
    return karvo::fail(fmt::format("{} has no plugin manifest after installing", folder.string()));
  // Plugin log messages are dropped, so they do not land between the questions.
  const host::LogCallback discard = [](std::string_view, std::string_view) {};
  auto process = host::PluginProcess::start_for(folder / manifest->executable, plugin, discard,
                                                std::nullopt, settings.environment.launch);
  if (!process) return karvo::fail(host::text(process.error()));
  auto fields = process->describe();
  if (!fields) return karvo::fail(host::text(fields.error()));
  // The fields are already held in the local result, so the process can be closed before they are
  // returned.
  host::PluginProcess::close(std::move(*process));
  return std::move(*fields);
}

// The registry index is loaded before the first question, so a failed load costs the user no
// answers.
bool init(const std::optional<fs::path>& profiles_dir, const output::Printer& printer, PromptIo& io,
          const WizardSettings& settings) {
  Prompter prompter(io);
  auto index = manager::Index::load(settings.install.fetch);
  if (!index) {
    printer.error(index.error());
    return true;
  }
  const auto location = karvo_core::profiles::locate(profiles_dir, std::nullopt, settings.profiles);
  const std::optional<fs::path> home = settings.profiles.home;
  Privacy privacy;
  privacy.user_folder = home ? *home / ".karvo" : fs::path(".karvo");
  // True only when no directory was passed and locate reports this exact label. The comparison is
  // by text, so a changed label there would switch it off without an error.
  privacy.default_folder = !profiles_dir && location.label == "~/.karvo";
  Wizard wizard{prompter, printer, settings, location.dir / "profiles.yml", privacy};
  if (auto done = wizard.run(*index); !done) {
    printer.error(done.error());
    return true;
  }
  return false;
}

// The prompts object is built first and keeps standard input locked until the command returns.
// init returns true for failure, hence the order of the two statuses.
int init_command(const cli::InitArgs& args, const steps::Session& session) {
  StdinPrompts io;
  const WizardSettings settings{steps::install_settings(session.environment),
                                {session.environment.profiles_dir, session.environment.home}};
  return init(args.profiles_dir, session.printer, io, settings) ? exit_status::kFailure
                                                                : exit_status::kSuccess;
}

}  // namespace karvo::init
