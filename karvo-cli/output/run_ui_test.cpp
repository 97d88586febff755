/*
 * Exercises RunUi and Printer against a console held in memory and compares the captured text,
 * JSON events and log entries with exact expected strings. FakeConsole::make wires the capture
 * buffers, queued answers and a frozen clock into a Printer; a test usually hands that Printer to
 * a RunUi, calls its callbacks as a run would and reads the buffers. Some tests keep the Printer
 * they copied into the RunUi and call finish on it afterwards, which works because the copies
 * share the bar, the counts and the log.
 */
#include "karvo-cli/output/run_ui.h"

#include "karvo-cli/output/progress_bar.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "karvo-base/temp_dir.h"

namespace karvo::output {
namespace {

namespace chr = std::chrono;
namespace run = karvo_core::run;
using nlohmann::ordered_json;

// Must match the wall clock set in FakeConsole::make: midnight of 2024-05-01 plus 10 hours and 123
// milliseconds. Changing one without the other breaks the JSON and log expectations.
constexpr std::string_view kTs = "2024-05-01T10:00:00.123Z";

// Captured standard output and standard error, scripted standard input, and
// a clock that stands still; the terminal flags are plain settings.
struct FakeConsole {
  // Shared pointers, because the callbacks made below outlive make() inside the Printer: they hold
  // the same buffers, so a test sees what is written later. One element is one line.
  std::shared_ptr<std::vector<std::string>> out = std::make_shared<std::vector<std::string>>();
  // A single string rather than lines, since bar drawings and dialogue prompts arrive as pieces
  // without a line end of their own.
  std::shared_ptr<std::string> err = std::make_shared<std::string>();
  std::shared_ptr<std::vector<std::string>> answers = std::make_shared<std::vector<std::string>>();

  Printer make(Verbosity level, bool json, bool stderr_terminal = false, ColorChoice color = ColorChoice::Never) {
    Console console;
    console.stderr_is_terminal = stderr_terminal;
    console.write_line = [sink = out](std::string_view line) { sink->emplace_back(line); };
    console.write_err = [sink = err](std::string_view text) { *sink += text; };
    console.read_line = [input = answers]() -> LineRead {
      // An exhausted queue answers with no string at all, as closed input would. That differs from
      // a queued "", which is an empty line the user typed.
      if (input->empty()) return std::optional<std::string>();
      std::string answer = input->front();
      input->erase(input->begin());
      return std::optional<std::string>(std::move(answer));
    };
    // A fixed width keeps the bar drawings independent of the terminal the tests run in.
    console.columns = [] { return std::size_t{80}; };
    // The first function gives the timestamps. The second returns the same point on each call, so
    // the total that finish reports is 0.00s.
    Clock clock{[] { return chr::sys_days{chr::year{2024} / 5 / 1} + chr::hours(10) + chr::milliseconds(123); },
                [] { return chr::steady_clock::time_point(); }};
    PrinterSettings settings{level, json, color, std::nullopt, std::nullopt};
    // The bar tests compare what is on standard error exactly, so drawings may come only from the
    // calls a test makes.
    settings.bar_ticks = false;
    return Printer::create(std::move(settings), std::move(console), std::move(clock));
  }
};

// Binary mode keeps line ends as they were written. A file that can't be opened reads as an empty
// string, so a missing log shows up as a failed comparison.
std::string read(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The summary is set even when an error is given, so a failure case also proves that the error
// takes its place in the line. Report and Set stay "sales" and "eu" whatever Binding was started
// before; the 3200 ms print as 3.20s.
run::BindingOutcome outcome(run::Status status, std::optional<std::string> error = std::nullopt) {
  run::BindingOutcome ended;
  ended.report = "sales";
  ended.binding = "eu";
  ended.set = "eu";
  ended.status = status;
  ended.error = std::move(error);
  ended.summary = "2 files, 10 rows";
  ended.elapsed = chr::milliseconds(3200);
  ended.vars = ordered_json{{"region", "eu"}};
  ended.timezone = "UTC";
  return ended;
}

run::BindingPlan sample_plan() {
  run::BindingPlan plan;
  plan.report = "sales";
  plan.set = "eu";
  plan.compiled = {"target/compiled/sales/eu/a.sql", "target/compiled/sales/eu/b.sql"};
  plan.profile = "wh";
  plan.source_type = "postgres";
  plan.target = "dev";
  plan.format = "csv";
  plan.output = "target/run/sales/eu/sales.csv";
  // The final flag separates "Delivers" from "Keeps". The entries cover a delivery with and
  // without a path, a destination without a type, which prints as having no target, and one that
  // has a target but keeps its output.
  plan.destinations = {{"bucket", "s3", "prod", "in/", true},
                       {"sftp", "sftp", "prod", std::nullopt, true},
                       {"team", std::nullopt, "dev", std::nullopt, false},
                       {"local", "local", "dev", "out/", false}};
  plan.schedules = {"nightly", "weekly"};
  return plan;
}

// One Binding from start to end, as the engine reports it.
void one_binding(RunUi& ui, run::Status status, std::optional<std::string> error = std::nullopt) {
  ui.plan(1);
  ui.binding_start("sales", "eu");
  // Only the JSON event carries the schedule and its n=1; the debug text line shows just the last
  // argument, the vars in effect.
  ui.binding_vars("nightly", ordered_json{{"n", 1}}, ordered_json{{"region", "eu"}});
  // The flag sets the level a step needs: true shows from Info on, false only at Debug. The
  // elapsed time is optional, and without it the bracketed part is left out.
  ui.step(true, "Executed", "a.sql", chr::milliseconds(1500));
  ui.step(false, "Rendered", "a.sql", std::nullopt);
  ui.warn("schema changed");
  ui.binding_end(outcome(status, std::move(error)));
}

// Replays the same Binding at different levels. Quiet hides everything but the line of a failed
// end, Info leaves out the start, the vars and the debug step, and Debug shows them all.
TEST(RunUi, TextLinesFollowTheLevel) {
  const struct {
    const char* name;
    Verbosity level;
    run::Status status;
    std::optional<std::string> error;
    std::vector<std::string> expected;
  } cases[] = {
      {"info, success", Verbosity::Info, run::Status::Success, std::nullopt,
       {"   Running  1 Binding", "  Executed  [ 1.50s] a.sql", "   Warning  schema changed",
        " Succeeded  [ 3.20s] sales [eu]  2 files, 10 rows"}},
      {"quiet, success", Verbosity::Quiet, run::Status::Success, std::nullopt, {}},
      {"quiet, failure shows the error", Verbosity::Quiet, run::Status::Error, "boom",
       {"    Failed  [ 3.20s] sales [eu]  boom"}},
      {"debug", Verbosity::Debug, run::Status::Checked, std::nullopt,
       {"   Running  1 Binding", "   Started  sales [eu]", "      Vars  {\"region\":\"eu\"}",
        "  Executed  [ 1.50s] a.sql", "  Rendered  a.sql", "   Warning  schema changed",
        "   Checked  [ 3.20s] sales [eu]  2 files, 10 rows"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsole console;
    RunUi ui(console.make(c.level, false));
    one_binding(ui, c.status, c.error);
    // Comparing the whole vector catches a surplus or misplaced line as well as a missing one.
    EXPECT_EQ(*console.out, c.expected);
    EXPECT_EQ(*console.err, "");
  }
}

// Quiet silences text but not the JSON events, with one exception: neither step of one_binding
// appears in the expected list. The warning event is labelled with the Binding started last.
TEST(RunUi, JsonEventsAreEmittedEvenWhenQuiet) {
  FakeConsole console;
  RunUi ui(console.make(Verbosity::Quiet, true));
  one_binding(ui, run::Status::Success);
  ui.compiled(sample_plan());
  // Doubled braces are literal ones for fmt, and a single pair takes a value. The compiled event
  // borrows run::to_json for its plan, so this test fixes the wrapping of the event and not the
  // layout of the plan.
  const std::vector<std::string> expected = {
      fmt::format(R"({{"event":"plan","bindings":1,"ts":"{}"}})", kTs),
      fmt::format(R"({{"event":"binding_start","report":"sales","set":"eu","ts":"{}"}})", kTs),
      fmt::format(R"({{"event":"binding_vars","schedule":"nightly","schedule_vars":{{"n":1}},"vars":{{"region":"eu"}},"ts":"{}"}})", kTs),
      fmt::format(R"({{"event":"warning","binding":"sales [eu]","message":"schema changed","ts":"{}"}})", kTs),
      fmt::format(R"({{"event":"binding_end","report":"sales","set":"eu","status":"success","elapsed_ms":3200,"error":null,)"
                  R"("summary":"2 files, 10 rows","files":[],"schedule":null,"schedule_vars":null,"vars":{{"region":"eu"}},"timezone":"UTC","ts":"{}"}})",
                  kTs),
      fmt::format(R"({{"event":"compiled","plan":{},"ts":"{}"}})", run::to_json(sample_plan()).dump(), kTs),
  };
  EXPECT_EQ(*console.out, expected);
}

TEST(RunUi, JsonStepsFollowTheLevel) {
  FakeConsole info;
  RunUi info_ui(info.make(Verbosity::Info, true));
  info_ui.binding_start("r", std::nullopt);
  info_ui.step(true, "Executed", "a.sql", chr::milliseconds(1500));
  info_ui.step(false, "Rendered", "a.sql", std::nullopt);
  // Two events from three calls prove that the debug step gave none, and the assertion stops the
  // test before the at() calls could throw.
  ASSERT_EQ(info.out->size(), 2u);
  EXPECT_EQ(info.out->at(0), fmt::format(R"({{"event":"binding_start","report":"r","set":null,"ts":"{}"}})", kTs));
  EXPECT_EQ(info.out->at(1),
            fmt::format(R"({{"event":"step","binding":"r","verb":"Executed","message":"a.sql","elapsed_ms":1500,"ts":"{}"}})", kTs));
  FakeConsole debug;
  RunUi debug_ui(debug.make(Verbosity::Debug, true));
  // No Binding has been started on this RunUi, so the event carries an empty binding name; the
  // absent time is written as null, not dropped.
  debug_ui.step(false, "Rendered", "a.sql", std::nullopt);
  EXPECT_EQ(debug.out->at(0),
            fmt::format(R"({{"event":"step","binding":"","verb":"Rendered","message":"a.sql","elapsed_ms":null,"ts":"{}"}})", kTs));
}

// A bar needs text mode, a level above Quiet, a terminal and at least one Binding. The cases also
// check the plural: 1 Binding, but 0 and 3 Bindings.
TEST(RunUi, PlanCountsBindingsAndDrawsABarOnlyOnATerminal) {
  const struct {
    const char* name;
    std::size_t count;
    bool terminal;
    std::string line;
    bool bar;
  } cases[] = {
      {"one", 1, true, "   Running  1 Binding", true},
      {"none", 0, true, "   Running  0 Bindings", false},
      {"redirected", 3, false, "   Running  3 Bindings", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsole console;
    RunUi ui(console.make(Verbosity::Info, false, c.terminal));
    ui.plan(c.count);
    EXPECT_EQ(*console.out, std::vector<std::string>{c.line});
    EXPECT_EQ(!console.err->empty(), c.bar) << *console.err;
  }
  FakeConsole json;
  RunUi json_ui(json.make(Verbosity::Info, true, true));
  json_ui.plan(2);
  EXPECT_EQ(*json.err, "") << "no bar in JSON mode";
  FakeConsole quiet;
  RunUi quiet_ui(quiet.make(Verbosity::Quiet, false, true));
  quiet_ui.plan(2);
  EXPECT_EQ(*quiet.err, "");
  EXPECT_TRUE(quiet.out->empty());
}

TEST(RunUi, BarShowsProgressAndStepsAndStepsAsideForLines) {
  FakeConsole console;
  // Kept beside the RunUi's own copy so that finish can be called on it at the end of the test.
  const Printer printer = console.make(Verbosity::Info, false, true);
  RunUi ui(printer);
  ui.plan(2);
  ui.binding_start("sales", "eu");
  ui.step(true, "Executed", "a.sql", std::nullopt);
  // The last drawing is the bar with the step as its message.
  const std::string drawn = console.err->substr(console.err->rfind('\r'));
  std::string empty_cells;
  // Each cell takes several bytes in UTF-8, so the cells are appended as strings. Using kBarCells
  // lets the expectation follow a change of the bar's width.
  for (std::size_t i = 0; i < kBarCells; ++i) empty_cells += "\u2591";
  EXPECT_EQ(drawn, "\r\x1b[K\u280b [" + empty_cells + "] 0/2 sales [eu] \u00b7 Executed a.sql");
  console.err->clear();
  ui.binding_end(outcome(run::Status::Success));
  // The bar is cleared before the line is written and drawn again after it, now at 1/2.
  EXPECT_TRUE(console.err->find("] 1/2 ") != std::string::npos) << *console.err;
  EXPECT_TRUE(console.err->starts_with("\r\x1b[K")) << *console.err;
  console.err->clear();
  // The buffer was emptied just before, so an exact match with the erase sequence proves that
  // finish removes the bar and doesn't draw it again.
  printer.finish("run");
  EXPECT_EQ(*console.err, "\r\x1b[K");
  EXPECT_EQ(console.out->back(), "  Finished  'run' in 0.00s \u00b7 1 succeeded, 0 failed");
}

// Follows two Bindings through console and log file at once. Colours are forced on to show that
// they reach the console lines but not the log, and the log holds debug entries although the
// console level is Info.
TEST(RunUi, CountsEndsAndLogsThemWithTheLabel) {
  auto dir = karvo::TempDir::create();
  ASSERT_TRUE(dir);
  FakeConsole console;
  const Printer printer = console.make(Verbosity::Info, false, false, ColorChoice::Always);
  printer.log_to(dir->path());
  RunUi ui(printer);
  ui.binding_start("sales", "eu");
  ui.step(true, "Executed", "a.sql", chr::milliseconds(1500));
  ui.binding_end(outcome(run::Status::Error, "boom"));
  ui.binding_start("sales", "us");
  // This outcome still says "eu", yet the log expects "sales [us]": the log label comes from the
  // preceding binding_start. A dry run is logged as "Compiled" and counts as succeeded.
  ui.binding_end(outcome(run::Status::DryRun));
  // The blank lines at the end must vanish, while the two blanks before "from" survive behind the
  // four of the log's indent.
  ui.sql_log()("sales [us]", "select 1\n  from t\n\n  \n");
  ui.plugin_log()("karvo-source-postgres", "connected");
  printer.finish("compile");
  // The file is read while the Printer is still alive, so the entries must have reached it by the
  // time finish returns.
  EXPECT_EQ(read(dir->path() / "logs" / "karvo.log"),
            fmt::format("{0} INFO  [sales [eu]] Started\n"
                        "{0} INFO  [sales [eu]] Executed [ 1.50s] a.sql\n"
                        "{0} ERROR [sales [eu]] Failed in 3.20s boom\n"
                        "{0} INFO  [sales [us]] Started\n"
                        "{0} INFO  [sales [us]] Compiled in 3.20s 2 files, 10 rows\n"
                        "{0} DEBUG SQL sales [us]:\n    select 1\n      from t\n"
                        "{0} DEBUG [karvo-source-postgres] connected\n"
                        "{0} INFO  Finished 'compile' in 0.00s \u00b7 1 succeeded, 1 failed\n",
                        kTs));
  // One failure among the ends is enough to turn the closing verb red.
  EXPECT_EQ(console.out->back(), "\x1b[1;31m  Finished\x1b[0m  'compile' in 0.00s \u00b7 1 succeeded, 1 failed");
  EXPECT_EQ(console.out->at(0), "\x1b[1;36m  Executed\x1b[0m  \x1b[2m[ 1.50s]\x1b[0m a.sql");
  EXPECT_EQ(console.out->at(1), "\x1b[1;31m    Failed\x1b[0m  \x1b[2m[ 3.20s]\x1b[0m \x1b[1msales [eu]\x1b[0m  boom");
}

// A plugin message starting with "info: " loses that prefix and shows as "Waiting" from Info on;
// one without it needs Debug. In JSON the two become different events, "line" and "plugin_log".
TEST(RunUi, PluginLinesShowByTheirPrefix) {
  const struct {
    const char* name;
    Verbosity level;
    bool json;
    std::vector<std::string> expected;
  } cases[] = {
      {"info text", Verbosity::Info, false, {"   Waiting  [pg] connecting to db"}},
      {"debug text", Verbosity::Debug, false, {"   Waiting  [pg] connecting to db", "    Plugin  [pg] fetched 10 rows"}},
      {"quiet text", Verbosity::Quiet, false, {}},
      {"info json", Verbosity::Info, true,
       {fmt::format(R"({{"event":"line","verb":"Waiting","message":"[pg] connecting to db","ts":"{}"}})", kTs)}},
      {"debug json", Verbosity::Debug, true,
       {fmt::format(R"({{"event":"line","verb":"Waiting","message":"[pg] connecting to db","ts":"{}"}})", kTs),
        fmt::format(R"({{"event":"plugin_log","plugin":"pg","message":"fetched 10 rows","ts":"{}"}})", kTs)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeConsole console;
    RunUi ui(console.make(c.level, c.json));
    const run::PluginLog log = ui.plugin_log();
    log("pg", "info: connecting to db");
    log("pg", "fetched 10 rows");
    // No case expects a trace of this statement: SQL stays off the console even at Debug.
    ui.sql_log()("r", "select 1");
    EXPECT_EQ(*console.out, c.expected);
  }
}

TEST(ReadSetAnswer, FirstMatchingRuleDecides) {
  // The Set named "3" is also the third in the list, so that answer fits both by number and by
  // name. Numbers count from 1, which makes "0" and "4" invalid here.
  const std::vector<std::string> sets = {"eu", "us", "3"};
  using Answer = std::optional<std::optional<std::string>>;
  // Built in place so that the outer optional is present and the inner one empty. Assigning
  // std::nullopt, as below, would empty the outer one and mean "ask again".
  const Answer all(std::in_place);
  const Answer again = std::nullopt;
  const struct {
    const char* answer;
    Answer expected;
  } cases[] = {
      {"2", std::optional<std::string>("us")}, {"+2", std::optional<std::string>("us")},
      {"us", std::optional<std::string>("us")}, {" a ", all},
      {"all", all}, {"\tall\n", all},
      {"3", std::optional<std::string>("3")}, {"0", again},
      {"4", again}, {"A", again},
      {"", again}, {"-1", again},
      {"++1", again}, {"1x", again},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    EXPECT_EQ(read_set_answer(c.answer, sets), c.expected);
  }
}

// "0" and the empty line are refused, then "2" picks the second Set. The list is printed once and
// only the question repeats, on standard error even in JSON mode, which keeps the dialogue out of
// the events.
TEST(RunUi, SetDialogueAsksUntilAnAnswerFits) {
  FakeConsole console;
  *console.answers = {"0", "", "2"};
  RunUi ui(console.make(Verbosity::Info, true));
  const auto chosen = ui.choose_set("sales", {"eu", "us"});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(*chosen, std::optional<std::string>("us"));
  EXPECT_EQ(*console.err,
            "Report `sales` has several Sets:\n  1) eu\n  2) us\n  a) all\nWhich one? Which one? Which one? ");
  // With no answers queued the input counts as closed, and the dialogue must end with an error
  // instead of asking forever.
  FakeConsole closed;
  RunUi closed_ui(closed.make(Verbosity::Info, false));
  const auto none = closed_ui.choose_set("sales", {"eu", "us"});
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error(), "no Set chosen");
}

TEST(Printer, PlanPrintsEveryPartOfTheBinding) {
  FakeConsole console;
  // Quiet is chosen on purpose: a plan asked for directly is printed at that level too.
  console.make(Verbosity::Quiet, false).plan(sample_plan());
  const std::vector<std::string> expected = {
      "   Binding  sales [eu]",
      "  Compiled  target/compiled/sales/eu/a.sql",
      "  Compiled  target/compiled/sales/eu/b.sql",
      "    Source  wh (postgres), target dev",
      "    Output  target/run/sales/eu/sales.csv (csv)",
      "  Delivers  bucket (s3), target prod \u2192 in/",
      "  Delivers  sftp (sftp), target prod",
      "     Keeps  team: no `dev` target, so nothing is delivered",
      "     Keeps  local (local), target dev \u2192 out/",
      " Schedules  nightly, weekly",
  };
  EXPECT_EQ(*console.out, expected);
  FakeConsole colored;
  // Strips the optional parts: without a Set the label is the report alone, and empty lists of
  // compiled files and schedules give no line. Source and destination get different targets to
  // show that each line prints its own.
  run::BindingPlan bare = sample_plan();
  bare.set.reset();
  bare.destinations = {{"bucket", "s3", "dev", std::nullopt, true}};
  bare.schedules.clear();
  bare.compiled.clear();
  bare.target = "prod";
  colored.make(Verbosity::Info, false, false, ColorChoice::Always).plan(bare);
  EXPECT_EQ(*colored.out, (std::vector<std::string>{"\x1b[1;36m   Binding\x1b[0m  sales",
                                                    "\x1b[1;33m    Source\x1b[0m  wh (postgres), target prod",
                                                    "\x1b[1;34m    Output\x1b[0m  target/run/sales/eu/sales.csv (csv)",
                                                    "\x1b[1;34m  Delivers\x1b[0m  bucket (s3), target dev"}));
}

}  // namespace
}  // namespace karvo::output
