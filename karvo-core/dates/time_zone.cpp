// Implementation details: the system tzdata lists explicit transitions only up
// to about 2037; later instants follow the POSIX rule at the end of each
// zone file (its footer), which the date library ignores, so we apply it here.
#include "karvo-core/dates/time_zone.h"

#include <fmt/format.h>

#include <cassert>
#include <exception>
#include <fstream>
#include <iterator>
#include <optional>

#include "karvo-core/dates/posix_rule.h"

namespace karvo_core::dates {

namespace {

constexpr const char* kZoneInfoDir = "/usr/share/zoneinfo/";
constexpr const char* kUtcName = "UTC";
// A local time this far past the last explicit transition is safely in the footer's hands.
constexpr std::chrono::hours kTailMargin{26};

std::optional<PosixRule> read_footer_rule(const std::string& name) {
  std::ifstream in(kZoneInfoDir + name, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 2 || bytes.back() != '\n') return std::nullopt;
  auto start = bytes.rfind('\n', bytes.size() - 2);
  if (start == std::string::npos) return std::nullopt;
  return parse_posix_rule(std::string_view(bytes).substr(start + 1, bytes.size() - start - 2));
}

}  // namespace

struct TimeZone::Data {
  std::string name;
  const date::time_zone* zone = nullptr;  // null: built-in UTC
  std::optional<PosixRule> tail;
  date::sys_seconds tail_from{};
};

TimeZone TimeZone::utc() {
  auto data = std::make_shared<Data>();
  data->name = kUtcName;
  return TimeZone(std::move(data));
}

const std::string& TimeZone::name() const { return data_->name; }

ZoneInfo TimeZone::info(Instant instant) const {
  if (data_->zone == nullptr) return {std::chrono::seconds{0}, kUtcName};
  auto seconds = date::floor<std::chrono::seconds>(instant);
  if (data_->tail && seconds >= data_->tail_from) return data_->tail->info(seconds);
  auto info = data_->zone->get_info(seconds);
  return {info.offset, info.abbrev};
}

LocalResolution TimeZone::resolve(LocalTime local) const {
  if (data_->zone == nullptr) return {};
  auto seconds = date::floor<std::chrono::seconds>(local);
  if (data_->tail && seconds.time_since_epoch() - kTailMargin >= data_->tail_from.time_since_epoch()) {
    return data_->tail->resolve(seconds);
  }
  auto info = data_->zone->get_info(seconds);
  LocalResolution out;
  switch (info.result) {
    case date::local_info::unique:
      out.first_offset = info.first.offset;
      break;
    case date::local_info::nonexistent:
      out.result = LocalResolution::Result::Gap;
      out.before_offset = info.first.offset;
      break;
    case date::local_info::ambiguous:
      out.result = LocalResolution::Result::Fold;
      out.first_offset = info.first.offset;
      out.second_offset = info.second.offset;
      break;
  }
  return out;
}

LocalTime TimeZone::to_local(Instant instant) const {
  return LocalTime{instant.time_since_epoch() + info(instant).offset};
}

karvo::Result<TimeZone> parse_tz(std::string_view name) {
  auto error = fmt::format("`{}` isn't a timezone; use an IANA name such as `UTC` or `Australia/Sydney`", name);
  if (name.empty()) return karvo::fail(error);
  auto data = std::make_shared<TimeZone::Data>();
  data->name = std::string(name);
  try {
    data->zone = date::locate_zone(data->name);
    // Probing once here keeps a damaged zone file from surfacing later as an exception.
    auto last = data->zone->get_info(date::sys_days{date::year{3000} / 1 / 1});
    data->tail_from = last.begin;
  } catch (const std::exception&) {
    return karvo::fail(error);
  }
  data->tail = read_footer_rule(data->name);
  return TimeZone(std::move(data));
}

}  // namespace karvo_core::dates
