// Naming result sets and formatting them through real format plugins: the
// file plan, what a format plugin receives (metas, batches, template payload),
// the warnings and steps reported, and the sheet-name and file-name rules.
#include <gtest/gtest.h>

#include "karvo-core/run/format_plan.h"
#include "tests/run_output/output_fixture.h"

namespace karvo_core::run::test {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

TEST(Format, WritesOneCsvFilePerResultSetAndCopiesEachLocally) {
  OutputProject test;
  test.add_report("sales", {{"north", "select 1"}, {"south", "select 2"}, {"west", "select 3"}}, "csv");
  // The last part of the path, `sales.csv`, also names the files in the run folder. With three
  // result sets, each set's name goes before the extension, as in `sales_north.csv`.
  test.binding_of("sales").output.destinations.push_back({"local", "exports/daily/sales.csv", Json::object()});
  RecordingUi ui;
  const BindingOutcome outcome = test.run_report("sales", ui);
  ASSERT_EQ(outcome.status, Status::Success) << outcome.error.value_or("");
  const fs::path run_dir = test.project.target_path / "run/sales/default";
  // The files come in the order of the queries, not in the order they happen to finish.
  EXPECT_EQ(outcome.files, (std::vector<fs::path>{run_dir / "sales_north.csv", run_dir / "sales_south.csv",
                                                  run_dir / "sales_west.csv"}));
  EXPECT_EQ(test.read("exports/daily/sales_south.csv"), test.read("target/run/sales/default/sales_south.csv"));
  // The first 10 bytes are the header line: 2 for `id`, 1 comma, 5 for `label` and 2 for the CRLF
  // line end.
  EXPECT_EQ(test.read("exports/daily/sales_west.csv").substr(0, 10), "id,label\r\n");
  EXPECT_EQ(events_with(ui, "step(debug) Wrote target/run/sales/default/sales_").size(), 3u);
  EXPECT_EQ(events_with(ui, "step(debug) Delivered").size(), 3u);
}

TEST(Format, SendsNamedResultSetsWithTheirSettingsAndEveryBatch) {
  OutputProject test;
  project::Report& report = test.add_report("sales", {{"north", "select 3"}, {"south", "select 0"}}, "record");
  // `north` sets each optional value and `south` none, so one request shows both what is passed on
  // and what is left out.
  project::QueryEntry& north = report.bindings[0].queries[0];
  north.tab_name = "North tab";
  north.anchor = "B2";
  north.header = false;
  north.columns["id"].format = "0";
  // `z` before `a` shows that options keep their order instead of being sorted. The braces arrive
  // as plain text: format options aren't rendered, unlike the options of a destination.
  report.bindings[0].output.options = Json{{"z", 1}, {"a", "{{ not rendered }}"}};
  RecordingUi ui;
  const BindingOutcome outcome = test.run_report("sales", ui);
  ASSERT_EQ(outcome.status, Status::Success) << outcome.error.value_or("");

  const std::vector<Json> requests = test.output_requests();
  // No destination is declared, so the write is the only request.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0]["path"], (test.project.target_path / "run/sales/default/sales.record").string());
  EXPECT_EQ(requests[0]["options"].dump(), R"({"z":1,"a":"{{ not rendered }}"})");
  // Settings that weren't given are absent instead of null. `south` has no tab name and takes its
  // query's name.
  EXPECT_EQ(requests[0]["result_sets"].dump(),
            R"([{"name":"North tab","query":"north","result_index":1,"anchor":"B2","header":false,)"
            R"("columns":{"id":{"format":"0"}}},{"name":"south","query":"south","result_index":1}])");
  EXPECT_FALSE(requests[0].contains("template"));
  // An empty result still reaches the plugin as one batch with its schema.
  EXPECT_EQ(test.read("target/run/sales/default/sales.record"), "North tab: 3 rows in 2 batches\nsouth: 0 rows in 1 batches\n");
  // Measured after the run, because the size depends on what the plugin wrote. The file is far
  // below 1024 bytes, so the step shows plain bytes.
  const std::string size = std::to_string(fs::file_size(outcome.files.at(0)));
  // The plugin warns with "2 sets written"; the run puts the format's name in front so the reader
  // knows who is speaking.
  EXPECT_EQ(events_with(ui, "warn"), std::vector<std::string>{"warn   record format: 2 sets written"});
  EXPECT_EQ(events_with(ui, "step(debug) Wrote"),
            std::vector<std::string>{"step(debug) Wrote target/run/sales/default/sales.record (" + size + " B) +t"});
}

TEST(Format, BuildsTheTemplatePayloadAndFindsTheWorkbook) {
  OutputProject test;
  project::Report& report = test.add_report("sales", {{"north", "select 1"}}, "record");
  project::Template book{"book.xlsx", {}};
  // The fields are positional. A value binding fills sheet, cell and value; a data binding fills
  // sheet, query, result index, anchor and header. `Cover` cell A1 is set twice on purpose.
  book.bindings.push_back({"Cover", {}, {}, {}, {}, {}, "A1", "first", {}});
  book.bindings.push_back({"Data", "north", 1, "A3", true, {}, {}, {}, {}});
  book.bindings.push_back({"Cover", {}, {}, {}, {}, {}, "B1", "{{ var('who', 'me') }}", {}});
  book.bindings.push_back({"Cover", {}, {}, {}, {}, {}, "A1", "second", {}});
  // This copies `book`, so later changes must go through the report, as the steps at the end of
  // the test do.
  report.bindings[0].output.template_ = book;
  RecordingUi ui;

  // The file exists in neither place yet. The run fails before the format plugin is asked, which
  // is why three runs leave two requests in the log below.
  EXPECT_EQ(test.run_report("sales", ui).error, "template file `book.xlsx` doesn't exist");
  test.write("templates/book.xlsx", "under templates");
  ASSERT_EQ(test.run_report("sales", ui).status, Status::Success);
  // Both files exist now, and the one at the project root wins over the one under `templates`.
  test.write("book.xlsx", "at the root");
  ASSERT_EQ(test.run_report("sales", ui).status, Status::Success);

  const std::vector<Json> requests = test.output_requests();
  ASSERT_EQ(requests.size(), 2u);
  const std::string bindings =
      R"([{"sheet":"Cover","cell":"A1","value":"first"},{"sheet":"Data","query":"north","result_index":1,)"
      R"("anchor":"A3","header":true},{"sheet":"Cover","cell":"B1","value":"{{ var('who', 'me') }}"},)"
      R"({"sheet":"Cover","cell":"A1","value":"second"}])";
  // `bindings` keeps the text as declared, while `values` holds the rendered result by sheet and
  // cell. `Cover!A1` was bound to "first" and then "second", so the later one stays; `Cover!B1`
  // falls back to its default "me".
  const std::string expected = R"({"file":")" + (test.project.root / "templates/book.xlsx").string() +
                               R"(","bindings":)" + bindings + R"(,"values":{"Cover!A1":"second","Cover!B1":"me"}})";
  EXPECT_EQ(requests[0]["template"].dump(), expected);
  EXPECT_EQ(requests[1]["template"]["file"], (test.project.root / "book.xlsx").string());

  // A path that isn't UTF-8 reaches the plugin with U+FFFD in place of the bad byte.
  report.bindings[0].output.template_->file = "b\xffk.xlsx";
  test.write("b\xffk.xlsx", "not UTF-8");
  ASSERT_EQ(test.run_report("sales", ui).status, Status::Success);
  EXPECT_EQ(test.output_requests().back()["template"]["file"], (test.project.root / "b\xef\xbf\xbdk.xlsx").string());

  // One undefined variable in a template value fails the run, and the error starts with the report
  // file that declares it.
  report.bindings[0].output.template_->bindings[0].value = "{{ nowhere }}";
  const BindingOutcome failed = test.run_report("sales", ui);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.error->rfind("template value: reports/sales.yml", 0), 0u) << *failed.error;
}

TEST(Format, NoTabWarnsAndStartsNoPlugin) {
  OutputProject test;
  project::Report& report = test.add_report("prep", {{"setup", "create temp table t"}}, "record");
  // The query still runs but gives no result set to format. That is a warning and not an error,
  // since a report may exist just for its side effects.
  report.bindings[0].queries[0].tab = false;
  // A usable destination is declared so that the test can show it isn't contacted when there is no
  // file to send.
  report.bindings[0].output.destinations.push_back({"bucket", "x.csv", Json::object()});
  RecordingUi ui;
  const BindingOutcome outcome = test.run_report("prep", ui);
  EXPECT_EQ(outcome.status, Status::Success) << outcome.error.value_or("");
  EXPECT_TRUE(outcome.files.empty());
  EXPECT_TRUE(test.output_requests().empty());
  EXPECT_EQ(events_with(ui, "warn"),
            std::vector<std::string>{
                "warn   no query makes a tab (every query has `tab: false`); no output file was written"});
  EXPECT_TRUE(events_with(ui, "step(debug) Delivered").empty());
}

TEST(Format, ReportsPluginFailuresAndDeliversNothing) {
  OutputProject test;
  project::Report& report = test.add_report("sales", {{"sales", "select 5"}}, "record");
  // The fake format logs the request and then refuses it because this option is present.
  report.bindings[0].output.options = Json{{"fail", true}};
  report.bindings[0].output.destinations.push_back({"bucket", "x.txt", Json::object()});
  RecordingUi ui;
  EXPECT_EQ(test.run_report("sales", ui).error, "record format: the disk is full");
  // The one request is the refused write. Delivery comes after formatting, so the destination
  // isn't reached and gets no record.
  EXPECT_EQ(test.output_requests().size(), 1u);
  EXPECT_TRUE(test.run_results("sales")["deliveries"].empty());

  // No plugin serves this format. The error must contain the name, so the user can find the wrong
  // setting.
  report.bindings[0].output.format = "nowhere";
  const BindingOutcome missing = test.run_report("sales", ui);
  EXPECT_EQ(missing.status, Status::Error);
  EXPECT_NE(missing.error.value_or("").find("nowhere"), std::string::npos) << missing.error.value_or("");
  EXPECT_TRUE(missing.files.empty());
}

TEST(NameResultSets, ChecksSheetNamesOnlyForXlsx) {
  // An empty `error` means the names are accepted. Length is counted in characters:
  // `\xc3\xa9t\xc3\xa9` is 5 bytes but 3 letters, and with 28 more it makes 31, just allowed,
  // although it takes 33 bytes. When several characters are bad, the first is reported. Comparing
  // names ignores case, for accented letters too, but the format must be exactly `xlsx` for the
  // rules to apply.
  const struct {
    const char* name;
    std::vector<std::string> names;
    std::string format;
    std::string error;
  } cases[] = {
      {"31 characters", {std::string(31, 'a')}, "xlsx", ""},
      {"32 characters", {std::string(32, 'a')}, "xlsx",
       "sheet name `" + std::string(32, 'a') + "` must be 1 to 31 characters long"},
      {"accented letters count once", {"\xc3\xa9t\xc3\xa9" + std::string(28, 'x')}, "xlsx", ""},
      {"empty", {""}, "xlsx", "sheet name `` must be 1 to 31 characters long"},
      {"slash", {"a/b"}, "xlsx", "sheet name `a/b` contains `/`, which Excel doesn't allow in sheet names"},
      {"slash elsewhere", {"a/b"}, "record", ""},
      {"first bad character", {"a?b[c"}, "xlsx",
       "sheet name `a?b[c` contains `?`, which Excel doesn't allow in sheet names"},
      {"apostrophe at end", {"sales'"}, "xlsx", "sheet name `sales'` can't start or end with an apostrophe"},
      {"apostrophe at start", {"'sales"}, "xlsx",
       "sheet name `'sales` can't start or end with an apostrophe"},
      {"backslash", {"a\\b"}, "xlsx",
       "sheet name `a\\b` contains `\\`, which Excel doesn't allow in sheet names"},
      {"star", {"a*b"}, "xlsx",
       "sheet name `a*b` contains `*`, which Excel doesn't allow in sheet names"},
      {"colon", {"a:b"}, "xlsx",
       "sheet name `a:b` contains `:`, which Excel doesn't allow in sheet names"},
      {"opening bracket", {"a[b"}, "xlsx",
       "sheet name `a[b` contains `[`, which Excel doesn't allow in sheet names"},
      {"closing bracket", {"a]b"}, "xlsx",
       "sheet name `a]b` contains `]`, which Excel doesn't allow in sheet names"},
      {"question mark", {"a?b"}, "xlsx",
       "sheet name `a?b` contains `?`, which Excel doesn't allow in sheet names"},
      {"history", {"HISTORY"}, "xlsx", "`History` is reserved by Excel and can't be a sheet name"},
      {"historyx", {"Historyx"}, "xlsx", ""},
      {"twice by case", {"Sales", "sALES"}, "xlsx",
       "sheet name `sALES` is used twice (by `q0` and `q1`); Excel sheet names must be unique"},
      {"twice by accented case", {"\xc3\x89t\xc3\xa9", "\xc3\xa9t\xc3\xa9"}, "xlsx",
       "sheet name `\xc3\xa9t\xc3\xa9` is used twice (by `q0` and `q1`); Excel sheet names must be unique"},
      {"xlsx only in lower case", {"a/b"}, "XLSX", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputProject test;
    std::vector<std::pair<std::string, std::string>> queries;
    // The generated names `q0` and `q1` are the ones that the messages about duplicates expect.
    for (std::size_t i = 0; i < c.names.size(); ++i) queries.push_back({"q" + std::to_string(i), "select 1"});
    project::Report& report = test.add_report("r", queries, c.format);
    for (std::size_t i = 0; i < c.names.size(); ++i) report.bindings[0].queries[i].tab_name = c.names[i];
    RecordingUi ui;
    const RunOptions options = test.options();
    // Calls the two naming steps directly instead of running the report, so no plugin or output
    // file is needed to check a name.
    BindingRun run(test.project, report, report.bindings[0], options, ui);
    std::vector<Produced> spooled_sets;
    // The produced sets carry just their query name, from which `name_result_sets` finds the tab
    // name given above.
    for (std::size_t i = 0; i < c.names.size(); ++i) spooled_sets.push_back(Produced{"q" + std::to_string(i)});
    const std::vector<Produced> named = run.name_result_sets(std::move(spooled_sets));
    auto checked = run.check_sheet_names(named);
    EXPECT_EQ(checked ? "" : checked.error(), c.error);
    // Naming passes the text on as it is, even when the check then refuses it; a bad name is
    // reported, not repaired.
    EXPECT_EQ(named[0].name, c.names[0]);
  }
}

TEST(FileNames, ComesFromOutputNameDestinationOrReport) {
  // `file` is the name in the run folder and `rewritten` the first destination's path afterwards.
  // An output name wins, then the last part of the destination path, then the report name with an
  // extension. So `exports/daily/x.csv` with `out.csv` becomes `exports/daily/out.csv`, and with
  // the output path `drop/` it becomes `drop/out.csv`. A backslash also separates folders and is
  // kept. `reports/` has no last part, so the report names the file. An empty extension drops the
  // dot as well.
  const struct {
    const char* name;
    std::optional<std::string> path;
    std::optional<std::string> output_name;
    std::optional<std::string> output_path;
    std::string format;
    std::optional<std::string> extension;
    std::string file;
    std::optional<std::string> rewritten;
  } cases[] = {
      {"output name", "exports/daily/x.csv", "out.csv", {}, "csv", {}, "out.csv", "exports/daily/out.csv"},
      {"output path and name", "exports/daily/x.csv", "out.csv", "drop/", "csv", {}, "out.csv", "drop/out.csv"},
      {"backslash path", "a\\b.csv", "c.csv", {}, "csv", {}, "c.csv", "a\\c.csv"},
      {"bare path", "x.csv", "out.csv", {}, "csv", {}, "out.csv", "out.csv"},
      {"destination decides", "reports/daily.csv", {}, {}, "csv", {}, "daily.csv", "reports/daily.csv"},
      {"backslash destination decides", "exports\\daily.csv", {}, {}, "csv", {}, "daily.csv",
       "exports\\daily.csv"},
      {"folder path", "reports/", {}, {}, "csv", {}, "sales.csv", "reports/"},
      {"fixed width", {}, {}, {}, "fixed_width", {}, "sales.txt", {}},
      {"delimited", {}, {}, {}, "delimited", {}, "sales.txt", {}},
      {"empty extension", {}, {}, {}, "fixed_width", "", "sales", {}},
      {"own extension", {}, {}, {}, "parquet", "pq", "sales.pq", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputProject test;
    project::Report& report = test.add_report("sales", {{"q", "select 1"}}, c.format);
    report.bindings[0].output.extension = c.extension;
    RunOptions options = test.options();
    options.output_name = c.output_name;
    options.output_path = c.output_path;
    RecordingUi ui;
    BindingRun run(test.project, report, report.bindings[0], options, ui);
    // The second destination has no path. It must stay that way even when an output name or path
    // is given, because there is nothing to rewrite.
    const std::vector<RenderedDest> destinations = run.with_output_options(
        {{"bucket", Json::object(), c.path}, {"folder", Json::object(), std::nullopt}});
    // Uses the rewritten destinations, so `with_output_options` has to run first; its result
    // decides the name when the path gives one.
    EXPECT_EQ(run.file_names(destinations), c.file);
    EXPECT_EQ(destinations[0].path, c.rewritten);
    EXPECT_EQ(destinations[1].path, std::nullopt);
  }
}

// `--output-name ../../x.txt` would have the format plugin write outside the
// run folder and the delivery follow it; a destination path is the user's
// own choice, but its last part still names the output file.
TEST(FileNames, RefusesNamesThatLeaveTheirFolderBeforeAnyPluginStarts) {
  const std::string hint = "; give one plain file name, without `/`, `\\`, NUL, `.` or `..`";
  // The rows with an output name check that value; the last two have none, so the end of the
  // destination path is checked instead. The NUL row passes its length, 6, because a string built
  // from the bare literal would stop after `x`.
  const struct {
    const char* name;
    std::optional<std::string> output_name;
    std::string path;
    std::string error;
  } cases[] = {
      {"empty", "", "out/x.txt", "report `sales`: `--output-name` is empty" + hint},
      {"parent", "..", "out/x.txt", "report `sales`: `--output-name` `..` can't be used as a file name" + hint},
      {"current", ".", "out/x.txt", "report `sales`: `--output-name` `.` can't be used as a file name" + hint},
      {"climbing", "../../../../x.txt", "out/x.txt",
       "report `sales`: `--output-name` `../../../../x.txt` can't be used as a file name" + hint},
      {"slash", "a/x.txt", "out/x.txt", "report `sales`: `--output-name` `a/x.txt` can't be used as a file name" + hint},
      {"backslash", "..\\x.txt", "out/x.txt",
       "report `sales`: `--output-name` `..\\x.txt` can't be used as a file name" + hint},
      {"nul", std::string("x\0.txt", 6), "out/x.txt",
       "report `sales`: `--output-name` `" + std::string("x\0.txt", 6) + "` can't be used as a file name" + hint},
      {"destination ends in ..", std::nullopt, "out/..",
       "report `sales`: the output file name `..` (the end of destination path `out/..`) can't be used as a file "
       "name" + hint},
      {"destination ends in .", std::nullopt, "out/.",
       "report `sales`: the output file name `.` (the end of destination path `out/.`) can't be used as a file "
       "name" + hint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    OutputProject test;
    test.add_report("sales", {{"sales", "select 1"}}, "record");
    test.binding_of("sales").output.destinations.push_back({"local", c.path, Json::object()});
    RunOptions options = test.options();
    options.output_name = c.output_name;
    // A dry run must refuse the same names with the same message, so that it predicts what the
    // real run would do.
    for (const bool dry_run : {false, true}) {
      options.dry_run = dry_run;
      RecordingUi ui;
      const BindingOutcome outcome = test.run_report("sales", ui, options);
      EXPECT_EQ(outcome.status, Status::Error);
      EXPECT_EQ(outcome.error, c.error);
    }
    // Checked after both runs: nothing was asked of any plugin, so a bad name costs no query and
    // leaves no file behind.
    EXPECT_TRUE(test.plugin_requests().empty());
    EXPECT_TRUE(test.output_requests().empty());
    EXPECT_FALSE(test.exists("x.txt"));
  }
}

TEST(PlanOutputFiles, SplitsOnlyFlatFormatsWithSeveralSets) {
  OutputProject test;
  const fs::path spool = test.dir.path() / "spool";
  std::vector<Produced> three = {spooled(spool, "a", 1), spooled(spool, "b", 1), spooled(spool, "c", 1)};
  // The names are set by hand because planning takes result sets that are already named; the
  // queries behind them play no part.
  three[0].name = "north";
  three[1].name = "south";
  three[2].name = "west";
  // Turns a plan into "file:number of sets", so that one comparison covers names, order and
  // grouping. It reads the plan without checking it, so use it for plans that are expected to
  // succeed.
  auto names = [](const karvo::Result<std::vector<PlannedFile>>& plan) {
    std::vector<std::string> list;
    for (const PlannedFile& file : *plan) list.push_back(file.name + ":" + std::to_string(file.sets.size()));
    return list;
  };
  project::Output output;
  output.format = "csv";
  // A csv file holds one table, so three sets need three files, each with one set.
  EXPECT_EQ(names(plan_output_files(output, three, "sales.csv")),
            (std::vector<std::string>{"sales_north.csv:1", "sales_south.csv:1", "sales_west.csv:1"}));
  output.format = "parquet";
  // Without an extension the set's name simply goes at the end.
  EXPECT_EQ(names(plan_output_files(output, {three[0], three[1]}, "report")),
            (std::vector<std::string>{"report_north:1", "report_south:1"}));
  // A leading dot doesn't start an extension. Otherwise the name would be split before `.hidden`
  // and give `_north.hidden`.
  EXPECT_EQ(names(plan_output_files(output, {three[0], three[1]}, ".hidden")),
            (std::vector<std::string>{".hidden_north:1", ".hidden_south:1"}));
  output.format = "xlsx";
  // A workbook can hold several sheets, so the sets stay together and the name needs no suffix.
  EXPECT_EQ(names(plan_output_files(output, three, "book.xlsx")), (std::vector<std::string>{"book.xlsx:3"}));
  output.format = "csv";
  // A template gathers all sets into one file, even with a format that is otherwise split.
  output.template_ = project::Template{"t.xlsx", {}};
  EXPECT_EQ(names(plan_output_files(output, three, "sales.csv")), (std::vector<std::string>{"sales.csv:3"}));
  // Removing the template brings back the splitting, which the next checks depend on.
  output.template_.reset();
  three[1].name = "a/b";
  // With a single set its name isn't used in the file name, so the slash does no harm.
  EXPECT_EQ(names(plan_output_files(output, {three[1]}, "sales.csv")), (std::vector<std::string>{"sales.csv:1"}));
  // With three sets, `a/b` would become part of a file name and point into a folder, so the whole
  // plan is refused and not just that file.
  auto refused = plan_output_files(output, three, "sales.csv");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "`a/b` can't be used in a file name");
}

TEST(SizeText, UsesBytesKilobytesAndMegabytes) {
  // The pairs sit on both sides of each limit. 1023 is still bytes and 1024 is 1.0 KB; 1536 / 1024
  // gives 1.5 KB; 5767168 / 1048576 gives 5.5 MB.
  const std::pair<std::uintmax_t, const char*> cases[] = {
      {0, "0 B"}, {1023, "1023 B"}, {1024, "1.0 KB"}, {1536, "1.5 KB"}, {1048576, "1.0 MB"}, {5767168, "5.5 MB"}};
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_text(bytes), text) << bytes;
}

}  // namespace
}  // namespace karvo_core::run::test
