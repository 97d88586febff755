/*
 * Connects the date code to the template engine: a call binds the engine's arguments to named
 * parameters, converts them, runs the date logic and wraps the result as a template value. Two
 * kinds of failure meet here. The argument and conversion helpers already return engine errors,
 * which are passed on unchanged, while the date logic returns its own errors, which `from` turns
 * into engine errors. `register_functions` ties the calls to a calendar and a run date.
 */
#include "karvo-core/dates/template_functions.h"

#include <cstdint>
#include <limits>
#include <optional>

#include "karvo-core/dates/functions.h"
#include "karvo-core/dates/template_args.h"
#include "karvo-core/dates/template_values.h"
#include "karvo-jinja/environment.h"

namespace karvo_core::dates {

namespace kj = karvo_jinja;

namespace {

using kj::Params;

// Bridges the two result types: an error of the date logic becomes an invalid-operation error, and
// a value goes through `to_value`, so `T` must be a type that `to_value` accepts.
template <typename T>
kj::Result<kj::Value> from(karvo::Result<T> value) {
  if (!value) return karvo::unexpected(invalid_operation(std::move(value.error())));
  return to_value(*value);
}

/// A required whole-number argument that must fit `T`; the engine's wording otherwise.
template <typename T>
kj::Result<T> whole_arg(const Params& params, std::size_t i, std::string_view owner,
                        std::string_view name) {
  const kj::Value* value = params.get(i);
  if (!value) return karvo::unexpected(missing(owner, name));
  constexpr bool kSigned = std::numeric_limits<T>::is_signed;
  const char* expected = kSigned ? "a 32-bit integer" : "a non-negative 32-bit integer";
  auto exact = exact_i64(*value);
  // The bounds are compared as 64-bit numbers before the cast, so nothing wraps: 4294967296 as a
  // year would otherwise become 0, and -1 as an unsigned week 4294967295. A value that `exact_i64`
  // can't give gets the same error.
  if (!exact || *exact < std::numeric_limits<T>::min() ||
      *exact > std::int64_t{std::numeric_limits<T>::max()}) {
    return karvo::unexpected(wrong_type(owner, name, expected, *value));
  }
  return static_cast<T>(*exact);
}

kj::Result<kj::Value> required(const Params& params, std::size_t i, std::string_view owner,
                               std::string_view name) {
  if (const kj::Value* value = params.get(i)) return *value;
  return karvo::unexpected(missing(owner, name));
}

// period(name, as_of=..., n=...): the keywords are read before anything else is checked.
kj::Result<kj::Value> call_period(const kj::Args& args, const Calendar& cal, PlainDate run_date) {
  const kj::Value* as_of = args.keyword_arg("as_of");
  const kj::Value* n = args.keyword_arg("n");
  std::optional<std::int64_t> count;
  // An explicit none counts as not given. Only the type is checked here; the sign is left to the
  // date logic, which is why `period('this_month', n=-3)` still works.
  if (n && !n->is_none()) {
    auto exact = exact_i64(*n);
    if (!exact) return karvo::unexpected(wrong_type("period", "n", "an integer", *n));
    count = *exact;
  }
  // The binding below lists `as_of` and `n` as parameters too, so this check is what makes them
  // keyword-only.
  if (args.positional.size() > 1) {
    return karvo::unexpected(too_many("period", 1, args.positional.size()));
  }
  auto params = Params::bind(args, "period", {"name", "as_of", "n"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  PlainDate day = run_date;
  // `as_of` is converted before the name is looked at, so when both are wrong the date is what
  // gets reported.
  if (as_of) {
    auto converted = to_date(*as_of);
    if (!converted) return karvo::unexpected(std::move(converted.error()));
    day = *converted;
  }
  auto name = text_arg(params->get(0), "period", "name");
  if (!name) return karvo::unexpected(std::move(name.error()));
  return from(period(*name, day, count, cal));
}

// date(value) or date(year, month, day).
kj::Result<kj::Value> call_date(const kj::Args& args, const Calendar& cal) {
  auto params = Params::bind(args, "date", {"value", "month", "day"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  const kj::Value* first = params->get(0);
  const kj::Value* month = params->get(1);
  const kj::Value* day = params->get(2);
  // The first parameter is called `value` but doubles as the year, so a missing year is reported
  // under that name.
  if (!first) return karvo::unexpected(missing("date", "value"));
  if (!month && !day) {
    auto converted = to_date(*first);
    if (!converted) return karvo::unexpected(std::move(converted.error()));
    return to_value(Date(*converted, cal));
  }
  // One of the two alone, as in `date(2024, 2)`, fits neither form.
  if (!month || !day) return karvo::unexpected(invalid_operation(kDateUsage));
  auto year = exact_i64(*first);
  auto m = exact_i64(*month);
  auto d = exact_i64(*day);
  // The signs are checked before the casts below, where -1 would turn into 18446744073709551615.
  // The year may be negative here. Whether the day exists is for `date_from_parts` to decide, so
  // 30 February gets past this point.
  if (!year || !m || !d || *m < 0 || *d < 0) {
    return karvo::unexpected(invalid_operation(kDateThreeNumbers));
  }
  return from(
      date_from_parts(*year, static_cast<std::uint64_t>(*m), static_cast<std::uint64_t>(*d), cal));
}

kj::Result<kj::Value> call_datetime(const kj::Args& args, const Calendar& cal) {
  auto params = Params::bind(args, "datetime", {"value"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  auto value = required(*params, 0, "datetime", "value");
  if (!value) return karvo::unexpected(std::move(value.error()));
  // The calendar is passed for its zone: a text with no offset is read as wall-clock time there.
  auto instant = to_datetime(*value, cal);
  if (!instant) return karvo::unexpected(std::move(instant.error()));
  return to_value(DateTime(*instant, cal));
}

kj::Result<kj::Value> call_date_range(const kj::Args& args, const Calendar& cal) {
  auto params = Params::bind(args, "date_range", {"start", "end"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  auto start = required(*params, 0, "date_range", "start");
  if (!start) return karvo::unexpected(std::move(start.error()));
  auto end = required(*params, 1, "date_range", "end");
  if (!end) return karvo::unexpected(std::move(end.error()));
  // Both arguments are known to be present before either is converted, so `date_range('nope')`
  // reports the missing `end`. A range that ends before it starts is refused later, by the date
  // logic.
  auto first = to_date(*start);
  if (!first) return karvo::unexpected(std::move(first.error()));
  auto last = to_date(*end);
  if (!last) return karvo::unexpected(std::move(last.error()));
  return from(date_range(*first, *last, cal));
}

// month_of, quarter_of and week_of: a year and one unsigned number.
using YearAnd = karvo::Result<Period> (*)(std::int32_t, std::uint32_t, const Calendar&);

// Shared by three functions that differ only in their name, the name of the second argument and
// `make`. Only the 32-bit range is checked here; `quarter_of(2024, 5)` gets through and is refused
// by `make`.
kj::Result<kj::Value> call_year_and(const kj::Args& args, const Calendar& cal, const char* owner,
                                    const char* second, YearAnd make) {
  auto params = Params::bind(args, owner, {"year", second});
  if (!params) return karvo::unexpected(std::move(params.error()));
  auto year = whole_arg<std::int32_t>(*params, 0, owner, "year");
  if (!year) return karvo::unexpected(std::move(year.error()));
  auto number = whole_arg<std::uint32_t>(*params, 1, owner, second);
  if (!number) return karvo::unexpected(std::move(number.error()));
  return from(make(*year, *number, cal));
}

kj::Result<kj::Value> call_year_of(const kj::Args& args, const Calendar& cal) {
  auto params = Params::bind(args, "year_of", {"year"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  auto year = whole_arg<std::int32_t>(*params, 0, "year_of", "year");
  if (!year) return karvo::unexpected(std::move(year.error()));
  return from(year_of(*year, cal));
}

// Binding to an empty parameter list makes any argument an error, positional or keyword. The
// filtered value arrives apart from `args`, so it isn't counted.
kj::Result<void> no_filter_arguments(const kj::Args& args, std::string_view owner) {
  auto params = Params::bind(args, owner, {});
  if (!params) return karvo::unexpected(std::move(params.error()));
  return {};
}

}  // namespace

// The lambdas capture by value because the environment may outlive the caller's `cal`, as when
// that is a temporary. Captured by reference, it would be read after its destruction.
void register_functions(kj::Environment& environment, const Calendar& cal, PlainDate run_date) {
  environment.add_function(
      "period", [cal, run_date](const kj::Args& args) { return call_period(args, cal, run_date); });
  environment.add_function("date", [cal](const kj::Args& args) { return call_date(args, cal); });
  environment.add_function("datetime",
                           [cal](const kj::Args& args) { return call_datetime(args, cal); });
  environment.add_filter(
      "as_date", [cal](const kj::Value& input, const kj::Args& args) -> kj::Result<kj::Value> {
        if (auto shape = no_filter_arguments(args, "as_date"); !shape) {
          return karvo::unexpected(std::move(shape.error()));
        }
        auto day = to_date(input);
        if (!day) return karvo::unexpected(std::move(day.error()));
        return to_value(Date(*day, cal));
      });
  environment.add_filter(
      "as_datetime", [cal](const kj::Value& input, const kj::Args& args) -> kj::Result<kj::Value> {
        if (auto shape = no_filter_arguments(args, "as_datetime"); !shape) {
          return karvo::unexpected(std::move(shape.error()));
        }
        auto instant = to_datetime(input, cal);
        if (!instant) return karvo::unexpected(std::move(instant.error()));
        return to_value(DateTime(*instant, cal));
      });
  environment.add_function("date_range",
                           [cal](const kj::Args& args) { return call_date_range(args, cal); });
  environment.add_function("month_of", [cal](const kj::Args& args) {
    return call_year_and(args, cal, "month_of", "month", month_of);
  });
  environment.add_function("quarter_of", [cal](const kj::Args& args) {
    return call_year_and(args, cal, "quarter_of", "quarter", quarter_of);
  });
  environment.add_function("year_of",
                           [cal](const kj::Args& args) { return call_year_of(args, cal); });
  environment.add_function("week_of", [cal](const kj::Args& args) {
    return call_year_and(args, cal, "week_of", "week", week_of);
  });
}

}  // namespace karvo_core::dates
