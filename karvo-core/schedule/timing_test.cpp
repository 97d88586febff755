/*
 * Runs tables of timing text through the cron, rrule and weekday checks and through
 * validate_block, which looks at a whole entry. Accepted text must give no message, and refused
 * text must give the exact expected wording, so rewording a message means changing its row here.
 * The validate_block rows start as YAML and are parsed by a small helper, so value types such as
 * strings, numbers and lists are covered too.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "karvo-core/diag/diag.h"
#include "karvo-core/schedule/schedule.h"
#include "karvo-core/yaml/yaml_file.h"

namespace karvo_core::schedule {
namespace {

TEST(ScheduleValidateCron, AcceptsFieldsNamesStepsAndMacros) {
  // The rows also fix the lenient cases: spaces around a macro, month and weekday names in mixed
  // case, a leading `+`, 7 as a day of the week, and a tab or no-break space between fields.
  for (const char* text : {"0 6 * * mon-fri", "*/15 8-18 * * 1-5", "@daily", "  @hourly ", "0 0 * * 7",
                           "0 0 1 JAN,Jul *", "0 0 * * Mon", "+5 0 * * *", "1,2,3-9/2 */1 1-31 1-12 0-7",
                           "0\t6 * *\u00a0*"}) {
    // Adds the row's text to a failure, which would otherwise point at the same line for all rows.
    SCOPED_TRACE(text);
    EXPECT_EQ(validate_cron(text), std::nullopt);
  }
}

TEST(ScheduleValidateCron, NamesTheFirstProblem) {
  // Each message is written out whole, including the quoted input. Macros are expected to be
  // case-sensitive, unlike names: `@DAILY` is unknown. The step 4294967296 is 2^32, one more than
  // 32 unsigned bits hold, and must be reported as invalid, not wrapped to 0.
  const struct {
    const char* text;
    const char* message;
  } cases[] = {
      {"@reboot", "invalid cron `@reboot`: unknown macro"},
      {"@DAILY", "invalid cron `@DAILY`: unknown macro"},
      {"0 6 * *", "invalid cron `0 6 * *`: expected 5 fields (minute hour day-of-month month day-of-week), found 4"},
      {"", "invalid cron ``: expected 5 fields (minute hour day-of-month month day-of-week), found 0"},
      {"60 * * * *", "invalid cron `60 * * * *`: minute field `60` has `60` outside 0-59"},
      {"*/0 * * * *", "invalid cron `*/0 * * * *`: minute field `*/0` has an invalid step `0`"},
      {"*/ * * * *", "invalid cron `*/ * * * *`: minute field `*/` has an invalid step ``"},
      {"*/+ * * * *", "invalid cron `*/+ * * * *`: minute field `*/+` has an invalid step `+`"},
      {"*/-1 * * * *", "invalid cron `*/-1 * * * *`: minute field `*/-1` has an invalid step `-1`"},
      {"*/4294967296 * * * *",
       "invalid cron `*/4294967296 * * * *`: minute field `*/4294967296` has an invalid step `4294967296`"},
      {"5-1 * * * *", "invalid cron `5-1 * * * *`: minute field `5-1` has a backwards range `5-1`"},
      {"0 24 * * *", "invalid cron `0 24 * * *`: hour field `24` has `24` outside 0-23"},
      {"0 0 0 * *", "invalid cron `0 0 0 * *`: day-of-month field `0` has `0` outside 1-31"},
      {"0 0 * foo *", "invalid cron `0 0 * foo *`: month field `foo` has an invalid value `foo`"},
      {"0 0 * * 8", "invalid cron `0 0 * * 8`: day-of-week field `8` has `8` outside 0-7"},
      {"0 0 * * mon,", "invalid cron `0 0 * * mon,`: day-of-week field `mon,` has an invalid value ``"},
      {"0 0 * jan-mon *", "invalid cron `0 0 * jan-mon *`: month field `jan-mon` has an invalid value `mon`"},
      {"1 2 3 4 5 6", "invalid cron `1 2 3 4 5 6`: expected 5 fields (minute hour day-of-month month day-of-week), found 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(validate_cron(c.text), std::optional<std::string>(c.message));
  }
}

TEST(ScheduleValidateRrule, AcceptsValidRules) {
  // Several rows hold input that is looser than the usual form: lower-case keys and values, a
  // leading space, an empty part between `;;`, a doubled `Z`, and repeated or mixed signs before a
  // weekday. Tightening the parser would break them. The last row puts most numeric lists at a
  // limit, such as second 60 and year day -366.
  for (const char* text : {"RRULE:FREQ=WEEKLY;BYDAY=MO,WE,FR", "freq=monthly;byday=-1fr", "FREQ=MONTHLY;BYMONTHDAY=-1",
                           " FREQ=DAILY;;INTERVAL=+2;COUNT=10 ", "FREQ=YEARLY;UNTIL=20261231",
                           "FREQ=DAILY;UNTIL=20261231T235959ZZ", "FREQ=WEEKLY;WKST=su;BYDAY=+MO,++2TU,+-3WE",
                           "FREQ=HOURLY;BYHOUR=0,23;BYMINUTE=59;BYSECOND=60;BYMONTH=12;BYYEARDAY=-366;BYWEEKNO=53;"
                           "BYSETPOS=1"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(validate_rrule(text), std::nullopt);
  }
}

TEST(ScheduleValidateRrule, NamesTheFirstProblem) {
  const struct {
    const char* text;
    const char* problem;
  } cases[] = {
      {"BYDAY=MO", "`FREQ` is required"},
      {"FREQ=DAILY;COUNT=3;UNTIL=20260101", "`UNTIL` and `COUNT` can't both be set"},
      {"FREQ=DAILY;FREQ=WEEKLY", "`FREQ` appears more than once"},
      {"FREQ=DAILY;freq=WEEKLY", "`FREQ` appears more than once"},
      {"FREQ=DAILY;BYHOUR=24", "`BYHOUR` value `24` is out of range"},
      {"FREQ=DAILY;BYMONTHDAY=0", "`BYMONTHDAY` value `0` is out of range"},
      {"FREQ=DAILY;BYMINUTE=-1", "`BYMINUTE` value `-1` is out of range"},
      {"FREQ=DAILY;BYMONTH=1,,2", "`BYMONTH` has an invalid value ``"},
      {"FREQ=DAILY;BYSETPOS=-", "`BYSETPOS` has an invalid value `-`"},
      {"FREQ=DAILY;BYWEEKNO=99999999999999999999", "`BYWEEKNO` has an invalid value `99999999999999999999`"},
      {"FREQ=DAILY;BYYEARDAY=-9223372036854775808", "`BYYEARDAY` value `-9223372036854775808` is out of range"},
      {"FREQ=WEEKLY;BYDAY=54MO", "`BYDAY` has an invalid day `54MO`"},
      {"FREQ=WEEKLY;BYDAY=0MO", "`BYDAY` has an invalid day `0MO`"},
      {"FREQ=WEEKLY;BYDAY=M", "`BYDAY` has an invalid day `M`"},
      {"FREQ=WEEKLY;BYDAY=1M\u00c9", "`BYDAY` has an invalid day `1M\u00c9`"},
      {"FREQ=WEEKLY;BYDAY=-MO", "`BYDAY` has an invalid day `-MO`"},
      {"FREQ=FORTNIGHTLY", "unknown FREQ `FORTNIGHTLY`"},
      {"FREQ=DAILY;INTERVAL=0", "`INTERVAL` must be a positive whole number"},
      {"FREQ=DAILY;count=-2", "`COUNT` must be a positive whole number"},
      {"FREQ=DAILY;UNTIL=2026-01-01", "`UNTIL` `2026-01-01` is not a DATE or DATE-TIME"},
      {"FREQ=DAILY;UNTIL=20260230", "`UNTIL` `20260230` is not a DATE or DATE-TIME"},
      {"FREQ=DAILY;UNTIL=20260101T250000Z", "`UNTIL` `20260101T250000Z` is not a DATE or DATE-TIME"},
      {"FREQ=DAILY;WKST=XX", "`WKST` has an invalid day `XX`"},
      {"FREQ=DAILY;BYEASTER=1", "unknown rule part `BYEASTER`"},
      {"FREQ=DAILY;BYDAY", "`BYDAY` is not KEY=VALUE"},
      {"rrule:FREQ=DAILY", "unknown rule part `RRULE:FREQ`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // The prefix repeats the input exactly as given, so this also checks that validate_rrule
    // quotes the original text.
    EXPECT_EQ(validate_rrule(c.text), std::optional<std::string>(fmt::format("invalid rrule `{}`: {}", c.text, c.problem)));
  }
}

TEST(ScheduleWeekday, ComparesIgnoringAsciiCase) {
  EXPECT_TRUE(weekday("mo"));
  EXPECT_TRUE(weekday("Su"));
  // A longer name must fail even though it starts with a valid day, because the comparison covers
  // the whole text.
  EXPECT_FALSE(weekday("MON"));
  EXPECT_FALSE(weekday(""));
}

// Turns YAML text into the mapping validate_block expects. Parser diagnostics are dropped, as the
// tests look only at the findings.
yaml::Mapping timing_of(const std::string& yaml_text) {
  diag::Diagnostics diagnostics;
  auto file = yaml::YamlFile::parse(yaml_text, "t.yml", diagnostics);
  EXPECT_TRUE(file);
  // EXPECT_TRUE records a failure but doesn't stop the function, so this guard is what prevents a
  // null dereference. Text that parses to something other than a map gives an empty mapping.
  if (!file || file->value().as_mapping() == nullptr) return {};
  return *file->value().as_mapping();
}

TEST(ScheduleValidateBlock, ListsEveryFindingInOrder) {
  // An empty list means the entry is valid. The rows show that `starting` may lack zero padding,
  // as in `2026-1-5`, or be unquoted, while `at` needs two-digit hours and a string: `9:30` and
  // the number 930 are both refused. A quoted count such as `'2'` isn't accepted as a number
  // either.
  const struct {
    const char* yaml_text;
    std::vector<std::string> findings;
  } cases[] = {
      {"every: {days: 5}\nat: '09:30'\nstarting: '2026-01-05'", {}},
      {"every: {weeks: 1}\nstarting: '2026-1-5'", {}},
      {"cron: '0 6 * * *'", {}},
      {"rrule: 'FREQ=DAILY'", {}},
      {"at: '09:30'", {"a schedule needs exactly one of `cron`, `every` or `rrule`",
                       "`at` only applies to an `every` schedule"}},
      {"cron: '@daily'\nevery: {days: 1}", {"a schedule needs exactly one of `cron`, `every` or `rrule`, found `cron` and `every`"}},
      {"cron: '@daily'\nevery: {days: 1}\nrrule: 'FREQ=DAILY'",
       {"a schedule needs exactly one of `cron`, `every` or `rrule`, found `cron` and `every` and `rrule`"}},
      {"every: {days: 0}", {"`every.days` must be a positive whole number"}},
      {"every: {days: -1}", {"`every.days` must be a positive whole number"}},
      {"every: {days: 1.5}", {"`every.days` must be a positive whole number"}},
      {"every: {months: '2'}", {"`every.months` must be a positive whole number"}},
      {"every: {hours: 2}", {"unknown `every` unit `hours`: use `days`, `weeks` or `months`"}},
      {"every: {}", {"`every` must have exactly one unit: `days`, `weeks` or `months`"}},
      {"every: {days: 1, weeks: 1}", {"`every` must have exactly one unit: `days`, `weeks` or `months`"}},
      {"every: 5", {"`every` must be a map with one unit, e.g. `{days: 5}`"}},
      {"cron: 5", {"`cron` must be a string"}},
      {"rrule: [FREQ=DAILY]", {"`rrule` must be a string"}},
      {"cron: '0 6 * *'", {"invalid cron `0 6 * *`: expected 5 fields (minute hour day-of-month month day-of-week), found 4"}},
      {"every: {days: 1}\nat: '9:30'", {"`at` must be a 24-hour time in HH:MM form"}},
      {"every: {days: 1}\nat: '24:00'", {"`at` must be a 24-hour time in HH:MM form"}},
      {"every: {days: 1}\nat: 930", {"`at` must be a 24-hour time in HH:MM form"}},
      {"every: {days: 1}\nstarting: '2026-02-30'", {"`starting` must be a date in YYYY-MM-DD form"}},
      {"every: {days: 1}\nstarting: 2026-01-05", {}},
      {"cron: '@daily'\nat: '09:30'\nstarting: x",
       {"`starting` only applies to an `every` schedule", "`at` only applies to an `every` schedule",
        "`starting` must be a date in YYYY-MM-DD form"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml_text);
    // Comparing whole vectors fixes the number and order of findings as well as their wording. In
    // the last row, both misplaced keys come before the malformed date, with `starting` ahead of
    // `at`.
    EXPECT_EQ(validate_block(timing_of(c.yaml_text)), c.findings);
  }
}

}  // namespace
}  // namespace karvo_core::schedule
