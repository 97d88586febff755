/*
 * Checks what a Printer writes for each level, mode and color choice, down to the exact bytes. A
 * fake console collects the lines in a vector and a fake clock supplies fixed times, so whole
 * lines can be compared, timestamps included. The log test reads a real file in a temporary
 * directory. The last test writes from several threads through copies of one handle.
 */
#include "karvo-cli/output/printer.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "karvo-base/temp_dir.h"
#include "karvo-core/secrets/secrets.h"

namespace karvo::output {
namespace {

namespace chr = std::chrono;
using nlohmann::ordered_json;

// A console that keeps its lines and a clock that moves only when told.
struct FakeTerminal {
  // Shared with the closures handed to the Printer, so lines and time stay valid for as long as
  // any of its handles lives, and a test can read or move them from outside.
  std::shared_ptr<std::vector<std::string>> lines = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<chr::steady_clock::time_point> now = std::make_shared<chr::steady_clock::time_point>();

  Printer make(Verbosity level, bool json, ColorChoice color = ColorChoice::Never, bool terminal = false) {
    // Names only the first five settings; `bar_ticks` keeps its default.
    PrinterSettings settings{level, json, color, std::nullopt, std::nullopt};
    return make(settings, terminal);
  }

  Printer make(PrinterSettings settings, bool terminal) {
    Console console;
    console.stdout_is_terminal = terminal;
    // A local copy, because a lambda can't capture a member by value; capturing `this` would tie
    // the console to the fixture's lifetime.
    auto sink = lines;
    // Appends without a lock of its own. In the threads test the Printer's lock is all that
    // protects the vector.
    console.write_line = [sink](std::string_view line) { sink->emplace_back(line); };
    auto steady = now;
    // The wall clock is a constant, so each "ts" ends in T10:00:00.123Z. The steady clock starts
    // at zero and reads through the shared pointer, so moving `now` takes effect in Printers
    // already made.
    Clock clock{[] { return chr::sys_days{chr::year{2024} / 5 / 1} + chr::hours(10) + chr::milliseconds(123); },
                [steady] { return *steady; }};
    return Printer::create(std::move(settings), std::move(console), std::move(clock));
  }
};

// Binary mode, so that line ends are compared as written. A file that can't be opened reads as
// empty text and fails the comparison.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A warning with or without a position: with_file sets file and line together, which covers both
// the null and the filled form of the event.
karvo_core::diag::Diagnostic diagnostic(bool with_file) {
  karvo_core::diag::Diagnostic found;
  found.severity = karvo_core::diag::Severity::Warning;
  found.code = "unknown-key";
  found.message = "`colour` isn't a key here";
  if (with_file) {
    found.file = "reports/a.yml";
    found.line = 3;
  }
  return found;
}

// The first case sets NO_COLOR and has no terminal, yet expects color: `Always` ignores both. An
// empty NO_COLOR counts as unset.
TEST(UseColor, FollowsChoiceTerminalAndNoColor) {
  const struct {
    const char* name;
    ColorChoice choice;
    bool json;
    std::optional<std::string> no_color;
    bool terminal;
    bool expected;
  } cases[] = {
      {"always", ColorChoice::Always, false, "1", false, true},
      {"always but json", ColorChoice::Always, true, std::nullopt, true, false},
      {"never", ColorChoice::Never, false, std::nullopt, true, false},
      {"auto on a terminal", ColorChoice::Auto, false, std::nullopt, true, true},
      {"auto off a terminal", ColorChoice::Auto, false, std::nullopt, false, false},
      {"auto with NO_COLOR", ColorChoice::Auto, false, "1", true, false},
      {"auto with empty NO_COLOR", ColorChoice::Auto, false, "", true, true},
      {"auto json", ColorChoice::Auto, true, std::nullopt, true, false},
  };
  for (const auto& c : cases) {
    // Names the case in a failure message, as all of them share one expectation.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(use_color(c.choice, c.json, c.no_color, c.terminal), c.expected);
  }
}

// Verbs are right-aligned in ten columns: "Error" gets five blanks before it, "Synced" four and
// "Profiles" two. log_params is called in each case but appears in no expectation, because text
// mode sends parameters only to the log file.
TEST(Printer, TextModeShowsWhatEachLevelAllows) {
  const struct {
    Verbosity level;
    std::vector<std::string> expected;
  } cases[] = {
      {Verbosity::Quiet, {"     Error  bad"}},
      {Verbosity::Info, {"    Synced  2 plugin(s)", "     Error  bad"}},
      {Verbosity::Debug, {"    Synced  2 plugin(s)", "  Profiles  p.yml", "     Error  bad"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.level));
    FakeTerminal terminal;
    const Printer printer = terminal.make(c.level, false);
    printer.line(Tone::Green, "Synced", "2 plugin(s)");
    printer.detail(Tone::Blue, "Profiles", "p.yml");
    printer.error("bad");
    printer.log_params(ordered_json{{"a", 1}});
    EXPECT_EQ(*terminal.lines, c.expected);
  }
}

TEST(Printer, JsonModeWritesEventsWithTsLast) {
  FakeTerminal terminal;
  // Debug is the most talkative level, so the missing "Profiles" line is due to JSON mode and not
  // to the level. `Always` shows that JSON stays unstyled even when color is asked for.
  const Printer printer = terminal.make(Verbosity::Debug, true, ColorChoice::Always);
  printer.line(Tone::Green, "Synced", "ok");
  printer.detail(Tone::Blue, "Profiles", "never shown in JSON");
  printer.error("bad");
  // A null and an empty object must both come through as they are, neither dropped nor merged.
  printer.log_params(ordered_json{{"selector", nullptr}, {"vars", ordered_json::object()}});
  printer.diag(diagnostic(false));
  printer.diag(diagnostic(true));
  const std::vector<std::string> expected = {
      R"({"event":"line","verb":"Synced","message":"ok","ts":"2024-05-01T10:00:00.123Z"})",
      R"({"event":"error","message":"bad","ts":"2024-05-01T10:00:00.123Z"})",
      R"({"event":"run_parameters","parameters":{"selector":null,"vars":{}},"ts":"2024-05-01T10:00:00.123Z"})",
      R"({"event":"diagnostic","severity":"warning","code":"unknown-key","file":null,"line":null,"message":"`colour` isn't a key here","ts":"2024-05-01T10:00:00.123Z"})",
      R"({"event":"diagnostic","severity":"warning","code":"unknown-key","file":"reports/a.yml","line":3,"message":"`colour` isn't a key here","ts":"2024-05-01T10:00:00.123Z"})",
  };
  EXPECT_EQ(*terminal.lines, expected);
}

TEST(Printer, JsonModeFiltersLinesButNotErrorsWhenQuiet) {
  FakeTerminal terminal;
  const Printer printer = terminal.make(Verbosity::Quiet, true);
  printer.line(Tone::Green, "Synced", "ok");
  printer.error("bad");
  printer.finish("run");
  // An assertion that stops the test, since at(1) below would throw on a shorter list. The two
  // lines are the error and the summary; "Synced" is filtered out.
  ASSERT_EQ(terminal.lines->size(), 2u);
  EXPECT_EQ(terminal.lines->at(1),
            R"({"event":"finished","command":"run","succeeded":0,"failed":0,"elapsed_ms":0,"ts":"2024-05-01T10:00:00.123Z"})");
}

TEST(Printer, DiagnosticTextStylesOnlyThePrefix) {
  FakeTerminal plain;
  // Each make() builds a new Printer, but both write to the same list, so the two lines are
  // compared together.
  plain.make(Verbosity::Quiet, false).diag(diagnostic(true));
  plain.make(Verbosity::Quiet, false).diag(diagnostic(false));
  EXPECT_EQ(*plain.lines, (std::vector<std::string>{"warning[unknown-key]: reports/a.yml:3: `colour` isn't a key here",
                                                    "warning[unknown-key]: `colour` isn't a key here"}));
  FakeTerminal colored;
  colored.make(Verbosity::Info, false, ColorChoice::Always).diag(diagnostic(false));
  // 1;33 is bold yellow, the tone of a severity other than Error. The reset comes before the
  // colon, so the message is plain.
  EXPECT_EQ(colored.lines->at(0), "\x1b[1;33mwarning[unknown-key]\x1b[0m: `colour` isn't a key here");
}

TEST(Printer, FinishMeasuresFromTheStart) {
  FakeTerminal terminal;
  const Printer printer = terminal.make(Verbosity::Quiet, false, ColorChoice::Always);
  *terminal.now += chr::milliseconds(75500);
  printer.finish("compile");
  // 75,500 ms is 75.5 s, shown as 1m 15s with the half second dropped. The start was taken in
  // make(), before the clock moved. Green (32) because nothing failed, and shown although the
  // level is quiet.
  EXPECT_EQ(terminal.lines->at(0), "\x1b[1;32m  Finished\x1b[0m  'compile' in 1m 15s \u00b7 0 succeeded, 0 failed");
}

TEST(Printer, MasksSecretsOnTheConsole) {
  // The quote inside the secret matters: JSON writes it as \", so a search of the serialised text
  // would not find the secret.
  const std::string_view environment[] = {"KARVO_SECRET_TOKEN=s3cr\"et"};
  // A named object, so that it lasts until the test ends; a temporary would be gone before the
  // first line is printed.
  karvo_core::secrets::ScopedSecrets secrets(environment);
  FakeTerminal text;
  text.make(Verbosity::Info, false).line(Tone::Blue, "Plugin", "token s3cr\"et sent");
  EXPECT_EQ(text.lines->at(0), "    Plugin  token ***** sent");
  // In JSON the secret is written escaped; it must still be masked and the line stay valid.
  FakeTerminal json;
  json.make(Verbosity::Info, true).error("token s3cr\"et sent");
  EXPECT_EQ(json.lines->at(0), R"({"event":"error","message":"token ***** sent","ts":"2024-05-01T10:00:00.123Z"})");
}

TEST(Printer, LogFileGetsEveryLevelUnstyledAndMasked) {
  const std::string_view environment[] = {"KARVO_SECRET_PW=hunter22"};
  karvo_core::secrets::ScopedSecrets secrets(environment);
  auto dir = karvo::TempDir::create();
  // Stops here on failure, because `dir` is dereferenced below.
  ASSERT_TRUE(dir);
  FakeTerminal terminal;
  // Quiet and colored on purpose: neither the console's filter nor its styling may reach the file.
  const Printer printer = terminal.make(Verbosity::Quiet, false, ColorChoice::Always);
  printer.line(Tone::Green, "Before", "not logged: no file yet");
  printer.log_to(dir->path());
  printer.line(Tone::Green, "Synced", "pw hunter22");
  printer.detail(Tone::Blue, "Profiles", "p.yml");
  printer.error("bad");
  printer.diag(diagnostic(false));
  printer.log_params(ordered_json{{"a", 1}});
  printer.finish("run");
  // Two calls leave no entry: "Before", made when no file was open, and the diagnostic, which is
  // never logged. The detail line is there in spite of the quiet level.
  EXPECT_EQ(read(dir->path() / "logs" / "karvo.log"),
            "2024-05-01T10:00:00.123Z INFO  Synced pw *****\n"
            "2024-05-01T10:00:00.123Z DEBUG Profiles p.yml\n"
            "2024-05-01T10:00:00.123Z ERROR bad\n"
            "2024-05-01T10:00:00.123Z INFO  Parameters {\"a\":1}\n"
            "2024-05-01T10:00:00.123Z INFO  Finished 'run' in 0.00s \u00b7 0 succeeded, 0 failed\n");
}

TEST(Printer, LinesFromSeveralThreadsNeverInterleave) {
  FakeTerminal terminal;
  const Printer printer = terminal.make(Verbosity::Info, false);
  constexpr int kLinesPerThread = 200;
  {
    // The inner block matters: the jthreads join as the vector is destroyed, so all writing is
    // over before the lines are read.
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      // Each thread gets its own copy of the handle; the copies share one state and so one lock.
      threads.emplace_back([printer, t] {
        for (int i = 0; i < kLinesPerThread; ++i) printer.line(Tone::Blue, "Plugin", fmt::format("[{}] {}", t, i));
      });
    }
  }
  // 4 threads with 200 lines each make 800; a lost or merged line changes the count or breaks the
  // prefix check below.
  ASSERT_EQ(terminal.lines->size(), 4u * kLinesPerThread);
  for (const std::string& line : *terminal.lines) EXPECT_TRUE(line.starts_with("    Plugin  [")) << line;
}

}  // namespace
}  // namespace karvo::output
