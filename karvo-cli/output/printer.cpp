// Implementation details: every operation holds the Printer's lock for its
// whole duration, except diag(), which writes its line after releasing it.
// JSON events are masked as documents, before serialising: masking the text
// afterwards would miss a secret that JSON escapes (a quote, a backslash) and
// could break the line where a secret spans JSON punctuation.

#include "karvo-cli/output/printer.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "karvo-cli/output/printer_inner.h"
#include "karvo-cli/output/text.h"
#include "karvo-core/secrets/secrets.h"

namespace karvo::output {
namespace {

// Whole milliseconds, with the rest cut off rather than rounded: 1,999,999 ns gives 1.
std::uint64_t elapsed_ms(std::chrono::nanoseconds elapsed) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

// Builds the event unmasked; json_line masks it and appends "ts". A missing file or line is
// written as null, so both keys are present in every diagnostic event.
nlohmann::ordered_json diagnostic_event(const karvo_core::diag::Diagnostic& diagnostic) {
  nlohmann::ordered_json event;
  event["event"] = "diagnostic";
  event["severity"] = karvo_core::diag::severity_text(diagnostic.severity);
  event["code"] = diagnostic.code;
  event["file"] = diagnostic.file ? nlohmann::ordered_json(diagnostic.file->generic_string()) : nullptr;
  event["line"] = diagnostic.line ? nlohmann::ordered_json(*diagnostic.line) : nullptr;
  event["message"] = diagnostic.message;
  return event;
}

// The "severity[code]" prefix styled, the rest left plain.
std::string styled_diagnostic(std::string_view text, karvo_core::diag::Severity severity, bool color) {
  // The first "]: " ends the prefix. In "warning[unknown-key]: text" it is found at 19, so the
  // first 20 bytes, bracket included, are styled and the colon stays plain. Text without that mark
  // comes back unstyled.
  const std::size_t mark = text.find("]: ");
  if (!color || mark == std::string_view::npos) return std::string(text);
  const Tone tone = severity == karvo_core::diag::Severity::Error ? Tone::Red : Tone::Yellow;
  return bold_tone(text.substr(0, mark + 1), tone, true) + std::string(text.substr(mark + 1));
}

// Work against the development target shows calm; anything else stands out.
Tone target_tone(std::string_view target) { return target == "dev" ? Tone::Blue : Tone::Yellow; }

// Three shapes, tested in this order: no kind means nothing is delivered, a kind without a path
// leaves out the arrow, and both together give the full text. The dereferences below rely on the
// early returns.
std::string destination_text(const karvo_core::run::PlannedDestination& destination) {
  const std::string target = destination.target.value_or("");
  if (!destination.kind) return fmt::format("{}: no `{}` target, so nothing is delivered", destination.profile, target);
  if (!destination.path) return fmt::format("{} ({}), target {}", destination.profile, *destination.kind, target);
  return fmt::format("{} ({}), target {} \u2192 {}", destination.profile, *destination.kind, target, *destination.path);
}

}  // namespace

std::string dump_compact(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string dump_masked(const nlohmann::ordered_json& value) {
  return dump_compact(karvo_core::secrets::mask_json(value));
}

bool use_color(ColorChoice choice, bool json, const std::optional<std::string>& no_color,
               bool stdout_is_terminal) {
  // JSON mode wins over every choice, `Always` included, since escape codes would end up inside
  // the events. NO_COLOR is consulted only for `Auto`, so `Always` overrides it.
  switch (choice) {
    case ColorChoice::Always:
      return !json;
    case ColorChoice::Never:
      return false;
    case ColorChoice::Auto:
      if (no_color && !no_color->empty()) return false;
      return stdout_is_terminal && !json;
  }
  // Reached only by a value that none of the cases names; it counts as no color.
  return false;
}

void Printer::Inner::file_log(LogLevel entry_level, std::string_view message) {
  if (!log) return;
  log->append(clock.wall(), entry_level, label, message);
}

// For text only. JSON lines go from json_line straight to write_out, because they were masked as
// documents.
void Printer::Inner::emit(std::string_view text) {
  const auto masked = karvo_core::secrets::mask(text);
  write_out(masked.view());
}

// Takes the bar's lock inside the Printer's lock. Code running under the bar's lock must therefore
// not ask for the Printer's, or two threads could wait for each other.
void Printer::Inner::write_out(std::string_view line) {
  if (!bar) {
    console.write_line(line);
    return;
  }
  bar->suspend([&] { console.write_line(line); });
}

// finish() has to come before reset(): choose_set may hold another handle on the bar, so dropping
// this one wouldn't by itself clear the line or stop the spinner. finish() waits for the tick
// thread, which takes only the bar's lock, so waiting under the Printer's lock can't deadlock.
void Printer::Inner::drop_bar() {
  if (!bar) return;
  bar->finish();
  bar.reset();
}

void Printer::Inner::print(Tone tone, std::string_view verb, std::string_view message) {
  emit(text_line(tone, verb, message, color));
}

// "ts" is added after masking, so a secret that resembles part of a timestamp can't damage it.
// ordered_json keeps insertion order, which puts it last.
void Printer::Inner::json_line(nlohmann::ordered_json event) {
  event = karvo_core::secrets::mask_json(std::move(event));
  event["ts"] = utc_timestamp(clock.wall());
  const std::string text = dump_compact(event);
  write_out(text);
}

void Printer::Inner::info_line(Tone tone, std::string_view verb, std::string_view message, bool info) {
  // Logged before the level checks, so the log file gets lines that the console hides.
  file_log(info ? LogLevel::Info : LogLevel::Debug, fmt::format("{} {}", verb, message));
  if (level == Verbosity::Quiet) return;
  if (level == Verbosity::Info && !info) return;
  if (!json) {
    print(tone, verb, message);
    return;
  }
  // Debug lines belong to the text console only; JSON consumers get events.
  if (!info) return;
  nlohmann::ordered_json event;
  event["event"] = "line";
  event["verb"] = verb;
  event["message"] = message;
  json_line(std::move(event));
}

Printer Printer::create(PrinterSettings settings, Console console, Clock clock) {
  // Worked out before the next statement moves `settings` and `console` away.
  const bool color = use_color(settings.color, settings.json, settings.no_color, console.stdout_is_terminal);
  return Printer(std::make_shared<Inner>(std::move(settings), std::move(console), std::move(clock), color));
}

void Printer::line(Tone tone, std::string_view verb, std::string_view message) const {
  std::lock_guard lock(inner_->mutex);
  inner_->info_line(tone, verb, message, true);
}

void Printer::detail(Tone tone, std::string_view verb, std::string_view message) const {
  std::lock_guard lock(inner_->mutex);
  inner_->info_line(tone, verb, message, false);
}

void Printer::error(std::string_view message) const {
  std::lock_guard lock(inner_->mutex);
  // No level check follows: an error is shown even when quiet.
  inner_->file_log(LogLevel::Error, message);
  if (!inner_->json) {
    inner_->print(Tone::Red, "Error", message);
    return;
  }
  nlohmann::ordered_json event;
  event["event"] = "error";
  event["message"] = message;
  inner_->json_line(std::move(event));
}

void Printer::diag(const karvo_core::diag::Diagnostic& diagnostic) const {
  std::unique_lock lock(inner_->mutex);
  if (inner_->json) {
    inner_->json_line(diagnostic_event(diagnostic));
    return;
  }
  const std::string text = karvo_core::diag::to_text(diagnostic);
  // Masked before styling, so that escape codes can't split a secret that runs across the end of
  // the prefix.
  const std::string masked = karvo_core::secrets::mask(text).str();
  const std::string line = styled_diagnostic(masked, diagnostic.severity, inner_->color);
  lock.unlock();
  inner_->console.write_line(line);
}

void Printer::plain(std::string_view text) const {
  std::lock_guard lock(inner_->mutex);
  inner_->emit(text);
}

// Writes text without looking at the JSON flag, so callers have to check is_json() first. The lock
// is held throughout, which keeps one plan's lines together.
void Printer::plan(const karvo_core::run::BindingPlan& plan) const {
  std::lock_guard lock(inner_->mutex);
  Inner& inner = *inner_;
  inner.print(Tone::Cyan, "Binding", plan.set ? fmt::format("{} [{}]", plan.report, *plan.set) : plan.report);
  for (const std::string& file : plan.compiled) inner.print(Tone::Green, "Compiled", file);
  inner.print(target_tone(plan.target), "Source", fmt::format("{} ({}), target {}", plan.profile, plan.source_type, plan.target));
  inner.print(Tone::Blue, "Output", fmt::format("{} ({})", plan.output, plan.format));
  for (const karvo_core::run::PlannedDestination& destination : plan.destinations) {
    const std::string target = destination.target.value_or("");
    // A destination that delivers is colored by its own target, which may differ from the plan's;
    // one that only keeps its output is blue.
    const Tone tone = destination.delivers ? target_tone(target) : Tone::Blue;
    inner.print(tone, destination.delivers ? "Delivers" : "Keeps", destination_text(destination));
  }
  if (!plan.schedules.empty()) inner.print(Tone::Blue, "Schedules", fmt::format("{}", fmt::join(plan.schedules, ", ")));
}

void Printer::log_params(const nlohmann::ordered_json& parameters) const {
  std::lock_guard lock(inner_->mutex);
  // The log entry needs dump_masked because the document becomes part of a text line. The event
  // below takes the raw parameters, since json_line masks them.
  inner_->file_log(LogLevel::Info, fmt::format("Parameters {}", dump_masked(parameters)));
  if (!inner_->json) return;
  nlohmann::ordered_json event;
  event["event"] = "run_parameters";
  event["parameters"] = parameters;
  inner_->json_line(std::move(event));
}

void Printer::finish(std::string_view command) const {
  std::lock_guard lock(inner_->mutex);
  // The bar goes first, so it isn't drawn again beneath the summary.
  inner_->drop_bar();
  // `start` is set when the Printer is created and again by RunUi::plan, so a run is timed from
  // its plan and other commands from creation.
  const std::chrono::nanoseconds elapsed = inner_->clock.monotonic() - inner_->start;
  const std::string summary = fmt::format("'{}' in {} \u00b7 {} succeeded, {} failed", command,
                                          short_duration(elapsed), inner_->succeeded, inner_->failed);
  inner_->file_log(LogLevel::Info, fmt::format("Finished {}", summary));
  if (!inner_->json) {
    inner_->print(inner_->failed > 0 ? Tone::Red : Tone::Green, "Finished", summary);
    return;
  }
  nlohmann::ordered_json event;
  event["event"] = "finished";
  event["command"] = command;
  event["succeeded"] = inner_->succeeded;
  event["failed"] = inner_->failed;
  event["elapsed_ms"] = elapsed_ms(elapsed);
  inner_->json_line(std::move(event));
}

void Printer::log_to(const std::filesystem::path& root) const {
  // Opened before taking the lock, so file access doesn't hold up other threads' output; reading
  // `log_max_lines` needs no lock because it is const. If opening fails, a log that was already
  // open stays in use.
  std::optional<LogFile> file = LogFile::open(root, log_max_lines(inner_->log_max_lines));
  if (!file) return;
  std::lock_guard lock(inner_->mutex);
  inner_->log = std::move(file);
}

// These three read const members fixed at construction, so they need no lock.
bool Printer::is_json() const { return inner_->json; }
bool Printer::has_color() const { return inner_->color; }
Verbosity Printer::level() const { return inner_->level; }

}  // namespace karvo::output
