// Implementation details: every slot holds the Printer's lock for its whole
// duration, except choose_set, which only takes a handle on the bar and then
// talks to the user without it; the callbacks take the lock per line.

#include "karvo-cli/output/run_ui.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>

#include "karvo-cli/output/printer_inner.h"
#include "karvo-cli/output/text.h"
#include "karvo-core/secrets/secrets.h"
#include "karvo-text/unicode.h"

namespace karvo::output {
namespace {

namespace run = karvo_core::run;
using Json = nlohmann::ordered_json;

// Plugin log lines that start with this are shown as "Waiting" at the normal level; the rest are
// debug output.
constexpr std::string_view kPluginInfoPrefix = "info: ";

// Cuts off the fraction: 1.9 ms gives 1.
std::uint64_t whole_ms(run::Elapsed elapsed) {
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count());
}

std::string bindings_text(std::size_t count) { return fmt::format("{} Binding{}", count, count == 1 ? "" : "s"); }

// How an outcome is shown; `success` also decides which of the Printer's two counters goes up.
struct EndStyle {
  std::string_view verb;
  Tone tone;
  bool success;
};

EndStyle end_style(run::Status status) {
  switch (status) {
    case run::Status::Success:
      return {"Succeeded", Tone::Green, true};
    case run::Status::Error:
      return {"Failed", Tone::Red, false};
    case run::Status::DryRun:
      return {"Compiled", Tone::Green, true};
    case run::Status::Checked:
      return {"Checked", Tone::Green, true};
  }
  // A status that none of the cases names counts as failed, so it can't pass as a success.
  return {"Failed", Tone::Red, false};
}

// An absent text becomes null, so the event keeps its key.
Json optional_text(const std::optional<std::string>& text) { return text ? Json(*text) : Json(nullptr); }

// Holds the outcome's raw values, secrets included; it may only leave through json_line, which
// masks it.
Json end_event(const run::BindingOutcome& outcome) {
  Json event;
  event["event"] = "binding_end";
  event["report"] = outcome.report;
  event["set"] = optional_text(outcome.set);
  event["status"] = run::status_text(outcome.status);
  event["elapsed_ms"] = whole_ms(outcome.elapsed);
  event["error"] = optional_text(outcome.error);
  event["summary"] = outcome.summary;
  Json files = Json::array();
  for (const auto& file : outcome.files) files.push_back(file.string());
  event["files"] = std::move(files);
  event["schedule"] = optional_text(outcome.schedule);
  event["schedule_vars"] = outcome.schedule_vars ? *outcome.schedule_vars : Json(nullptr);
  event["vars"] = outcome.vars;
  event["timezone"] = outcome.timezone;
  return event;
}

// The plugin log line, under the Printer's lock.
void plugin_line(Printer::Inner& inner, std::string_view plugin, std::string_view line) {
  // "info: queued" from plugin `p` becomes "Waiting [p] queued". Through info_line it is logged at
  // INFO and, in JSON mode, sent as a "line" event rather than "plugin_log".
  if (line.starts_with(kPluginInfoPrefix)) {
    inner.info_line(Tone::Blue, "Waiting", fmt::format("[{}] {}", plugin, line.substr(kPluginInfoPrefix.size())), true);
    return;
  }
  const std::string message = fmt::format("[{}] {}", plugin, line);
  // Logged before the level check, so the file has the plugin's lines even when the console
  // doesn't show them.
  inner.file_log(LogLevel::Debug, message);
  if (inner.level != Verbosity::Debug) return;
  if (!inner.json) {
    inner.print(Tone::Blue, "Plugin", dim(message, inner.color));
    return;
  }
  Json event;
  event["event"] = "plugin_log";
  event["plugin"] = plugin;
  event["message"] = line;
  inner.json_line(std::move(event));
}

// Runs without the Printer's lock, as it may wait on the user for any length of time. It asks
// again after an answer it doesn't understand and fails when there is no reader, when reading
// fails or when no line comes.
karvo::Result<std::optional<std::string>> set_dialogue(const Console& console, const std::string& report,
                                                       const std::vector<std::string>& sets) {
  const auto write = [&](std::string_view text) {
    if (console.write_err) console.write_err(text);
  };
  std::string listing = fmt::format("Report `{}` has several Sets:\n", report);
  for (std::size_t i = 0; i < sets.size(); ++i) listing += fmt::format("  {}) {}\n", i + 1, sets[i]);
  listing += "  a) all\n";
  write(listing);
  while (true) {
    write("Which one? ");
    if (!console.read_line) return karvo::fail("no Set chosen");
    LineRead line = console.read_line();
    if (!line) return karvo::fail(line.error());
    // No line at all ends the dialogue. A blank line is a different case: it goes to
    // read_set_answer like any other answer.
    if (!*line) return karvo::fail("no Set chosen");
    // `chosen` is filled when the answer was understood; the value inside it may still be empty,
    // which means all Sets.
    if (auto chosen = read_set_answer(**line, sets)) return *chosen;
  }
}

}  // namespace

std::string binding_label(std::string_view report, const std::optional<std::string>& set) {
  if (!set) return std::string(report);
  return fmt::format("{} [{}]", report, *set);
}

// The outer optional tells whether the answer was understood, the inner one which Set it names,
// with none for all. Numbers are tried before names: with the Sets `x` and `2024`, "2" picks the
// second by position, while "2024" is out of range and so matches by name.
std::optional<std::optional<std::string>> read_set_answer(std::string_view answer, const std::vector<std::string>& sets) {
  const std::string_view trimmed = karvo_text::unicode::trim(answer);
  // in_place builds a filled outer optional around an empty inner one; returning nullopt would
  // mean "not understood". A Set that is itself called `a` or `all` can be reached only by its
  // number.
  if (trimmed == "a" || trimmed == "all") return std::optional<std::optional<std::string>>(std::in_place);
  std::string_view digits = trimmed;
  // from_chars doesn't accept a plus sign, so one is removed first: "+2" means 2.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  std::uint64_t number = 0;
  const auto [end, code] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
  // The error code rules out text that isn't a number or doesn't fit 64 bits, and the end check
  // rules out trailing characters, as in "2x".
  const bool whole = !digits.empty() && code == std::errc() && end == digits.data() + digits.size();
  if (whole && number >= 1 && number <= sets.size()) {
    return std::optional<std::optional<std::string>>(std::in_place, sets[number - 1]);
  }
  for (const std::string& set : sets) {
    if (set == trimmed) return std::optional<std::optional<std::string>>(std::in_place, set);
  }
  return std::nullopt;
}

// Every line starts with a line break and four blanks, so the SQL sits below its log heading:
// "a\r\nb\n" becomes "\n    a\n    b". Blank lines in the middle are kept, those at the end are
// trimmed.
std::string sql_log_text(std::string_view sql) {
  std::string_view rest = trim_end(sql);
  std::string text;
  while (!rest.empty()) {
    // find returns npos on the last line; min turns that into the rest's length.
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    std::string_view line = rest.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    text += fmt::format("\n    {}", line);
    // Steps over the line break too. The last line has none, so the step is limited to what is
    // left; removing more than the view holds is undefined.
    rest.remove_prefix(std::min(end + 1, rest.size()));
  }
  return text;
}

void RunUi::plan(std::size_t bindings) {
  Printer::Inner& inner = *printer_.inner_;
  std::lock_guard lock(inner.mutex);
  // Restarts the clock that finish() reads, so time spent before the plan isn't counted.
  inner.start = inner.clock.monotonic();
  inner.file_log(LogLevel::Info, fmt::format("Running {}", bindings_text(bindings)));
  if (inner.json) {
    Json event;
    event["event"] = "plan";
    event["bindings"] = bindings;
    inner.json_line(std::move(event));
    return;
  }
  if (inner.level == Verbosity::Quiet) return;
  inner.print(Tone::Blue, "Running", bindings_text(bindings));
  // A bar needs a terminal on standard error and at least one Binding. JSON and quiet mode have
  // already returned.
  if (!inner.console.stderr_is_terminal || bindings == 0) return;
  // An earlier bar is finished before the new one is built, because the constructor draws at once
  // and both would use the same line.
  inner.drop_bar();
  const Console& console = inner.console;
  // The closures refer to the console inside Inner. It is declared before `bar` there, so it is
  // destroyed after it.
  BarTerminal terminal{[&console](std::string_view text) {
                         if (console.write_err) console.write_err(text);
                       },
                       [&console]() -> std::size_t { return console.columns ? console.columns() : 80; }};
  inner.bar = std::make_shared<ProgressBar>(bindings, std::move(terminal), inner.color, inner.bar_ticks);
}

void RunUi::binding_start(const std::string& report, const std::optional<std::string>& set) {
  Printer::Inner& inner = *printer_.inner_;
  std::lock_guard lock(inner.mutex);
  // Set before logging, so that "Started" and the entries after it carry the label until
  // binding_end clears it.
  inner.label = binding_label(report, set);
  inner.file_log(LogLevel::Info, "Started");
  if (inner.bar) inner.bar->set_message(inner.label);
  if (inner.json) {
    Json event;
    event["event"] = "binding_start";
    event["report"] = report;
    event["set"] = optional_text(set);
    inner.json_line(std::move(event));
    return;
  }
  if (inner.level == Verbosity::Debug) inner.print(Tone::Blue, "Started", inner.label);
}

void RunUi::binding_vars(const std::optional<std::string>& schedule, const std::optional<Json>& schedule_vars,
                         const Json& vars) {
  Printer::Inner& inner = *printer_.inner_;
  std::lock_guard lock(inner.mutex);
  if (schedule) {
    // The log shows missing schedule vars as {}, while the event below has null and so keeps
    // "none" apart from "empty".
    const Json shown = schedule_vars ? *schedule_vars : Json::object();
    inner.file_log(LogLevel::Info, fmt::format("Schedule {} vars {}", *schedule, dump_masked(shown)));
  }
  inner.file_log(LogLevel::Info, fmt::format("Vars {}", dump_masked(vars)));
  if (inner.json) {
    Json event;
    event["event"] = "binding_vars";
    event["schedule"] = optional_text(schedule);
    event["schedule_vars"] = schedule_vars ? *schedule_vars : Json(nullptr);
    event["vars"] = vars;
    inner.json_line(std::move(event));
    return;
  }
  // Masked as a document first; print's own masking works on text and would miss a secret that
  // JSON has escaped.
  if (inner.level == Verbosity::Debug) inner.print(Tone::Blue, "Vars", dim(dump_masked(vars), inner.color));
}

void RunUi::step(bool info, std::string_view verb, std::string_view message, std::optional<run::Elapsed> elapsed) {
  Printer::Inner& inner = *printer_.inner_;
  std::lock_guard lock(inner.mutex);
  if (inner.bar) inner.bar->set_message(fmt::format("{} \u00b7 {} {}", inner.label, verb, message));
  // Debug shows every step, Info only those marked `info`, Quiet none. The log entry and the bar's
  // message don't depend on this.
  const bool shown = inner.level == Verbosity::Debug || (inner.level == Verbosity::Info && info);
  if (inner.json) {
    // In JSON mode the entry is DEBUG whatever `info` says, and has no timing.
    inner.file_log(LogLevel::Debug, fmt::format("{} {}", verb, message));
    if (!shown) return;
    Json event;
    event["event"] = "step";
    event["binding"] = inner.label;
    event["verb"] = verb;
    event["message"] = message;
    event["elapsed_ms"] = elapsed ? Json(whole_ms(*elapsed)) : Json(nullptr);
    inner.json_line(std::move(event));
    return;
  }
  // The log gets this plain text; the console version is built separately below, since its timing
  // may hold escape codes.
  const std::string plain = elapsed ? fmt::format("{} {}", timing(*elapsed), message) : std::string(message);
  inner.file_log(info ? LogLevel::Info : LogLevel::Debug, fmt::format("{} {}", verb, plain));
  if (!shown) return;
  const std::string styled =
      elapsed ? fmt::format("{} {}", dim(timing(*elapsed), inner.color), message) : std::string(message);
  inner.print(Tone::Cyan, verb, styled);
}

void RunUi::warn(std::string_view message) {
  Printer::Inner& inner = *printer_.inner_;
  std::lock_guard lock(inner.mutex);
  // The log and JSON mode get warnings at every level; only text mode leaves them out when quiet.
  inner.file_log(LogLevel::Warn, message);
  if (inner.json) {
    Json event;
    event["event"] = "warning";
    event["binding"] = inner.label;
    event["message"] = message;
    inner.json_line(std::move(event));
    return;
  }
  if (inner.level != Verbosity::Quiet) inner.print(Tone::Yellow, "Warning", message);
}

void RunUi::binding_end(const run::BindingOutcome& outcome) {
  Printer::Inner& inner = *printer_.inner_;
  std::lock_guard lock(inner.mutex);
  // Taken from the outcome and kept locally, because the shared label is cleared before the
  // console line is built.
  const std::string label = binding_label(outcome.report, outcome.set);
  const EndStyle style = end_style(outcome.status);
  ++(style.success ? inner.succeeded : inner.failed);
  if (inner.bar) inner.bar->advance();
  const std::string& shown = outcome.error ? *outcome.error : outcome.summary;
  // The log level follows the presence of an error text, while the verb and the counter follow the
  // status.
  inner.file_log(outcome.error ? LogLevel::Error : LogLevel::Info,
                 fmt::format("{} in {} {}", style.verb, short_duration(outcome.elapsed), shown));
  // Cleared only after the closing entry was logged, so that entry still belongs to the Binding
  // and later ones don't.
  inner.label.clear();
  if (inner.json) {
    inner.json_line(end_event(outcome));
    return;
  }
  // Quiet text mode still shows failures; JSON mode has already sent its event at any level.
  if (inner.level == Verbosity::Quiet && outcome.status != run::Status::Error) return;
  const std::string text = fmt::format("{} {}  {}", dim(timing(outcome.elapsed), inner.color), bold(label, inner.color), shown);
  // An empty summary would leave the two separating blanks at the end of the line.
  inner.print(style.tone, style.verb, trim_end(text));
}

// JSON sends the whole plan as one event, text mode one line per compiled file, both without
// checking the level.
void RunUi::compiled(const run::BindingPlan& plan) {
  Printer::Inner& inner = *printer_.inner_;
  std::lock_guard lock(inner.mutex);
  for (const std::string& file : plan.compiled) inner.file_log(LogLevel::Info, fmt::format("Compiled {}", file));
  if (inner.json) {
    Json event;
    event["event"] = "compiled";
    event["plan"] = run::to_json(plan);
    inner.json_line(std::move(event));
    return;
  }
  for (const std::string& file : plan.compiled) inner.print(Tone::Green, "Compiled", file);
}

karvo::Result<std::optional<std::string>> RunUi::choose_set(const std::string& report,
                                                            const std::vector<std::string>& sets) {
  Printer::Inner& inner = *printer_.inner_;
  std::shared_ptr<ProgressBar> bar;
  {
    std::lock_guard lock(inner.mutex);
    // A second handle keeps the bar alive if the Printer drops its own during the dialogue. On a
    // finished bar, suspend() still runs the function but draws nothing.
    bar = inner.bar;
  }
  if (!bar) return set_dialogue(inner.console, report, sets);
  std::optional<karvo::Result<std::optional<std::string>>> answer;
  // The bar's lock is held until the user has answered, so the spinner can't draw over the prompt.
  // The dialogue must not take the Printer's lock, since other threads take that one first and
  // then the bar's. suspend() calls the function before it returns, so `answer` is filled below.
  bar->suspend([&] { answer.emplace(set_dialogue(inner.console, report, sets)); });
  return std::move(*answer);
}

run::PluginLog RunUi::plugin_log() {
  // Captures a copy of the handle instead of `this`, so the callback keeps the Printer's state
  // alive and still works after the RunUi is gone.
  return [printer = printer_](std::string_view plugin, std::string_view line) {
    Printer::Inner& inner = *printer.inner_;
    std::lock_guard lock(inner.mutex);
    plugin_line(inner, plugin, line);
  };
}

run::SqlLog RunUi::sql_log() {
  // SQL goes to the log file alone, at DEBUG, and never to the console, whatever the level.
  return [printer = printer_](std::string_view label, std::string_view sql) {
    Printer::Inner& inner = *printer.inner_;
    std::lock_guard lock(inner.mutex);
    // Masked before indenting: a secret that spans lines would be split by the indent.
    const auto masked = karvo_core::secrets::mask(sql);
    inner.file_log(LogLevel::Debug, fmt::format("SQL {}:{}", label, sql_log_text(masked.view())));
  };
}

}  // namespace karvo::output
