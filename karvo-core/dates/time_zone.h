// IANA time zones from the system's tzdata: exact-name lookup, the offset in
// force at an instant, and how a local wall-clock time maps back to instants
// (once, twice in a fold, never in a gap). Nothing here reads the clock or the
// environment; a TimeZone is a cheap handle into the process-wide database.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include <date/tz.h>

#include "karvo-base/result.h"

namespace karvo_core::dates {

/// Instants carry microseconds: the finest unit that date-times show.
using Instant = date::sys_time<std::chrono::microseconds>;
using LocalTime = date::local_time<std::chrono::microseconds>;

/// What is in force at one instant.
struct ZoneInfo {
  std::chrono::seconds offset;  // local time minus UTC
  std::string abbrev;           // such as "AEDT"
};

/// How one local time maps to instants.
struct LocalResolution {
  enum class Result { Unique, Gap, Fold };
  Result result = Result::Unique;
  std::chrono::seconds first_offset{};   // Unique and Fold: the earlier instant's offset
  std::chrono::seconds second_offset{};  // Fold: the later instant's offset
  std::chrono::seconds before_offset{};  // Gap: the offset in force just before the gap
};

class TimeZone {
 public:
  /// UTC, the zone used when none is named or a name isn't valid.
  static TimeZone utc();

  const std::string& name() const;
  ZoneInfo info(Instant instant) const;
  LocalResolution resolve(LocalTime local) const;
  LocalTime to_local(Instant instant) const;

  friend bool operator==(const TimeZone& a, const TimeZone& b) { return a.name() == b.name(); }

  struct Data;

 private:
  explicit TimeZone(std::shared_ptr<const Data> data) : data_(std::move(data)) {}
  friend karvo::Result<TimeZone> parse_tz(std::string_view name);

  // Shared because every date value copies its calendar; the zone data never changes.
  std::shared_ptr<const Data> data_;
};

/// The zone of an exact IANA name (no case folding, no paths); the error names it.
karvo::Result<TimeZone> parse_tz(std::string_view name);

}  // namespace karvo_core::dates
