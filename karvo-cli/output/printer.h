// The host program's one output channel: verb-and-message text lines or one
// JSON object per line, on standard output, filtered by the level, masked,
// and mirrored into the log file once log_to() opened one. Printer is a cheap
// handle: copies share one locked state, so it may be used from any thread.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "karvo-cli/output/console.h"
#include "karvo-cli/output/levels.h"
#include "karvo-core/diag/diag.h"
#include "karvo-core/run/run.h"

namespace karvo::output {

struct PrinterSettings {
  Verbosity level = Verbosity::Info;
  bool json = false;
  ColorChoice color = ColorChoice::Auto;
  /// NO_COLOR and KARVO_LOG_MAX_LINES as the environment held them (none when unset).
  std::optional<std::string> no_color;
  std::optional<std::string> log_max_lines;
  /// Whether a progress bar's spinner runs on its own thread; tests turn it off.
  bool bar_ticks = true;
};

/// Whether console text is styled: never in JSON mode; `auto` also needs a
/// terminal and an unset or empty NO_COLOR.
bool use_color(ColorChoice choice, bool json, const std::optional<std::string>& no_color,
               bool stdout_is_terminal);

class Printer {
 public:
  struct Inner;

  static Printer create(PrinterSettings settings, Console console, Clock clock);

  /// An information line: shown unless quiet; logged at INFO.
  void line(Tone tone, std::string_view verb, std::string_view message) const;
  /// Shown at every level as the verb "Error"; logged at ERROR.
  void error(std::string_view message) const;
  /// A debug line: text mode shows it only at debug, JSON mode never; logged at DEBUG.
  void detail(Tone tone, std::string_view verb, std::string_view message) const;
  /// A project diagnostic, shown at every level and never logged.
  void diag(const karvo_core::diag::Diagnostic& diagnostic) const;
  /// The run's effective parameters: a log entry, and an event in JSON mode only.
  void log_params(const nlohmann::ordered_json& parameters) const;
  /// A command's own output line (a summary, a JSON document): masked,
  /// written as it is at every level and in both modes, never logged.
  void plain(std::string_view text) const;
  /// One Binding's plan as text lines, at every level; never logged. Text mode only.
  void plan(const karvo_core::run::BindingPlan& plan) const;
  /// The closing summary of `run`, `compile` or `validate --live`.
  void finish(std::string_view command) const;
  /// Opens `<root>/logs/karvo.log`; silently none when that fails.
  void log_to(const std::filesystem::path& root) const;

  bool is_json() const;
  bool has_color() const;
  Verbosity level() const;

 private:
  friend class RunUi;
  explicit Printer(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}

  // Shared by design: the plugin log callbacks hold handles that may outlive the command.
  std::shared_ptr<Inner> inner_;
};

}  // namespace karvo::output
