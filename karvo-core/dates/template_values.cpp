// Implementation details: attributes are looked up in constant tables of
// plain functions, so each object answers by name without a chain of ifs; an
// attribute whose value would leave the supported range is undefined, never an error.
#include "karvo-core/dates/template_values.h"

#include <array>
#include <span>
#include <utility>

#include "karvo-core/dates/convert.h"
#include "karvo-core/dates/template_args.h"

namespace karvo_core::dates {

namespace kj = karvo_jinja;

namespace {

// Used when a whole number given as an offset does not fit in 64 signed bits. An overflow found
// later, inside add(), keeps the error text that call returns.
constexpr const char* kOutOfRange = "date out of range";

// A plain function pointer, so the tables below can hold only lambdas that capture nothing; that
// is also what lets them be constexpr.
template <typename T>
using Getter = kj::Value (*)(const T&);
// A view, so one look_up serves arrays of different lengths. T can't be deduced from a std::array
// argument, which is why callers spell out look_up<Date> and the like.
template <typename T>
using AttributeTable = std::span<const std::pair<std::string_view, Getter<T>>>;

// Turns an empty optional into an undefined value without a name; look_up adds the name, because a
// getter doesn't know which attribute it was called for.
template <typename T>
kj::Value optional_value(const std::optional<T>& value) {
  if (!value) return kj::Undefined{};
  return to_value(*value);
}

// Scans the table in order and runs only the getter that matches. The first match wins, so a
// second entry with the same name would never be reached.
template <typename T>
kj::Value look_up(AttributeTable<T> table, const T& self, std::string_view name) {
  for (const auto& [attribute, getter] : table) {
    if (attribute != name) continue;
    kj::Value value = getter(self);
    // Rebuilds the undefined value so that it carries the attribute's name.
    if (value.is_undefined()) return kj::Undefined{std::string(name)};
    return value;
  }
  // An unknown name gives the same named undefined value as a known attribute without a result.
  return kj::Undefined{std::string(name)};
}

// Taking std::int64_t widens the argument first, so the numbers passed through here reach Value as
// one type whatever integer type the getter returned.
kj::Value integer(std::int64_t value) { return kj::Value(value); }

// Keyword-only integer offsets, in the order the method lists them; a total
// beyond 64 signed bits is out of range, like any other overflow.
template <std::size_t N>
kj::Result<std::array<std::int64_t, N>> read_offsets(const kj::Args& args, std::string_view owner,
                                                     const std::array<std::string_view, N>& names) {
  // Offsets have no positional form: add(1) fails here, before a keyword is looked at.
  if (!args.positional.empty()) {
    return karvo::unexpected(too_many(owner, 0, args.positional.size()));
  }
  // Zero-filled, so a keyword the template leaves out means no shift in that unit, and a call
  // without arguments yields all zeros.
  std::array<std::int64_t, N> values{};
  for (const auto& [key, value] : args.keyword) {
    // The keyword's position in names is also its slot in values. With years, months, weeks, days,
    // the call add(weeks=2, days=-1) gives {0, 0, 2, -1}.
    std::size_t i = 0;
    while (i < N && names[i] != key) ++i;
    // Reaching N means no name matched, so a misspelt unit is an error and is not dropped
    // silently.
    if (i == N) {
      return karvo::unexpected(unexpected_keyword(owner, key));
    }
    // The type check comes before the range check, so a value that isn't whole is reported as a
    // wrong type, while a whole one such as 9223372036854775808 (2^63) is reported as out of
    // range.
    if (!is_whole(value)) return karvo::unexpected(wrong_type(owner, key, "an integer", value));
    auto exact = exact_i64(value);
    if (!exact) return karvo::unexpected(invalid_operation(kOutOfRange));
    values[i] = *exact;
  }
  return values;
}

// Reads the single text argument of format and tz. It is accepted by position only: even a keyword
// spelt "pattern" is refused. When both checks would fail, the surplus positional arguments are
// the ones reported.
kj::Result<std::string> pattern_arg(const kj::Args& args, std::string_view owner) {
  if (args.positional.size() > 1) {
    return karvo::unexpected(too_many(owner, 1, args.positional.size()));
  }
  if (!args.keyword.empty()) {
    return karvo::unexpected(unexpected_keyword(owner, args.keyword.front().first));
  }
  // A null pointer tells text_arg that the argument was left out, so the outcome for a missing
  // argument is decided there and not here.
  return text_arg(args.positional.empty() ? nullptr : &args.positional.front(), owner, "pattern");
}

// Bridges the date classes, whose errors are bare text, to the engine's error type. For a string
// result this overload wins over the template below, since a non-template is preferred when both
// match equally well.
kj::Result<kj::Value> from(karvo::Result<std::string> text) {
  if (!text) return karvo::unexpected(invalid_operation(text.error()));
  return kj::Value(std::move(*text));
}

// The same bridge for results that become host objects; overload resolution on to_value picks the
// wrapper class from T.
template <typename T>
kj::Result<kj::Value> from(karvo::Result<T> value) {
  if (!value) return karvo::unexpected(invalid_operation(value.error()));
  return to_value(*value);
}

// An empty Result<void> means success, so callers test for failure with !shape and pass the error
// on.
kj::Result<void> no_arguments(const kj::Args& args, std::string_view owner) {
  if (!args.positional.empty()) {
    return karvo::unexpected(too_many(owner, 0, args.positional.size()));
  }
  if (!args.keyword.empty()) {
    return karvo::unexpected(unexpected_keyword(owner, args.keyword.front().first));
  }
  return {};
}

}  // namespace

namespace {

using DateEntry = std::pair<std::string_view, Getter<Date>>;

// The helper in each entry follows what the member returns: optional_value where there may be no
// result, to_value where a date or period is given directly. The array deduces its length, so a
// new entry needs no count changed, but its name must be unique in the table.
constexpr std::array kDateAttributes = {
    DateEntry{"year", [](const Date& d) { return integer(d.year()); }},
    DateEntry{"month", [](const Date& d) { return integer(d.month()); }},
    DateEntry{"day", [](const Date& d) { return integer(d.day()); }},
    DateEntry{"quarter", [](const Date& d) { return integer(d.quarter()); }},
    DateEntry{"week", [](const Date& d) { return integer(d.week()); }},
    DateEntry{"week_year", [](const Date& d) { return integer(d.week_year()); }},
    DateEntry{"weekday", [](const Date& d) { return integer(d.weekday()); }},
    DateEntry{"day_of_year", [](const Date& d) { return integer(d.day_of_year()); }},
    DateEntry{"days_in_month", [](const Date& d) { return integer(d.days_in_month()); }},
    DateEntry{"prev_day", [](const Date& d) { return optional_value(d.prev_day()); }},
    DateEntry{"next_day", [](const Date& d) { return optional_value(d.next_day()); }},
    DateEntry{"week_start", [](const Date& d) { return optional_value(d.week_start()); }},
    DateEntry{"week_end", [](const Date& d) { return optional_value(d.week_end()); }},
    DateEntry{"month_start", [](const Date& d) { return to_value(d.month_start()); }},
    DateEntry{"month_end", [](const Date& d) { return to_value(d.month_end()); }},
    DateEntry{"quarter_start", [](const Date& d) { return to_value(d.quarter_start()); }},
    DateEntry{"quarter_end", [](const Date& d) { return to_value(d.quarter_end()); }},
    DateEntry{"year_start", [](const Date& d) { return to_value(d.year_start()); }},
    DateEntry{"year_end", [](const Date& d) { return to_value(d.year_end()); }},
    DateEntry{"this_week", [](const Date& d) { return optional_value(d.this_week()); }},
    DateEntry{"prev_week", [](const Date& d) { return optional_value(d.prev_week()); }},
    DateEntry{"next_week", [](const Date& d) { return optional_value(d.next_week()); }},
    DateEntry{"this_month", [](const Date& d) { return optional_value(d.this_month()); }},
    DateEntry{"prev_month", [](const Date& d) { return optional_value(d.prev_month()); }},
    DateEntry{"next_month", [](const Date& d) { return optional_value(d.next_month()); }},
    DateEntry{"this_quarter", [](const Date& d) { return optional_value(d.this_quarter()); }},
    DateEntry{"prev_quarter", [](const Date& d) { return optional_value(d.prev_quarter()); }},
    DateEntry{"next_quarter", [](const Date& d) { return optional_value(d.next_quarter()); }},
    DateEntry{"this_year", [](const Date& d) { return optional_value(d.this_year()); }},
    DateEntry{"prev_year", [](const Date& d) { return optional_value(d.prev_year()); }},
    DateEntry{"next_year", [](const Date& d) { return optional_value(d.next_year()); }},
    DateEntry{"start", [](const Date& d) { return to_value(d.start()); }},
    DateEntry{"end", [](const Date& d) { return to_value(d.end()); }},
    DateEntry{"date", [](const Date& d) { return to_value(d.date()); }},
    DateEntry{"unix", [](const Date& d) { return integer(d.unix()); }},
    DateEntry{"unix_ms", [](const Date& d) { return integer(d.unix_ms()); }},
    DateEntry{"iso", [](const Date& d) { return kj::Value(d.iso()); }},
    DateEntry{"yyyymmdd", [](const Date& d) { return kj::Value(d.yyyymmdd()); }},
    DateEntry{"ddmmyyyy", [](const Date& d) { return kj::Value(d.ddmmyyyy()); }},
    DateEntry{"yyyy", [](const Date& d) { return kj::Value(d.yyyy()); }},
    DateEntry{"mm", [](const Date& d) { return kj::Value(d.mm()); }},
    DateEntry{"dd", [](const Date& d) { return kj::Value(d.dd()); }},
};

using DateTimeEntry = std::pair<std::string_view, Getter<DateTime>>;

// The date and utc entries return host objects, so a template can read on from them, as in
// value.date.quarter. Nothing here goes through optional_value.
constexpr std::array kDateTimeAttributes = {
    DateTimeEntry{"year", [](const DateTime& t) { return integer(t.year()); }},
    DateTimeEntry{"month", [](const DateTime& t) { return integer(t.month()); }},
    DateTimeEntry{"day", [](const DateTime& t) { return integer(t.day()); }},
    DateTimeEntry{"hour", [](const DateTime& t) { return integer(t.hour()); }},
    DateTimeEntry{"minute", [](const DateTime& t) { return integer(t.minute()); }},
    DateTimeEntry{"second", [](const DateTime& t) { return integer(t.second()); }},
    DateTimeEntry{"date", [](const DateTime& t) { return to_value(t.date()); }},
    DateTimeEntry{"time", [](const DateTime& t) { return kj::Value(t.time()); }},
    DateTimeEntry{"iso", [](const DateTime& t) { return kj::Value(t.iso()); }},
    DateTimeEntry{"offset", [](const DateTime& t) { return kj::Value(t.offset()); }},
    DateTimeEntry{"timezone", [](const DateTime& t) { return kj::Value(t.timezone()); }},
    DateTimeEntry{"utc", [](const DateTime& t) { return to_value(t.utc()); }},
    DateTimeEntry{"unix", [](const DateTime& t) { return integer(t.unix()); }},
    DateTimeEntry{"unix_ms", [](const DateTime& t) { return integer(t.unix_ms()); }},
};

using PeriodEntry = std::pair<std::string_view, Getter<Period>>;

// Only next and prev can come back undefined, when the neighbouring period doesn't exist; the
// other entries always have a value.
constexpr std::array kPeriodAttributes = {
    PeriodEntry{"start", [](const Period& p) { return to_value(p.start()); }},
    PeriodEntry{"end", [](const Period& p) { return to_value(p.end()); }},
    PeriodEntry{"days", [](const Period& p) { return integer(p.days()); }},
    PeriodEntry{"next", [](const Period& p) { return optional_value(p.next()); }},
    PeriodEntry{"prev", [](const Period& p) { return optional_value(p.prev()); }},
    PeriodEntry{"first_day", [](const Period& p) { return to_value(p.first_day()); }},
    PeriodEntry{"last_day", [](const Period& p) { return to_value(p.last_day()); }},
};

// Holds a Date by value and answers templates from it. Attributes go through the table; methods
// check their arguments first and then call the Date. Its methods are const, so add returns a new
// object and leaves this one as it was.
class DateObject final : public kj::Object {
 public:
  explicit DateObject(Date date) : date_(std::move(date)) {}
  // Refers to the member itself, so the reference lasts only as long as this object; as_date hands
  // out its address.
  const Date& date() const { return date_; }

  std::string type_name() const override { return "Date"; }
  kj::Value attribute(std::string_view name) const override {
    return look_up<Date>(kDateAttributes, date_, name);
  }
  kj::Result<kj::Value> call_method(std::string_view name, const kj::Args& args) const override {
    if (name == "add") {
      // The order of these names fixes the order of the bindings below and of the fields handed to
      // Date::add, so the three must change together. For example, add(months=1, days=-1) passes
      // {0, 1, 0, -1}.
      auto offsets = read_offsets(
          args, "Date.add", std::array<std::string_view, 4>{"years", "months", "weeks", "days"});
      if (!offsets) return karvo::unexpected(std::move(offsets.error()));
      const auto& [years, months, weeks, days] = *offsets;
      return from(date_.add({years, months, weeks, days}));
    }
    if (name == "format") {
      auto pattern = pattern_arg(args, "Date.format");
      if (!pattern) return karvo::unexpected(std::move(pattern.error()));
      return from(date_.format(*pattern));
    }
    // The result is wrapped with to_value and not from, because as_period on a Date has no failure
    // to translate; the argument check is the only error here.
    if (name == "as_period") {
      if (auto shape = no_arguments(args, "Date.as_period"); !shape) {
        return karvo::unexpected(std::move(shape.error()));
      }
      return to_value(date_.as_period());
    }
    // Names not handled above are left to the base class.
    return kj::Object::call_method(name, args);
  }
  kj::Result<std::string> display() const override { return date_.text(); }

 private:
  Date date_;
};

// The counterpart of DateObject for a DateTime, with the same split between table and methods; add
// has its own function because it takes clock units too.
class DateTimeObject final : public kj::Object {
 public:
  explicit DateTimeObject(DateTime date_time) : date_time_(std::move(date_time)) {}
  const DateTime& date_time() const { return date_time_; }

  std::string type_name() const override { return "DateTime"; }
  kj::Value attribute(std::string_view name) const override {
    return look_up<DateTime>(kDateTimeAttributes, date_time_, name);
  }
  kj::Result<kj::Value> call_method(std::string_view name, const kj::Args& args) const override {
    if (name == "add") return add(args);
    // Both methods take one text, so they share the argument check; the owner string differs so
    // that an error names the method the template called.
    if (name == "format" || name == "tz") {
      auto text = pattern_arg(args, name == "tz" ? "DateTime.tz" : "DateTime.format");
      if (!text) return karvo::unexpected(std::move(text.error()));
      if (name == "tz") return from(date_time_.tz(*text));
      return from(date_time_.format(*text));
    }
    return kj::Object::call_method(name, args);
  }
  kj::Result<std::string> display() const override { return date_time_.text(); }

 private:
  kj::Result<kj::Value> add(const kj::Args& args) const {
    // Calendar units come first and clock units last; the indexes used below depend on this order.
    constexpr std::array<std::string_view, 7> kNames = {"years", "months",  "weeks",  "days",
                                                        "hours", "minutes", "seconds"};
    auto offsets = read_offsets(args, "DateTime.add", kNames);
    if (!offsets) return karvo::unexpected(std::move(offsets.error()));
    const auto& o = *offsets;
    // Splits the seven offsets into a calendar group and a clock group: add(days=1, hours=-2)
    // becomes {0, 0, 0, 1} and {-2, 0, 0}.
    return from(date_time_.add({o[0], o[1], o[2], o[3]}, {o[4], o[5], o[6]}));
  }

  DateTime date_time_;
};

// Has attributes and a display text but no call_method of its own, so method calls on a period go
// to the base class.
class PeriodObject final : public kj::Object {
 public:
  explicit PeriodObject(Period period) : period_(std::move(period)) {}
  const Period& period() const { return period_; }

  std::string type_name() const override { return "Period"; }
  kj::Value attribute(std::string_view name) const override {
    return look_up<Period>(kPeriodAttributes, period_, name);
  }
  kj::Result<std::string> display() const override { return period_.text(); }

 private:
  Period period_;
};

// The cast yields null both for a null pointer and for an object of another class, so callers need
// a single test.
template <typename T>
const T* object_of(const kj::Value& value) {
  return dynamic_cast<const T*>(value.as_object());
}

}  // namespace

// Copies the date into a new shared object, so the value doesn't depend on the caller's Date. The
// pointer is converted to the base type explicitly because Value is built from a
// shared_ptr<kj::Object>.
kj::Value to_value(const Date& date) {
  return kj::Value(std::shared_ptr<kj::Object>(std::make_shared<DateObject>(date)));
}

kj::Value to_value(const DateTime& date_time) {
  return kj::Value(std::shared_ptr<kj::Object>(std::make_shared<DateTimeObject>(date_time)));
}

kj::Value to_value(const Period& period) {
  return kj::Value(std::shared_ptr<kj::Object>(std::make_shared<PeriodObject>(period)));
}

// The pointer leads into the object that the value refers to, so it must not be used after that
// object is gone.
const Date* as_date(const kj::Value& value) {
  const auto* object = object_of<DateObject>(value);
  return object ? &object->date() : nullptr;
}

const DateTime* as_date_time(const kj::Value& value) {
  const auto* object = object_of<DateTimeObject>(value);
  return object ? &object->date_time() : nullptr;
}

const Period* as_period(const kj::Value& value) {
  const auto* object = object_of<PeriodObject>(value);
  return object ? &object->period() : nullptr;
}

kj::Error invalid_operation(std::string message) {
  return kj::Error::make(kj::ErrorKind::InvalidOperation, std::move(message));
}

// Tries the host objects first, then text; anything else is an error that shows the value.
kj::Result<PlainDate> to_date(const kj::Value& value) {
  if (const auto* date = as_date(value)) return date->d();
  if (const auto* date_time = as_date_time(value)) return date_time->date().d();
  if (const auto* text = value.as_string()) {
    // The explicit string_view selects the overload that parses text, not this one for template
    // values.
    auto day = to_date(std::string_view(*text));
    if (!day) return karvo::unexpected(invalid_operation(std::move(day.error())));
    return *day;
  }
  // Displaying a value can fail too; that error is then returned in place of the "not a date" one.
  auto shown = kj::to_display(value);
  if (!shown) return karvo::unexpected(std::move(shown.error()));
  return karvo::unexpected(invalid_operation(not_a_date(*shown)));
}

// The calendar matters for a Date or a text only: a DateTime is returned as it stands and is not
// moved to the zone of cal.
kj::Result<ZonedTime> to_datetime(const kj::Value& value, const Calendar& cal) {
  if (const auto* date_time = as_date_time(value)) return date_time->t();
  // The day comes from the Date but the calendar from the caller, so the calendar the Date itself
  // carries plays no part here.
  if (const auto* date = as_date(value)) return cal.start_of(date->d());
  if (const auto* text = value.as_string()) {
    auto instant = to_datetime(std::string_view(*text), cal);
    if (!instant) return karvo::unexpected(invalid_operation(std::move(instant.error())));
    return *instant;
  }
  auto shown = kj::to_display(value);
  if (!shown) return karvo::unexpected(std::move(shown.error()));
  return karvo::unexpected(invalid_operation(not_a_datetime(*shown)));
}

}  // namespace karvo_core::dates
