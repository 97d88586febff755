// Serial day numbers to date-times, and the test for date formats.
#include "karvo-workbook/date_format.h"

#include <cmath>
#include <cstdint>

namespace karvo_workbook {
namespace {

constexpr double kMillisPerDay = 86400000.0;
/// 9999-12-31 in the 1900 date system.
constexpr double kLastSerial = 2958466.0;
/// Day 60 of the 1900 system is 29 February 1900, which never was.
constexpr double kPhantomLeapDay = 60.0;

}  // namespace

std::optional<std::chrono::sys_seconds> serial_to_time(double serial, bool date1904) {
  if (!std::isfinite(serial) || serial < 0 || serial >= kLastSerial) return std::nullopt;
  namespace chr = std::chrono;
  chr::sys_days epoch = chr::sys_days(chr::year(1904) / chr::January / 1);
  if (!date1904) {
    if (serial >= kPhantomLeapDay && serial < kPhantomLeapDay + 1) return std::nullopt;
    // Serials before the phantom leap day count from 31 December 1899, later ones one day earlier.
    epoch = chr::sys_days(chr::year(1899) / chr::December / (serial < kPhantomLeapDay ? 31 : 30));
  }
  auto whole_days = static_cast<std::int64_t>(std::floor(serial));
  auto millis = static_cast<std::int64_t>(
      std::llround((serial - static_cast<double>(whole_days)) * kMillisPerDay));
  if (millis >= static_cast<std::int64_t>(kMillisPerDay)) {
    ++whole_days;
    millis = 0;
  }
  return chr::time_point_cast<chr::seconds>(epoch + chr::days(whole_days) +
                                            chr::milliseconds(millis));
}

bool is_date_format(std::string_view code) {
  bool date_part = false;
  for (std::size_t i = 0; i < code.size(); ++i) {
    const char c = code[i];
    if (c == '"') {
      const std::size_t close = code.find('"', i + 1);
      if (close == std::string_view::npos) return date_part;
      i = close;
      continue;
    }
    if (c == '\\' || c == '_' || c == '*') {
      ++i;  // the next character is shown or padded literally
      continue;
    }
    if (c == '[') {
      const std::size_t close = code.find(']', i + 1);
      if (close == std::string_view::npos) return date_part;
      const std::string_view inside = code.substr(i + 1, close - i - 1);
      // [h], [mm], [ss]: elapsed durations, not dates.
      if (!inside.empty() && std::string_view("hHmMsS").find(inside[0]) != std::string_view::npos)
        return false;
      i = close;
      continue;
    }
    if (std::string_view("dDmMyYhHsS").find(c) != std::string_view::npos) date_part = true;
  }
  return date_part;
}

}  // namespace karvo_workbook
