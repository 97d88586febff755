/*
 * Checks what templates can read from `run`, `target` and `profile()`, using the project fixture
 * and fake connections. Tables pair a template with its exact output or error, and
 * `project.render()` uses a new Renderer per call. The tests on repeated use hold a single
 * Renderer, because the resolved source profile lives as long as that Renderer's environment. The
 * fake counts the source lookups and lists the profile requests, which shows what was asked as
 * well as what was printed.
 */
#include <gtest/gtest.h>

#include "karvo-core/dates/convert.h"
#include "karvo-core/render/test_fixture.h"

namespace karvo_core::render {
namespace {

using testing::FakeConnections;
using testing::Project;

// A profile built to hit the edge cases: its field `name` collides with the built-in
// `target.name`, `password` is a secret with a value, and `token` is a secret that has no field at
// all.
Connection warehouse() {
  Connection c;
  c.profile = "warehouse";
  c.target = "dev";
  c.kind = "postgres";
  c.fields = nlohmann::ordered_json::parse(
      R"({"host": "db.local", "port": 5432, "password": "hunter2", "name": "x"})");
  c.secrets = {"password", "token"};
  return c;
}

TEST(RunObject, DescribesTheRun) {
  Project project;
  project.settings.run.date = dates::PlainDate(date::year{2024} / 3 / 1);
  project.settings.run.calendar.tz = dates::zone_or_utc("Europe/Berlin");
  // 12:30 UTC. Berlin is one hour ahead on 1 March, so `run.now.iso` must read 13:30:00+01:00.
  project.settings.run.now = dates::Instant(date::sys_days(date::year{2024} / 3 / 1) +
                                            std::chrono::hours(12) + std::chrono::minutes(30));
  // The first row reads the fixture's default settings. `set` and `schedule` are left unset there
  // and must read as none. `%H` fails because the run's date has no hour, and a missing or
  // non-string format gives one and the same message.
  const struct {
    const char* source;
    const char* expected;
  } cases[] = {
      {"{{ run.report }} {{ run.target }} {{ run.profile }} {{ run.source_type }}",
       "sales dev warehouse postgres"},
      {"{{ run.set is none }} {{ run.schedule is none }} {{ run.timezone }}",
       "true true Europe/Berlin"},
      {"{{ run.date_format('%Y%m%d') }}", "20240301"},
      {"{{ run.date.iso }} {{ run.date.year }}", "2024-03-01 2024"},
      {"{{ run.now.iso }}", "2024-03-01T13:30:00+01:00"},
      {"{{ run.nope is defined }}", "false"},
      {"{{ run.date_format('%H') }}", "error: reports/q.sql:1: invalid date format `%H`"},
      {"{{ run.date_format() }}",
       "error: reports/q.sql:1: `run.date_format()` takes a strftime format string"},
      {"{{ run.date_format(5) }}",
       "error: reports/q.sql:1: `run.date_format()` takes a strftime format string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(project.render(c.source), c.expected);
  }
  // Every render of one Binding sees the same instant.
  Renderer renderer = project.make();
  EXPECT_EQ(*renderer.render("q.sql", "{{ run.now }}"), *renderer.render("q.sql", "{{ run.now }}"));
  // `project.render()` below builds a new Renderer from the settings, so it sees these values.
  project.settings.run.set = "eu";
  project.settings.run.schedule = "nightly";
  EXPECT_EQ(project.render("{{ run.set }} {{ run.schedule }}"), "eu nightly");
}

TEST(Target, ReadsFieldsButNeverSecrets) {
  Project project;
  auto connections = std::make_shared<FakeConnections>();
  connections->source_result = warehouse();
  project.settings.connections = connections;
  // `target.name` must give the target "dev" and not the field value "x". `port` stays an integer,
  // so adding 1 gives 5433. `target.token is defined` has to fail as well: the secret check comes
  // first, so even a test for existence gets the error. In the last case the list of fields leaves
  // out `password`.
  const struct {
    const char* source;
    const char* expected;
  } cases[] = {
      {"{{ target }} {{ target.name }} {{ target.type }} {{ target.profile }}",
       "dev dev postgres warehouse"},
      {"{{ target.host }}:{{ target['port'] + 1 }}", "db.local:5433"},
      {"{{ target.password }}",
       "error: reports/q.sql:1: `password` of profile `warehouse` holds a secret, so templates "
       "can't read it (it would "
       "end up in compiled SQL and logs)"},
      {"{{ target.token is defined }}",
       "error: reports/q.sql:1: `token` of profile `warehouse` holds a secret, so templates can't "
       "read it (it would "
       "end up in compiled SQL and logs)"},
      {"{{ target.user }}",
       "error: reports/q.sql:1: profile `warehouse` (target `dev`) has no field `user`; it has: "
       "host, port, name"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.source);
    EXPECT_EQ(project.render(c.source), c.expected);
  }
}

TEST(Target, ResolvesTheSourceOnceAndOnlyWhenUsed) {
  Project project;
  auto connections = std::make_shared<FakeConnections>();
  project.settings.connections = connections;
  // All three renders go through this Renderer, since a new one would ask for the source profile
  // again.
  Renderer renderer = project.make();
  EXPECT_EQ(*renderer.render("q.sql", "select 1"), "select 1");
  // The template doesn't mention `target`, so nothing may have been looked up yet.
  EXPECT_EQ(connections->source_calls, 0);
  // No `source_result` was set, so the fake answers with its default failure. The error carries
  // the line where `target` is used, which is 2.
  auto failed = renderer.render("q.sql", "\n{{ target.host }}");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text(),
            "q.sql:2: `target`: no source profile resolves for this Binding");
  EXPECT_FALSE(renderer.render("q.sql", "{{ target }}"));
  // Two renders used `target` but only one lookup is counted, so a failure is remembered too.
  EXPECT_EQ(connections->source_calls, 1);
}

TEST(Target, IsMissingWithoutConnections) {
  Project project;
  // Without connections `target` is plainly undefined and not an error value, so `is defined` can
  // answer false.
  EXPECT_EQ(project.render("{{ target is defined }}"), "false");
  auto profile = project.render("{{ profile('x') }}");
  // `rfind` with position 0 matches only at the start of the text. The test fixes the location and
  // leaves the rest of the message open.
  EXPECT_EQ(profile.rfind("error: reports/q.sql:1:", 0), 0u) << profile;
}

TEST(Profile, ChecksTheRoleAndWrapsConnectionErrors) {
  Project project;
  auto connections = std::make_shared<FakeConnections>();
  Connection s3;
  s3.profile = "files";
  s3.target = "prod";
  s3.kind = "s3";
  s3.fields = nlohmann::ordered_json::parse(R"({"bucket": "reports"})");
  connections->profiles.emplace("files", s3);
  // A failed Result can be stored as a profile. The fake hands it back as it is, which stands for
  // a name that can't be resolved without a role.
  connections->profiles.emplace(
      "both", karvo::fail("`both` is both a source and a destination profile; say which "
                          "with `profile('both', role='source')` or `role='destination'`"));
  project.settings.connections = connections;
  EXPECT_EQ(
      project.render("{{ profile('files', role='destination').bucket }} {{ profile('files') }} "
                     "{{ profile('files', role=none).type }}"),
      "reports prod s3");
  // The fake writes "-" when it gets no role. The second and third calls must look the same to it,
  // which shows that `role=none` is passed on as no role.
  EXPECT_EQ(connections->asked,
            (std::vector<std::string>{"files/destination", "files/-", "files/-"}));
  EXPECT_EQ(project.render("{{ profile('files', role='both') }}"),
            "error: reports/q.sql:1: `profile('files', role='both')`: role must be 'source' or "
            "'destination'");
  // The message from the connections is kept whole, with the call put in front of it.
  EXPECT_EQ(project.render("{{ profile('both') }}"),
            "error: reports/q.sql:1: `profile('both')`: `both` is both a source and a destination "
            "profile; say which "
            "with `profile('both', role='source')` or `role='destination'`");
}

}  // namespace
}  // namespace karvo_core::render
