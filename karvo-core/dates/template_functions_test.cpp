/*
 * Renders small templates in an environment with the date functions registered and compares the
 * output, or the kind and text of the error. `calendar` and `environment` set up the zone, week
 * rules and run date, `render` compiles and renders one source, and `expect_renders` and
 * `expect_fails` run tables of rows through it. Rows therefore cover argument handling, date logic
 * and printing together. The last test calls the value conversions directly from C++ instead.
 */
#include "karvo-core/dates/template_functions.h"

#include <gtest/gtest.h>

#include <string>

#include "karvo-core/dates/template_values.h"
#include "karvo-jinja/environment.h"

namespace karvo_core::dates {
namespace {

namespace kj = karvo_jinja;

// Pass only zone names that `parse_tz` knows. The check is an EXPECT because a fatal ASSERT can't
// be used in a function that returns a value.
Calendar calendar(std::string_view zone, WeekStart start = WeekStart::Monday,
                  WeekNumbering numbering = WeekNumbering::Iso) {
  auto tz = parse_tz(zone);
  EXPECT_TRUE(tz) << zone;
  return Calendar{*tz, start, numbering};
}

PlainDate day(int year, unsigned month, unsigned d) {
  return PlainDate{date::year{year} / month / d};
}

// The default run date is a Friday; presets without an `as_of` are worked out from it. Tests pass
// a temporary calendar, which works because the registered functions hold copies of it.
kj::Environment environment(const Calendar& cal, PlainDate run_date = day(2024, 3, 15)) {
  kj::Settings settings;
  // The error tables expect printing an undefined attribute to fail with UndefinedValue, not to
  // give empty text.
  settings.strict_undefined = true;
  settings.keep_trailing_newline = true;
  kj::Environment env(settings);
  register_functions(env, cal, run_date);
  return env;
}

kj::Result<std::string> render(const kj::Environment& env, std::string_view source) {
  auto compiled = env.compile("t.sql", source);
  if (!compiled) return karvo::unexpected(compiled.error());
  return compiled->render();
}

struct Case {
  const char* name;
  const char* source;
  const char* expected;
};

// Rows are traced by name, since a failure would otherwise point at the same line for all of them.
// The ASSERT leaves only this function: the first failed render skips the rest of its table, but
// the test goes on to its next one.
void expect_renders(const kj::Environment& env, std::initializer_list<Case> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = render(env, c.source);
    ASSERT_TRUE(out) << out.error().to_string();
    EXPECT_EQ(*out, c.expected);
  }
}

struct ErrorCase {
  const char* name;
  const char* source;
  kj::ErrorKind kind;
  const char* detail;  // null: only the kind is the system's concern
};

// A row passes only if its source fails with the given kind, and with the exact detail where there
// is one. A wrong kind or detail still lets the next rows run, while an unexpected success ends
// the table.
void expect_fails(const kj::Environment& env, std::initializer_list<ErrorCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto out = render(env, c.source);
    ASSERT_FALSE(out) << *out;
    EXPECT_EQ(out.error().kind, c.kind) << out.error().to_string();
    if (c.detail) {
      EXPECT_EQ(out.error().detail, c.detail);
    }
  }
}

// `last_n_days` stops the day before `as_of`: seven days back from 2024-03-10 are 03-03 to 03-09.
// `qtd` includes it, so on 1 April it is that one day. Ranges count both ends: January to March
// 2024 is 31 + 29 + 31 = 91 days.
TEST(DateFunctions, MakeDatesAndPeriods) {
  auto env = environment(calendar("UTC"));
  expect_renders(
      env,
      {
          {"filter", "{{ '2024-03-15'|as_date }}", "2024-03-15"},
          {"eight digits", "{{ date('20240315') }}", "2024-03-15"},
          {"blanks trimmed", "{{ date('  2024-03-15 \t') }}", "2024-03-15"},
          {"date-time text", "{{ date('2024-03-15T10:00:00') }}", "2024-03-15"},
          {"parts", "{{ date(2024, 2, 29) }}", "2024-02-29"},
          {"date of a date", "{{ date(date('2024-03-15')) }}", "2024-03-15"},
          {"today", "{{ period('today') }}", "2024-03-15/2024-03-15"},
          {"as_of as a date", "{{ period('yesterday', as_of=date(2024, 1, 1)) }}",
           "2023-12-31/2023-12-31"},
          {"last n days",
           "{% set p = period('last_n_days', n=7, as_of='2024-03-10') %}{{ p }} {{ p.days }}",
           "2024-03-03/2024-03-09 7"},
          {"n ignored elsewhere", "{{ period('this_month', n=-3) }}", "2024-03-01/2024-03-31"},
          {"last month clamps", "{{ period('last_month', as_of='2024-03-31') }}",
           "2024-02-01/2024-02-29"},
          {"qtd on quarter start", "{{ period('qtd', as_of='2024-04-01') }}",
           "2024-04-01/2024-04-01"},
          {"range", "{% set p = date_range('2024-01-01', '2024-03-31') %}{{ p }} {{ p.days }}",
           "2024-01-01/2024-03-31 91"},
          {"one-day range", "{{ date_range('2024-03-09', '2024-03-09').days }}", "1"},
          {"quarter", "{{ quarter_of(2024, 4) }}", "2024-10-01/2024-12-31"},
          {"month", "{{ month_of(2024, 2).last_day }}", "2024-02-29"},
          {"year", "{{ year_of(2024).days }}", "366"},
          {"iso week", "{{ week_of(2024, 1) }} {{ week_of(2020, 53) }}",
           "2024-01-01/2024-01-07 2020-12-28/2021-01-03"},
          {"datetime of a date", "{{ date('2024-03-15')|as_datetime }}", "2024-03-15 00:00:00"},
          {"date of a datetime", "{{ datetime('2024-03-15 23:30')|as_date }}", "2024-03-15"},
      });
}

// The number 20240315 is refused although the same digits as text are read as a date. The year
// 4294967296 is 2 to the power 32; cut to 32 bits it would become year 0, so the row makes sure it
// is refused.
TEST(DateFunctions, ReportTheirErrors) {
  auto env = environment(calendar("UTC"));
  constexpr auto kOp = kj::ErrorKind::InvalidOperation;
  // 2021 has 52 ISO weeks, so week 53 fails here, while US numbering in a later test gives a week
  // for the same call.
  expect_fails(
      env,
      {
          {"slashes", "{{ date('15/03/2024') }}", kOp,
           "`15/03/2024` isn't a date; use `YYYY-MM-DD`"},
          {"a number", "{{ date(20240315) }}", kOp, "`20240315` isn't a date; use `YYYY-MM-DD`"},
          {"filtered number", "{{ 20240315|as_date }}", kOp,
           "`20240315` isn't a date; use `YYYY-MM-DD`"},
          {"no such day", "{{ date(2024, 2, 30) }}", kOp, "2024-02-30 isn't a date"},
          {"two parts", "{{ date(2024, 2) }}", kOp,
           "date() takes a `YYYY-MM-DD` string or (year, month, day)"},
          {"text year", "{{ date('2024', 2, 3) }}", kOp,
           "date(year, month, day) takes three numbers"},
          {"huge year", "{{ date(4294967296, 1, 1) }}", kOp,
           "date(year, month, day) takes three numbers"},
          {"quarter 5", "{{ quarter_of(2024, 5) }}", kOp,
           "quarter_of(2024, 5): the quarter must be 1 to 4"},
          {"iso week 53", "{{ week_of(2021, 53) }}", kOp,
           "week_of(2021, 53): there's no week 53 in 2021"},
          {"week 60", "{{ week_of(2024, 60) }}", kOp,
           "week_of(2024, 60): there's no week 60 in 2024"},
          {"week 0", "{{ week_of(2024, 0) }}", kOp, "week_of(2024, 0): there's no week 0 in 2024"},
          {"month 13", "{{ month_of(2024, 13) }}", kOp, "2024-13-01 isn't a date"},
          {"year out of range", "{{ year_of(99999) }}", kOp, "99999-01-01 isn't a date"},
          {"backwards range", "{{ date_range('2024-03-10', '2024-03-09') }}", kOp,
           "date_range(2024-03-10, 2024-03-09): the end is before the start"},
          {"no n", "{{ period('last_n_days') }}", kOp,
           "period('last_n_days') needs a positive `n`, e.g. period('last_n_days', n=7)"},
          {"zero n", "{{ period('last_n_months', n=0) }}", kOp,
           "period('last_n_months') needs a positive `n`, e.g. period('last_n_months', n=7)"},
          {"negative n", "{{ period('last_n_days', n=-1) }}", kOp,
           "period('last_n_days') needs a positive `n`, e.g. period('last_n_days', n=7)"},
          {"unknown preset", "{{ period('fortnight') }}", kOp,
           "period('fortnight'): unknown period; use one of today, yesterday, this_week, "
           "last_week, this_month, "
           "last_month, mtd, this_quarter, last_quarter, qtd, this_year, last_year, ytd, "
           "last_n_days, last_n_months"},
          {"bad as_of", "{{ period('today', as_of='nope') }}", kOp,
           "`nope` isn't a date; use `YYYY-MM-DD`"},
          {"not a date-time", "{{ datetime('x') }}", kOp,
           "`x` isn't a date and time; use `YYYY-MM-DD HH:MM:SS`, optionally with an offset"},
          {"unknown keyword", "{{ period('today', bogus=1) }}", kOp, nullptr},
          {"too many", "{{ datetime('2024-03-15', 1) }}", kj::ErrorKind::TooManyArguments, nullptr},
          {"missing", "{{ date_range('2024-03-15') }}", kj::ErrorKind::MissingArgument, nullptr},
          {"undefined argument", "{{ date(nothing) }}", kj::ErrorKind::UndefinedValue, nullptr},
      });
}

// 2024-03-15 is day 31 + 29 + 15 = 75 of a leap year and a Friday, so its weekday is 5, counted
// from Monday as 1.
TEST(DateObject, AnswersItsAttributes) {
  auto env = environment(calendar("UTC"));
  // A day ends at its last microsecond, 23:59:59.999999, not at the next midnight. Year 32767 is
  // the last one the date type holds: `next_day` of its 31 December is undefined and not an error.
  // Years past 9999 are printed with a plus sign.
  expect_renders(
      env, {
               {"parts",
                "{% set d = date('2024-03-15') %}{{ d.year }} {{ d.month }} {{ d.day }} {{ "
                "d.quarter }} {{ d.week }} "
                "{{ d.week_year }} {{ d.weekday }} {{ d.day_of_year }} {{ d.days_in_month }}",
                "2024 3 15 1 11 2024 5 75 31"},
               {"neighbours",
                "{% set d = date('2024-03-15') %}{{ d.prev_day }} {{ d.next_day }} {{ d.week_start "
                "}} {{ d.week_end }} "
                "{{ d.month_start }} {{ d.month_end }} {{ d.quarter_start }} {{ d.quarter_end }} "
                "{{ d.year_start }} "
                "{{ d.year_end }}",
                "2024-03-14 2024-03-16 2024-03-11 2024-03-17 2024-03-01 2024-03-31 2024-01-01 "
                "2024-03-31 2024-01-01 "
                "2024-12-31"},
               {"periods",
                "{% set d = date('2024-03-15') %}{{ d.this_week }} {{ d.prev_week }} {{ "
                "d.next_week }} {{ d.this_month }} "
                "{{ d.prev_month }} {{ d.next_month }} {{ d.this_quarter }} {{ d.prev_quarter }} "
                "{{ d.next_quarter }} "
                "{{ d.this_year }} {{ d.prev_year }} {{ d.next_year }}",
                "2024-03-11/2024-03-17 2024-03-04/2024-03-10 2024-03-18/2024-03-24 "
                "2024-03-01/2024-03-31 "
                "2024-02-01/2024-02-29 2024-04-01/2024-04-30 2024-01-01/2024-03-31 "
                "2023-10-01/2023-12-31 "
                "2024-04-01/2024-06-30 2024-01-01/2024-12-31 2023-01-01/2023-12-31 "
                "2025-01-01/2025-12-31"},
               {"texts and instants",
                "{% set d = date('2024-03-05') %}{{ d.iso }} {{ d.yyyymmdd }} {{ d.ddmmyyyy }} {{ "
                "d.yyyy }} {{ d.mm }} "
                "{{ d.dd }} {{ d.date }} | {{ d.start }} | {{ d.end }}",
                "2024-03-05 20240305 05032024 2024 03 05 2024-03-05 | 2024-03-05 00:00:00 | "
                "2024-03-05 23:59:59.999999"},
               {"epoch", "{% set d = date('2024-03-15') %}{{ d.unix }} {{ d.unix_ms }}",
                "1710460800 1710460800000"},
               {"1 January", "{{ date('2024-01-01').prev_day }}", "2023-12-31"},
               {"sunday", "{{ date('2024-03-17').weekday }}", "7"},
               {"unknown attribute", "{{ date('2024-03-15').nope is defined }}", "false"},
               {"past the last date", "{{ date(32767, 12, 31).next_day is defined }}", "false"},
               {"still a date at the edge", "{{ date(32767, 12, 31).prev_day }}", "+32767-12-30"},
               {"truth", "{% if date('2024-03-15') %}yes{% endif %}", "yes"},
           });
}

// Adding months clips to the last day of the target month: 31 January 2024 plus one month is 29
// February, and plus a year and a month 28 February 2025. `add()` with no arguments gives the same
// date back.
TEST(DateObject, MethodsAddFormatAndMakePeriods) {
  auto env = environment(calendar("UTC"));
  expect_renders(
      env,
      {
          {"add",
           "{% set d = date('2024-01-31') %}{{ d.add(months=1) }} {{ d.add(years=1, months=1) }} "
           "{{ d.add(days=-31) }} {{ d.add(months=1, days=1) }} {{ d.add(weeks=2) }} {{ d.add() }}",
           "2024-02-29 2025-02-28 2023-12-31 2024-03-01 2024-02-14 2024-01-31"},
          {"format", "{{ date('2024-03-15').format('%d.%m.%Y') }}", "15.03.2024"},
          {"as_period", "{% set p = date('2024-03-15').as_period() %}{{ p }} {{ p.days }}",
           "2024-03-15/2024-03-15 1"},
          {"result keeps the calendar", "{{ date('2024-03-15').add(days=1).this_week }}",
           "2024-03-11/2024-03-17"},
      });
  constexpr auto kOp = kj::ErrorKind::InvalidOperation;
  // Large steps must give a range error and not overflow: the largest signed 64-bit number of
  // years has no 64-bit count of months. 18446744073709551615 is a whole number that `exact_i64`
  // can't give, so it is reported as out of range, while the text '1' is a wrong type.
  expect_fails(
      env,
      {
          {"hour of a date", "{{ date('2024-03-15').format('%H') }}", kOp,
           "invalid date format string"},
          {"far future", "{{ date('2024-03-15').add(days=9999999999) }}", kOp, "date out of range"},
          {"months overflow", "{{ date('2024-03-15').add(years=9223372036854775807) }}", kOp,
           "date out of range"},
          {"beyond 64 bits", "{{ date('2024-03-15').add(days=18446744073709551615) }}", kOp,
           "date out of range"},
          {"positional", "{{ date('2024-03-15').add(1) }}", kj::ErrorKind::TooManyArguments,
           nullptr},
          {"not an integer", "{{ date('2024-03-15').add(days='1') }}", kOp, nullptr},
          {"unknown keyword", "{{ date('2024-03-15').add(hours=1) }}", kOp, nullptr},
          {"format without pattern", "{{ date('2024-03-15').format() }}",
           kj::ErrorKind::MissingArgument, nullptr},
          {"unknown method", "{{ date('2024-03-15').shift() }}", kj::ErrorKind::UnknownMethod,
           nullptr},
          {"unknown attribute printed", "{{ date('2024-03-15').nope }}",
           kj::ErrorKind::UndefinedValue, nullptr},
      });
}

// 2023-01-01 is a Sunday. ISO counts it in week 52 of 2022, whereas the US rule starts week 1 with
// the week that holds 1 January, so 8 January is already in week 2.
TEST(DateObject, WeekRulesFollowTheCalendar) {
  auto iso = environment(calendar("UTC"));
  auto us = environment(calendar("UTC", WeekStart::Sunday, WeekNumbering::Us));
  expect_renders(
      iso, {
               {"iso week of 1 January",
                "{{ date('2023-01-01').week }} {{ date('2023-01-01').week_year }}", "52 2022"},
               {"monday weeks", "{{ date('2024-03-17').week_start }}", "2024-03-11"},
           });
  // 2024-03-17 is a Sunday and starts its own week here; the day before belongs to the week of
  // 03-10. `weekday` still counts from Monday and gives 7. Week 1 of 2021 starts on 2020-12-27, so
  // week 53 starts 52 * 7 = 364 days later, on 2021-12-26.
  expect_renders(
      us, {
              {"us week of 1 January",
               "{{ date('2023-01-01').week }} {{ date('2023-01-08').week }}", "1 2"},
              {"sunday weeks",
               "{{ date('2024-03-17').week_start }} {{ date('2024-03-16').week_start }}",
               "2024-03-17 2024-03-10"},
              {"weekday ignores the week start", "{{ date('2024-03-17').weekday }}", "7"},
              {"us week 53", "{{ week_of(2021, 53) }}", "2021-12-26/2022-01-01"},
              {"presets use the week start", "{{ period('this_week') }} {{ period('last_week') }}",
               "2024-03-10/2024-03-16 2024-03-03/2024-03-09"},
          });
  // Week 54 would start on 2022-01-02, wholly outside 2021.
  expect_fails(us,
               {{"week past the year", "{{ week_of(2021, 54) }}", kj::ErrorKind::InvalidOperation,
                 "week_of(2021, 54): there's no week 54 in 2021"}});
}

// Sydney is at +11:00 in March. Text with an offset is moved into the zone, so 10:00Z becomes
// 21:00; text without one is Sydney wall time, and a bare date means its midnight. A date-time
// passed to `datetime` again keeps its own zone, so the UTC one stays in UTC.
TEST(DateTimeObject, ReadsTextsInTheCalendarZone) {
  auto env = environment(calendar("Australia/Sydney"));
  // 08:30:00.25 in Sydney is 21:30:00.25 UTC on the day before. `unix` drops the fraction while
  // `unix_ms` keeps it as 250. April 2024 starts at +11:00 and ends at +10:00, because daylight
  // saving stops on 7 April, so each end of a period needs its own offset.
  expect_renders(
      env,
      {
          {"offset text", "{% set t = datetime('2024-03-15T10:00:00Z') %}{{ t }} {{ t.offset }}",
           "2024-03-15 21:00:00 +11:00"},
          {"wall clock", "{{ datetime('2024-03-15 10:00').iso }}", "2024-03-15T10:00:00+11:00"},
          {"date alone", "{{ datetime('2024-03-15') }}", "2024-03-15 00:00:00"},
          {"attributes",
           "{% set t = datetime('2024-03-15 08:30:00.25') %}{{ t }}|{{ t.time }}|{{ t.iso }}|{{ "
           "t.year }} {{ t.month }} "
           "{{ t.day }} {{ t.hour }} {{ t.minute }} {{ t.second }}|{{ t.timezone }}|{{ t.utc }}|{{ "
           "t.date }}|"
           "{{ t.unix }} {{ t.unix_ms }}",
           "2024-03-15 08:30:00.250000|08:30:00.250000|2024-03-15T08:30:00.250000+11:00|2024 3 15 "
           "8 30 0|"
           "Australia/Sydney|2024-03-14 21:30:00.250000|2024-03-15|1710451800 1710451800250"},
          {"utc keeps the calendar", "{{ datetime('2024-03-15 08:00').utc.date.this_week }}",
           "2024-03-11/2024-03-17"},
          {"tz", "{{ datetime('2024-03-15T10:00:00Z').tz('America/New_York') }}",
           "2024-03-15 06:00:00"},
          {"format", "{{ datetime('2024-03-15 10:00').format('%Y/%m/%d %H:%M %:z') }}",
           "2024/03/15 10:00 +11:00"},
          {"a date-time unchanged", "{{ datetime(datetime('2024-03-15T10:00:00Z').utc).timezone }}",
           "UTC"},
          {"period instants", "{% set p = month_of(2024, 4) %}{{ p.start.iso }} {{ p.end.iso }}",
           "2024-04-01T00:00:00+11:00 2024-04-30T23:59:59.999999+10:00"},
          {"period days",
           "{% set p = month_of(2024, 4) %}{{ p.first_day }} {{ p.last_day.weekday }} {{ p.prev }}",
           "2024-04-01 2 2024-03-01/2024-03-31"},
      });
  // An unknown attribute is an undefined value that fails once it is printed, whereas calling an
  // unknown method is an error of its own kind.
  expect_fails(
      env,
      {
          {"not a zone", "{{ datetime('2024-03-15 10:00').tz('Mars/Base') }}",
           kj::ErrorKind::InvalidOperation,
           "`Mars/Base` isn't a timezone; use an IANA name such as `UTC` or `Australia/Sydney`"},
          {"bad pattern", "{{ datetime('2024-03-15 10:00').format('%Q') }}",
           kj::ErrorKind::InvalidOperation, "invalid date format string"},
          {"unknown period attribute", "{{ month_of(2024, 4).middle }}",
           kj::ErrorKind::UndefinedValue, nullptr},
          {"a period has no methods", "{{ month_of(2024, 4).shift() }}",
           kj::ErrorKind::UnknownMethod, nullptr},
      });
}

// New York passes 01:30 twice on 2024-11-03, first at -04:00 and then at -05:00; the text means
// the first. Hours are elapsed time, so one hour later the clock shows 01:30 again. Days move the
// wall clock: 01:30 the next day is 25 real hours on.
TEST(DateTimeObject, DaylightSavingGapsAndFolds) {
  auto env = environment(calendar("America/New_York"));
  // 2024-03-10 begins at -05:00 and ends at -04:00, so it lasts 23 hours. Its `end` can't be found
  // by adding 24 hours to midnight and stepping back a microsecond, as that falls on 11 March.
  expect_renders(
      env,
      {
          {"fold gives the earlier instant", "{{ datetime('2024-11-03 01:30').offset }}", "-04:00"},
          {"hours across the fold",
           "{% set t = datetime('2024-11-03 01:30').add(hours=1) %}{{ t }} {{ t.offset }}",
           "2024-11-03 01:30:00 -05:00"},
          {"days keep the wall clock", "{{ datetime('2024-11-03 01:30').add(days=1).iso }}",
           "2024-11-04T01:30:00-05:00"},
          {"minutes and seconds", "{{ datetime('2024-03-15 10:00').add(minutes=90, seconds=-1) }}",
           "2024-03-15 11:29:59"},
          {"midnight in the zone", "{{ date('2024-03-10').end.iso }}",
           "2024-03-10T23:59:59.999999-04:00"},
      });
  // 02:30 on 2024-03-10 doesn't exist, as clocks jump from 02:00 to 03:00, and is refused instead
  // of being shifted. The range row starts from 02:00Z, which is 21:00 on 9 March in New York and
  // so clear of the gap; 40000 years on lies past year 32767.
  expect_fails(env,
               {
                   {"gap", "{{ datetime('2024-03-10 02:30') }}", kj::ErrorKind::InvalidOperation,
                    "`2024-03-10 02:30` isn't a date and time; use `YYYY-MM-DD HH:MM:SS`, "
                    "optionally with an offset"},
                   {"add out of range", "{{ datetime('2024-03-10T02:00:00Z').add(years=40000) }}",
                    kj::ErrorKind::InvalidOperation, "date out of range"},
                   {"add keyword-only", "{{ datetime('2024-03-10 10:00').add(1) }}",
                    kj::ErrorKind::TooManyArguments, nullptr},
               });
}

// Checks the way back from template values to C++ types. The `as_` lookups return a pointer, null
// on a mismatch: a value holding a date gives null when asked for a date-time.
TEST(DateValues, ConvertBackFromTemplateValues) {
  Calendar cal = calendar("UTC");
  auto date_value = to_value(Date(day(2024, 3, 15), cal));
  // Has to stop the test on null, since the next line reads through the pointer.
  ASSERT_NE(as_date(date_value), nullptr);
  EXPECT_EQ(as_date(date_value)->d(), day(2024, 3, 15));
  EXPECT_EQ(as_date_time(date_value), nullptr);
  auto converted = to_date(kj::Value("2024-03-16"));
  ASSERT_TRUE(converted);
  EXPECT_EQ(*converted, day(2024, 3, 16));
  auto period_value = to_value(Date(day(2024, 3, 15), cal).as_period());
  ASSERT_NE(as_period(period_value), nullptr);
  EXPECT_EQ(as_period(period_value)->days(), 1);
  // A period isn't reduced to a date, even when it covers a single day.
  EXPECT_FALSE(to_date(period_value));
}

}  // namespace
}  // namespace karvo_core::dates
