/*
 * Builds the date text by hand from gmtime_r's fields, with English day and month names in tables
 * here, so the process locale can't change them.
 */
#include "karvo-http/date.h"

#include <fmt/format.h>

#include <ctime>

namespace karvo_http {

std::string header_date(std::chrono::system_clock::time_point now, std::string_view zone) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  // tm_wday and tm_mon count from 0, matching the tables; tm_year counts from 1900, so 126 prints
  // 2026.
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} {}", kDays[utc.tm_wday], utc.tm_mday,
                     kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec,
                     zone);
}

}  // namespace karvo_http
