// Delivery through the local copy and through destination plugins: remote
// paths, rendered settings, grouping by "multi_file", skipped and failed
// destinations, the delivery records and notes, and a failing Binding beside
// a good one.
#include <gtest/gtest.h>

#include "tests/run_output/output_fixture.h"

namespace karvo_core::run::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

/// A report `sales` with the queries north and south written as two csv files.
project::Binding& two_files(OutputProject& test) {
  test.add_report("sales", {{"north", "select 1"}, {"south", "select 2"}}, "csv");
  return test.binding_of("sales");
}

TEST(Deliver, CopiesLocallyCreatingFoldersAndOverwriting) {
  OutputProject test;
  test.add_report("sales", {{"sales", "select 2"}}, "record");
  // An absolute destination path is used as it stands, whereas the relative one below is resolved
  // against the project root.
  const fs::path absolute = test.dir.path() / "elsewhere/abs.txt";
  auto& destinations = test.binding_of("sales").output.destinations;
  destinations.push_back({"local", "deep/er/daily.txt", Json::object()});
  destinations.push_back({"folder", absolute.string(), Json::object()});
  // The old text is longer than the new, so bytes left over from a copy that didn't truncate would
  // show up in the comparison.
  test.write("deep/er/daily.txt", "old contents that are longer than the new ones");
  RecordingUi ui;
  const BindingOutcome outcome = test.run_report("sales", ui);
  ASSERT_EQ(outcome.status, Status::Success) << outcome.error.value_or("");
  EXPECT_EQ(test.read("deep/er/daily.txt"), "sales: 2 rows in 1 batches\n");
  EXPECT_EQ(test.read("elsewhere/abs.txt"), "sales: 2 rows in 1 batches\n");
  const std::string copied = (test.project.root / "deep/er/daily.txt").string();
  // One step per destination, in the order they were declared. The resolved path is reported, not
  // the relative path from the settings.
  EXPECT_EQ(events_with(ui, "step(debug) Delivered"),
            (std::vector<std::string>{"step(debug) Delivered " + copied + " +t",
                                      "step(debug) Delivered " + absolute.string() + " +t"}));
  const Json results = test.run_results("sales");
  // `folder` is a profile of its own, yet its type is `local`, so both records have the same form
  // and differ in profile and location.
  EXPECT_EQ(results["deliveries"].dump(),
            R"([{"profile":"local","type":"local","status":"delivered","location":")" + copied +
                R"("},{"profile":"folder","type":"local","status":"delivered","location":")" + absolute.string() +
                R"("}])");
  // The file reached two places, but the output names the first one.
  EXPECT_EQ(results["outputs"][0]["delivered_to"], copied);
}

TEST(Deliver, RefusesLocalOptionsAndMissingPaths) {
  // Each row makes one destination unusable for a different reason. The options row has two
  // unknown keys and the error names the first, `mode`.
  const struct {
    const char* name;
    project::Destination destination;
    std::string error;
  } cases[] = {
      {"options", {"local", "x.txt", Json{{"mode", "0644"}, {"owner", "me"}}},
       "the local destination takes no options, but `local` has `mode`; check the key's spelling"},
      {"no path", {"folder", std::nullopt, Json::object()}, "the local destination needs `output.destination.path`"},
      {"unknown profile", {"nope", "x.txt", Json::object()}, "destination profile `nope` isn't in profiles.yml"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh project per row keeps the results of one case from being read as those of the next.
    OutputProject test;
    test.add_report("sales", {{"sales", "select 1"}}, "record");
    test.binding_of("sales").output.destinations.push_back(c.destination);
    RecordingUi ui;
    const BindingOutcome outcome = test.run_report("sales", ui);
    EXPECT_EQ(outcome.error, c.error);
    // A destination refused before anything is copied still leaves a record, with the same error
    // as the outcome and no location. `at(0)` throws if the record is absent.
    const Json record = test.run_results("sales")["deliveries"].at(0);
    EXPECT_EQ(record["status"], "failed");
    EXPECT_EQ(record["error"], c.error);
    EXPECT_FALSE(record.contains("location"));
  }
}

TEST(Deliver, SendsRenderedSettingsToThePlugin) {
  OutputProject test;
  test.add_report("sales", {{"sales", "select 1"}}, "record");
  // `day` is set on the Binding and `acl` is not, so the settings below cover both a given
  // variable and a default.
  test.binding_of("sales").vars = Json{{"day", "mon"}};
  test.binding_of("sales").output.destinations.push_back(
      {"bucket", "exports/{{ var('day') }}/daily.txt", Json{{"acl", "{{ var('acl', 'private') }}"}, {"n", 5},
                                                            {"tags", Json::array({"{{ 'x' ~ 1 }}", true})}}});
  RecordingUi ui;
  const BindingOutcome outcome = test.run_report("sales", ui);
  ASSERT_EQ(outcome.status, Status::Success) << outcome.error.value_or("");
  const std::vector<Json> requests = test.output_requests();
  // The fake package logs the format's write first and the delivery second, so the delivery is
  // `requests[1]`.
  ASSERT_EQ(requests.size(), 2u);
  // The destination path names the output file too.
  const std::string local = (test.project.target_path / "run/sales/default/daily.txt").string();
  // Rendering reaches strings inside arrays, so `{{ 'x' ~ 1 }}` becomes "x1". The number 5 and the
  // boolean keep their types, and the keys keep their order.
  EXPECT_EQ(requests[1].dump(),
            R"({"request":"deliver","plugin":"drop","files":[{"local":")" + local +
                R"(","remote":"exports/mon/daily.txt"}],"connection":{"bucket":"dev-bucket","api_key":"k-123"},)"
                R"("options":{"acl":"private","n":5,"tags":["x1",true]}})");
  // The location is the plugin's own answer, built from the bucket and the rendered remote path.
  // It is repeated unchanged in the step, the summary and the record.
  EXPECT_EQ(events_with(ui, "step(debug) Delivered"),
            std::vector<std::string>{"step(debug) Delivered drop://dev-bucket/exports/mon/daily.txt +t"});
  EXPECT_EQ(outcome.summary, "1 result set, 1 row → daily.txt → drop://dev-bucket/exports/mon/daily.txt");
  EXPECT_EQ(test.run_results("sales")["deliveries"].dump(),
            R"([{"profile":"bucket","type":"drop","status":"delivered","location":"drop://dev-bucket/exports/mon/daily.txt"}])");

  // Swapping in an undefined variable makes the settings impossible to render.
  test.binding_of("sales").output.destinations[0].options = Json{{"acl", "{{ nothing }}"}};
  const BindingOutcome failed = test.run_report("sales", ui);
  ASSERT_TRUE(failed.error);
  // `rfind` with position 0 is a test for "starts with". It pins the profile, the option and the
  // report file, and leaves the renderer's explanation open.
  EXPECT_EQ(failed.error->rfind("destination `bucket` option `acl`: reports/sales.yml", 0), 0u) << *failed.error;
}

// Connection values and destination settings read the variables the run was
// given, never the process environment.
TEST(Deliver, RendersWithTheVariablesTheRunWasGiven) {
  OutputProject test;
  test.add_report("sales", {{"sales", "select 1"}}, "record");
  // No default is given for the key, so the connection renders only if the lookup knows it.
  test.project.profiles.destinations["bucket"].targets["dev"].options["api_key"] = "{{ env_var('KARVO_TEST_KEY') }}";
  test.binding_of("sales").output.destinations.push_back(
      {"bucket", "daily.txt", Json{{"acl", "{{ env_var('KARVO_TEST_ACL', 'private') }}"}}});
  RunOptions options = test.options();
  // `public` differs from the default `private` in the destination's options, so seeing it in the
  // request proves that the given variables were read.
  options.environment = environment::Variables{{"KARVO_TEST_KEY", "k-env"}, {"KARVO_TEST_ACL", "public"}}.reader();
  RecordingUi ui;
  const BindingOutcome outcome = test.run_report("sales", ui, options);
  ASSERT_EQ(outcome.status, Status::Success) << outcome.error.value_or("");
  const std::vector<Json> requests = test.output_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1]["connection"].dump(), R"({"bucket":"dev-bucket","api_key":"k-env"})");
  EXPECT_EQ(requests[1]["options"].dump(), R"({"acl":"public"})");

  // The same report with the fixture's plain options: the key is now unset and has no default, so
  // the run must fail instead of sending an empty key.
  const BindingOutcome unset = test.run_report("sales", ui);
  ASSERT_TRUE(unset.error);
  EXPECT_NE(unset.error->find("environment variable `KARVO_TEST_KEY` is not set"), std::string::npos) << *unset.error;
}

TEST(Deliver, GroupsFilesOnlyForPluginsThatTakeSeveral) {
  OutputProject test;
  // A reference into the Binding, so the destinations added below are the ones the run sees.
  auto& destinations = two_files(test).output.destinations;
  // `bundle` announces `multi_file` and gets both files in one request; `bucket` uses `drop`,
  // which doesn't, and gets one request per file.
  destinations.push_back({"bundle", "out/x.csv", Json::object()});
  destinations.push_back({"bucket", "x.csv", Json::object()});
  RecordingUi ui;
  const BindingOutcome outcome = test.run_report("sales", ui);
  ASSERT_EQ(outcome.status, Status::Success) << outcome.error.value_or("");
  std::vector<std::string> remotes;
  // The csv format isn't part of the fake package, so this log holds deliveries and no write.
  for (const Json& request : test.output_requests()) {
    std::string line = request["plugin"];
    for (const Json& file : request["files"]) line += " " + file["remote"].get<std::string>();
    remotes.push_back(line);
  }
  // The first destination path names the files: x_north.csv and x_south.csv.
  EXPECT_EQ(remotes, (std::vector<std::string>{"bundle out/x_north.csv out/x_south.csv", "drop x_north.csv",
                                               "drop x_south.csv"}));
  // Steps follow requests, not files or destinations: one for `bundle` and two for `drop` make
  // three, although four copies were sent.
  EXPECT_EQ(events_with(ui, "step(debug) Delivered").size(), 3u);
  const Json deliveries = test.run_results("sales")["deliveries"];
  // The `+` comes from the fake plugin, which answers once for both files. The comma in the next
  // location joins two separate answers from `drop`.
  EXPECT_EQ(deliveries[0]["location"], "drop://many/out/x_north.csv+out/x_south.csv");
  EXPECT_EQ(deliveries[1]["location"], "drop://dev-bucket/x_north.csv, drop://dev-bucket/x_south.csv");
  // The first location a file reached stays its location.
  EXPECT_EQ(test.run_results("sales")["outputs"][1]["delivered_to"],
            "drop://many/out/x_north.csv+out/x_south.csv");
}

TEST(Deliver, SkipsProfilesWithoutTheChosenTarget) {
  OutputProject test;
  test.add_report("sales", {{"sales", "select 1"}}, "record");
  auto& destinations = test.binding_of("sales").output.destinations;
  destinations.push_back({"bundle", "a.txt", Json::object()});
  destinations.push_back({"bucket", "b.txt", Json::object()});
  RunOptions options = test.options();
  // `bundle` has no `prod` target and `bucket` has one. A delivery doesn't fall back to the
  // default target as a connection view does, so output meant for `prod` can't end up in `dev`.
  options.target = "prod";
  RecordingUi ui;
  const std::string note = "destination profile `bundle` has no `prod` target: not delivered, output stays in target/";
  BindingOutcome outcome = test.run_report("sales", ui, options);
  ASSERT_EQ(outcome.status, Status::Success) << outcome.error.value_or("");
  EXPECT_EQ(events_with(ui, "step Kept"), std::vector<std::string>{"step Kept " + note});
  Json results = test.run_results("sales");
  // A skipped destination has neither location nor error, which tells it apart from a delivered
  // and a failed one.
  EXPECT_EQ(results["deliveries"][0].dump(), R"({"profile":"bundle","type":"bundle","status":"skipped"})");
  EXPECT_EQ(results["deliveries"][1]["location"], "drop://prod-bucket/b.txt");
  // The overall note stays null because one destination did receive the file; the skip shows in
  // its own record.
  EXPECT_EQ(results["delivery"], nullptr);

  // Leaves `bundle` as the sole destination. Now nothing is delivered at all, so the note moves up
  // into the results and the summary, yet the run still counts as a success.
  destinations.pop_back();
  outcome = test.run_report("sales", ui, options);
  ASSERT_EQ(outcome.status, Status::Success) << outcome.error.value_or("");
  EXPECT_EQ(test.run_results("sales")["delivery"], note);
  EXPECT_EQ(outcome.summary, "1 result set, 1 row → a.txt (" + note + ")");
}

TEST(Deliver, OneFailingDestinationNeverStopsTheNext) {
  OutputProject test;
  test.add_report("sales", {{"sales", "select 1"}}, "record");
  auto& destinations = test.binding_of("sales").output.destinations;
  // The failing destination comes first, so the one after it shows whether delivery goes on.
  destinations.push_back({"broken", "a.txt", Json::object()});
  destinations.push_back({"bucket", "b.txt", Json::object()});
  RecordingUi ui;
  const std::string broken =
      "delivery through `broken` failed: the bucket refused the upload; the output is still in target/";
  BindingOutcome outcome = test.run_report("sales", ui);
  // With several destinations the error starts with a count. The last check of this test has a
  // single one and expects the bare message.
  EXPECT_EQ(outcome.error, "1 of 2 destinations failed: " + broken);
  const Json results = test.run_results("sales");
  EXPECT_EQ(results["deliveries"][0].dump(),
            R"({"profile":"broken","type":"broken","status":"failed","error":")" + broken + R"("})");
  EXPECT_EQ(results["deliveries"][1]["status"], "delivered");
  // One failed destination is enough to make the run unsuccessful, so no snapshot is recorded even
  // though `bucket` received its file.
  EXPECT_FALSE(test.exists("target/schema/sales/default/last_success.json"));

  destinations.pop_back();
  outcome = test.run_report("sales", ui);
  EXPECT_EQ(outcome.error, broken);
}

TEST(Deliver, KeepsTheOutputWhenNoDestinationIsDeclared) {
  OutputProject test;
  project::Report& report = test.add_report("prep", {{"prep", "create temp table t"}}, "record");
  // The query makes no tab and so no output file. The missing destination is still reported, and
  // the run still succeeds.
  report.bindings[0].queries[0].tab = false;
  RecordingUi ui;
  const BindingOutcome outcome = test.run_report("prep", ui);
  ASSERT_EQ(outcome.status, Status::Success) << outcome.error.value_or("");
  // The step names the exact run folder, while the note stored in the results stops at `target/`.
  EXPECT_EQ(events_with(ui, "step(debug) Kept"),
            std::vector<std::string>{"step(debug) Kept no destination declared: output stays in target/run/prep/default"});
  EXPECT_EQ(test.run_results("prep")["delivery"], "no destination declared; output stays in target/");
}

TEST(Run, AFailingBindingNeverStopsTheOthers) {
  OutputProject test;
  test.add_report("bad", {{"bad", "select 1"}}, "record");
  test.binding_of("bad").output.destinations.push_back({"broken", "bad.txt", Json::object()});
  test.add_report("good", {{"good", "select 2"}}, "record");
  test.binding_of("good").output.destinations.push_back({"local", "good.txt", Json::object()});
  RecordingUi ui;
  // Runs the whole project instead of one report. The outcomes follow the order in which the
  // reports were added, so index 0 is the failing one.
  const RunSummary summary = run(test.project, test.options(), ui);
  ASSERT_EQ(summary.outcomes.size(), 2u);
  EXPECT_TRUE(summary.failed());
  EXPECT_EQ(summary.outcomes[0].status, Status::Error);
  EXPECT_EQ(summary.outcomes[1].status, Status::Success) << summary.outcomes[1].error.value_or("");
  EXPECT_EQ(test.read("good.txt"), "good: 2 rows in 1 batches\n");
  // Snapshots belong to one Binding: the good one records its shape although the run as a whole
  // failed.
  EXPECT_TRUE(test.exists("target/schema/good/default/last_success.json"));
  EXPECT_FALSE(test.exists("target/schema/bad/default/last_success.json"));
}

}  // namespace
}  // namespace karvo_core::run::test
