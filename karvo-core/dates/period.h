// Periods: an inclusive range of plain dates with a kind (day, week, month,
// quarter, year or a count of days) and the calendar its instants use, plus
// the named periods ("today", "last_month", "ytd", …). A Period never changes;
// anything that would leave the supported date range gives none or an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "karvo-base/result.h"
#include "karvo-core/dates/calendar.h"

namespace karvo_core::dates {

class Date;
class DateTime;

enum class Unit { Day, Week, Month, Quarter, Year, Days };

/// The kind of a period; `n` is the day count of a Days kind and 0 otherwise.
struct Kind {
  Unit unit = Unit::Day;
  std::int64_t n = 0;

  static Kind days(std::int64_t count) { return {Unit::Days, count}; }
  std::string debug() const;
  friend bool operator==(const Kind&, const Kind&) = default;
};

class Period {
 public:
  /// The period of `kind` from `first`; none when its last day is out of range
  /// or a Days kind doesn't count at least one day.
  static std::optional<Period> of(Kind kind, PlainDate first, const Calendar& cal);
  /// The Days period from `first` to `last` inclusive (`first` ≤ `last`).
  static Period over(PlainDate first, PlainDate last, const Calendar& cal);

  Kind kind() const { return kind_; }
  PlainDate first() const { return first_; }
  PlainDate last() const { return last_; }
  const Calendar& cal() const { return cal_; }

  /// The next (`forward`) or previous period of the same kind and length.
  std::optional<Period> shift(bool forward) const;

  /// Template attributes.
  DateTime start() const;
  DateTime end() const;
  std::int64_t days() const;
  std::optional<Period> next() const { return shift(true); }
  std::optional<Period> prev() const { return shift(false); }
  Date first_day() const;
  Date last_day() const;

  /// "first/last", both "%Y-%m-%d".
  std::string text() const;
  std::string debug() const;

 private:
  Period(Kind kind, PlainDate first, PlainDate last, Calendar cal)
      : kind_(kind), first_(first), last_(last), cal_(std::move(cal)) {}

  Kind kind_;
  PlainDate first_;
  PlainDate last_;
  Calendar cal_;
};

/// The named period `name` for the date `as_of`; `n` matters only for "last_n_days"
/// and "last_n_months", which need it positive.
karvo::Result<Period> preset(std::string_view name, PlainDate as_of, std::optional<std::int64_t> n,
                             const Calendar& cal);

}  // namespace karvo_core::dates
