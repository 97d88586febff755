// Plugins that die in the middle of a run, the way real ones do: killed
// between frames or inside one, by abort, by exiting, or exiting while a
// helper they started keeps their pipes open. Each run ends with the plugin's
// name and what happened on the console, delivers nothing from the failed
// Binding, spoils no manifest or snapshot, and still delivers the Binding
// beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <ostream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "karvo-base/temp_dir.h"
#include "tests/e2e/sample.h"

namespace {

namespace fs = std::filesystem;
using karvo::test::expected;
using karvo::test::Outcome;
using karvo::test::SampleProject;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The plugins folder of the sample, with one program replaced by a script of
// the same name that runs it behind the crash relay.
class CrashingPlugins {
 public:
  CrashingPlugins(const std::string& program, const std::string& relay_arguments)
      : CrashingPlugins(program, [&](const fs::path& real) {
          return fmt::format("exec '{}' '{}' {}", KARVO_CRASH_RELAY, real.string(), relay_arguments);
        }) {}
  /// `command` gives the script's command line for the real program.
  CrashingPlugins(const std::string& program, const std::function<std::string(const fs::path&)>& command)
      : dir_(*karvo::TempDir::create()) {
    for (const fs::path real : {KARVO_CSV_PLUGIN, KARVO_POSTGRES_PLUGIN, KARVO_FIXED_WIDTH_PLUGIN, KARVO_PARQUET_PLUGIN,
                                KARVO_XLSX_PLUGIN}) {
      const fs::path here = dir_.path() / real.filename();
      if (real.filename() != program) {
        fs::create_symlink(real, here);
        continue;
      }
      std::ofstream(here) << "#!/bin/sh\n" << command(real) << "\n";
      ::chmod(here.c_str(), 0755);
    }
  }
  std::string environment() const { return "KARVO_PLUGINS_DIR=" + dir_.path().string(); }

 private:
  karvo::TempDir dir_;
};

// Enough rows for several batches (the other Binding's result fits in one),
// so the plugin dies with part of the data behind it and part still to come;
// the columns are those of the sample.
const std::string kManyOrders =
    "select o.id + 1000 * g as order_id, o.region, o.customer, o.amount, o.ordered_at\n"
    "from orders o cross join generate_series(1, 200) g\norder by g, o.id\n";
const std::string kManyProducts =
    "select 'SKU-' || g as sku, 'Product ' || g as name, g * 1.25 as unit_price\n"
    "from generate_series(1, 100000) g order by g\n";

struct Crash {
  std::string name;     // the ctest name of the case
  std::string report;   // the Binding that fails; the other one of `operations` succeeds
  std::string program;  // the plugin program that dies
  std::string relay;    // direction, Arrow frames, manner
  std::string message;  // after the report's name on the console, up to the log lines
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const Crash& crash, std::ostream* out) { *out << crash.name; }

const Crash kCrashes[] = {
    {"SourceKilledMidResult", "products", "karvo-source-postgres", "from-plugin 2 kill",
     "reports/operations/products.sql:1: plugin `karvo-source-postgres` exited unexpectedly (signal: 9)"},
    {"SourceKilledInsideAFrame", "products", "karvo-source-postgres", "from-plugin 2 cut",
     "reports/operations/products.sql:1: plugin `karvo-source-postgres` exited unexpectedly (signal: 9)"},
    {"SourceExitsWhileItsHelperKeepsThePipes", "products", "karvo-source-postgres", "from-plugin 2 orphan",
     "reports/operations/products.sql:1: plugin `karvo-source-postgres` exited unexpectedly (exit status: 3)"},
    {"FixedWidthKilledMidWrite", "daily_orders", "karvo-format-fixed_width", "to-plugin 2 kill",
     "fixed_width format: plugin `karvo-format-fixed_width` exited unexpectedly (signal: 9)"},
    {"FixedWidthExitsWhileItsHelperKeepsThePipes", "daily_orders", "karvo-format-fixed_width",
     "to-plugin 2 orphan", "fixed_width format: plugin `karvo-format-fixed_width` exited unexpectedly (exit status: 3)"},
    {"CsvAbortsMidWrite", "products", "karvo-plugin-csv", "to-plugin 2 abort",
     "delimited format: plugin `karvo-plugin-csv` exited unexpectedly (signal: 6)"},
    {"CsvExitsMidWrite", "products", "karvo-plugin-csv", "to-plugin 2 exit",
     "delimited format: plugin `karvo-plugin-csv` exited unexpectedly (exit status: 3)"},
};

// The failed Binding's run folder holds at most the dead plugin's own
// temporary file: never a file under the output's name.
void expect_no_half_written_state(const SampleProject& project, const std::string& report) {
  EXPECT_TRUE(nlohmann::json::accept(project.read("target/manifest.json")));
  EXPECT_FALSE(project.exists(fmt::format("target/run/{}/default/{}.txt", report, report)));
  const std::string failed_run = fmt::format("target/run/{}/default/", report);
  for (const std::string& file : project.files("target")) {
    EXPECT_EQ(file.find("/.spool/"), std::string::npos) << file;
    if (!file.starts_with(failed_run)) {
      EXPECT_EQ(file.find(".tmp"), std::string::npos) << file;
    }
    if (fs::path(file).extension() == ".json") {
      EXPECT_TRUE(nlohmann::json::accept(project.read(file))) << file;
    }
  }
}

class SamplePluginCrash : public ::testing::TestWithParam<Crash> {};

TEST_P(SamplePluginCrash, FailsItsBindingOnlyAndSpoilsNothing) {
  KARVO_REQUIRE_SAMPLE();
  const Crash& c = GetParam();
  const SampleProject project;
  // A good run first, so that there is a delivered file and a snapshot to spoil.
  ASSERT_EQ(project.karvo("run operations").status, 0);
  const bool orders_fail = c.report == "daily_orders";
  const std::string failing = fmt::format("out/operations/{}.txt", c.report);
  const std::string good = orders_fail ? "out/operations/products.txt" : "out/operations/daily_orders.txt";
  const std::string snapshot = fmt::format("target/schema/{}/default/last_success.json", c.report);
  ASSERT_TRUE(project.exists(snapshot));
  const std::string snapshot_before = project.read(snapshot);
  project.write(fmt::format("reports/operations/{}.sql", c.report), orders_fail ? kManyOrders : kManyProducts);
  const CrashingPlugins plugins(c.program, c.relay);

  const Outcome outcome = project.karvo("run operations", plugins.environment());
  EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
  EXPECT_TRUE(contains(outcome.out, c.report + "  " + c.message + "; its last log lines:\n"))
      << outcome.out << outcome.err;
  const std::string relay_line = fmt::format("crash relay: stopping after 2 Arrow frames ({})\n",
                                             c.relay.substr(c.relay.rfind(' ') + 1));
  EXPECT_TRUE(contains(outcome.out, relay_line)) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, " \u00b7 1 succeeded, 1 failed\n")) << outcome.out;
  EXPECT_EQ(project.files("out"), (std::vector<std::string>{"out/operations/daily_orders.txt",
                                                            "out/operations/products.txt"}));
  EXPECT_EQ(project.read(failing), expected(failing)) << "the last good delivery stays";
  EXPECT_EQ(project.read(good), expected(good));
  EXPECT_EQ(project.read(snapshot), snapshot_before);
  expect_no_half_written_state(project, c.report);
}

INSTANTIATE_TEST_SUITE_P(Dies, SamplePluginCrash, ::testing::ValuesIn(kCrashes),
                         [](const ::testing::TestParamInfo<Crash>& info) { return info.param.name; });

// A wrapper that passes on only the start of the plugin's input, while the
// shell around it keeps that input open without reading it: the plugin sees
// its input end inside a frame and says so, and the run goes on.
TEST(SamplePluginInput, CutShortIsReportedByThePlugin) {
  KARVO_REQUIRE_SAMPLE();
  const SampleProject project;
  project.write("reports/operations/daily_orders.sql", kManyOrders);
  const CrashingPlugins plugins("karvo-format-fixed_width", [](const fs::path& real) {
    return fmt::format("dd bs=1 count=3000 2>/dev/null | '{}'", real.string());
  });
  const Outcome outcome = project.karvo("run operations", plugins.environment());
  EXPECT_EQ(outcome.status, 1) << outcome.out << outcome.err;
  EXPECT_TRUE(contains(outcome.out, "daily_orders  fixed_width format: malformed frame: stream ended inside a "))
      << outcome.out;
  EXPECT_TRUE(contains(outcome.out, " \u00b7 1 succeeded, 1 failed\n")) << outcome.out;
  EXPECT_EQ(project.files("out"), std::vector<std::string>{"out/operations/products.txt"});
  expect_no_half_written_state(project, "daily_orders");
}

}  // namespace
