// Implementation details: a pattern is read item by item; composites (%F, %T,
// %c, %+ …) expand into their parts. Numbers carry a default width and padding
// that the %- %_ %0 flags override; every other item refuses a flag.
#include "karvo-core/dates/strftime.h"

#include <fmt/format.h>

#include <array>
#include <cstdint>
#include <cstdlib>

namespace karvo_core::dates {

namespace {

// Used both for a malformed pattern and for one that asks for a field the value lacks.
constexpr const char* kInvalidPattern = "invalid date format string";
constexpr std::int64_t kMicrosPerSecond = 1'000'000;
// Starts with Monday because weekday_index counts Monday as 0.
constexpr std::array<const char*, 7> kWeekdayNames = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
constexpr std::array<const char*, 12> kMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                                                     "July",    "August",   "September", "October", "November", "December"};

enum class Pad { Default, None, Space, Zero };

// A numeric item before padding; put_number combines it with the flag from the pattern.
struct Number {
  std::int64_t value;
  int width;
  char pad;            // default padding character
  bool signed_year;    // years outside 0–9999 get an explicit sign
};

// Builds the text by appending to one buffer. After a failure the buffer can hold a partial
// result, so take() is meant for use after write() has returned true.
class Writer {
 public:
  explicit Writer(const FormatFields& fields) : f_(fields) {}

  bool write(std::string_view pattern);
  std::string take() { return std::move(out_); }

 private:
  bool item(std::string_view pattern, std::size_t& pos);
  bool fixed(char specifier);
  bool composite(char specifier);
  std::optional<Number> number(char specifier) const;
  bool put_number(const Number& n, Pad pad);
  bool offset(int colons);
  bool fraction(int digits, bool dot);

  // Held by reference, so the fields must outlive the writer.
  const FormatFields& f_;
  std::string out_;
};

// Rounds towards negative infinity for a positive b, where plain division rounds towards zero: -1
// by 100 gives -((1 + 99) / 100) = -1. This keeps the century and the two-digit year consistent
// for negative years.
std::int64_t floor_div(std::int64_t a, std::int64_t b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

struct FractionSpecifier {
  int digits;  // 0: as many as the value needs
  bool dot;
  std::size_t length;
};

// %.f, %.3f, %.6f, %.9f, %3f, %6f, %9f (the text after the %).
std::optional<FractionSpecifier> fraction_specifier(std::string_view rest) {
  bool dot = !rest.empty() && rest[0] == '.';
  auto body = dot ? rest.substr(1) : rest;
  std::size_t extra = dot ? 1 : 0;
  if (dot && !body.empty() && body[0] == 'f') return FractionSpecifier{0, true, 2};
  if (body.size() < 2 || body[1] != 'f') return std::nullopt;
  if (body[0] != '3' && body[0] != '6' && body[0] != '9') return std::nullopt;
  // The length is what item() skips: 2 for "3f" and 3 for ".3f".
  return FractionSpecifier{body[0] - '0', dot, 2 + extra};
}

// Must list the same letters that number() handles. item() uses it to decide which items may take
// a flag, and to tell a missing field from a letter that isn't a number.
bool is_numeric_specifier(char specifier) {
  return std::string_view("YCymdeHkIlMSjUWVGgfuws").find(specifier) != std::string_view::npos;
}

// Also called by composite() for its parts, which land in the same buffer.
bool Writer::write(std::string_view pattern) {
  std::size_t pos = 0;
  while (pos < pattern.size()) {
    if (pattern[pos] != '%') {
      out_ += pattern[pos++];
      continue;
    }
    ++pos;
    if (!item(pattern, pos)) return false;
  }
  return true;
}

bool Writer::item(std::string_view pattern, std::size_t& pos) {
  auto rest = pattern.substr(pos);
  // A lone % at the end of the pattern is an error.
  if (rest.empty()) return false;
  Pad pad = Pad::Default;
  if (rest[0] == '-' || rest[0] == '_' || rest[0] == '0') {
    pad = rest[0] == '-' ? Pad::None : rest[0] == '_' ? Pad::Space : Pad::Zero;
    rest.remove_prefix(1);
    ++pos;
    // Fractions, offsets, names and composites all stop here if they carry a flag, as in "%-B".
    if (rest.empty() || !is_numeric_specifier(rest[0])) return false;
  }
  // Tried before the single letters, since these items begin with a dot or a digit.
  if (auto digits = fraction_specifier(rest)) {
    pos += digits->length;
    return fraction(digits->digits, digits->dot);
  }
  if (rest[0] == ':') {
    auto colons = rest.find_first_not_of(':');
    // One to three colons are accepted, and they must lead to a z.
    if (colons == std::string_view::npos || colons > 3 || rest[colons] != 'z') return false;
    pos += colons + 1;
    return offset(static_cast<int>(colons));
  }
  char specifier = rest[0];
  ++pos;
  if (auto n = number(specifier)) return put_number(*n, pad);
  if (is_numeric_specifier(specifier)) return false;  // a field the value lacks
  // No letter belongs to both, so a name whose field is missing fails in fixed() and is then
  // unknown to composite() as well.
  return fixed(specifier) || composite(specifier);
}

// The first group of letters needs a date and the second a time of day; %s needs both. An empty
// result means that the field is missing or the letter isn't numeric.
std::optional<Number> Writer::number(char specifier) const {
  if (std::string_view("YCymdejUWVGguw").find(specifier) != std::string_view::npos) {
    if (!f_.date) return std::nullopt;
    auto ymd = date::year_month_day{*f_.date};
    std::int64_t year = static_cast<int>(ymd.year());
    unsigned month = static_cast<unsigned>(ymd.month());
    unsigned wd = weekday_index(*f_.date);  // Monday 0
    std::int64_t yday = (*f_.date - PlainDate{ymd.year() / 1 / 1}).count();
    auto week = iso_week_number(*f_.date);
    switch (specifier) {
      case 'Y': return Number{year, 4, '0', true};
      case 'C': return Number{floor_div(year, 100), 2, '0', false};
      // Stays within 0 to 99 for negative years: year -1 has century -1 and gives -1 + 100 = 99.
      case 'y': return Number{year - floor_div(year, 100) * 100, 2, '0', false};
      case 'm': return Number{month, 2, '0', false};
      case 'd': return Number{static_cast<unsigned>(ymd.day()), 2, '0', false};
      case 'e': return Number{static_cast<unsigned>(ymd.day()), 2, ' ', false};
      case 'j': return Number{yday + 1, 3, '0', false};
      // Counts weeks from the first Sunday, with earlier days in week 0. 2024-01-01, a Monday,
      // gives (0 + 7 - 1) / 7 = 0, and Sunday the 7th gives (6 + 7 - 0) / 7 = 1.
      case 'U': return Number{(yday + 7 - (wd + 1) % 7) / 7, 2, '0', false};
      // The same count from the first Monday, so 2024-01-01 is already in week 1.
      case 'W': return Number{(yday + 7 - wd) / 7, 2, '0', false};
      case 'V': return Number{week.week, 2, '0', false};
      // The ISO year belongs with %V and can differ from %Y: 2024-12-30 falls in week 1 of 2025.
      case 'G': return Number{week.year, 4, '0', true};
      case 'g': return Number{week.year - floor_div(week.year, 100) * 100, 2, '0', false};
      case 'u': return Number{wd + 1, 1, '0', false};
      case 'w': return Number{(wd + 1) % 7, 1, '0', false};
    }
    return std::nullopt;
  }
  if (!f_.time_of_day) return std::nullopt;
  auto micros = f_.time_of_day->count();
  std::int64_t secs = micros / kMicrosPerSecond;
  std::int64_t hour = secs / 3600;
  // Maps 0 and 12 to 12, and 13 to 1.
  std::int64_t hour12 = (hour + 11) % 12 + 1;
  switch (specifier) {
    case 'H': return Number{hour, 2, '0', false};
    case 'k': return Number{hour, 2, ' ', false};
    case 'I': return Number{hour12, 2, '0', false};
    case 'l': return Number{hour12, 2, ' ', false};
    case 'M': return Number{secs / 60 % 60, 2, '0', false};
    case 'S': return Number{secs % 60, 2, '0', false};
    // Printed as nanoseconds, so 5 microseconds give "000005000".
    case 'f': return Number{micros % kMicrosPerSecond * 1000, 9, '0', false};
    case 's': {
      if (!f_.date) return std::nullopt;
      // Seconds since 1970 on the local clock; taking off the offset gives the UTC count. Without
      // a zone the local time is read as UTC.
      std::int64_t local = std::int64_t{f_.date->time_since_epoch().count()} * 86400 + secs;
      std::int64_t offset = f_.zone ? f_.zone->offset.count() : 0;
      return Number{local - offset, 1, '0', false};
    }
  }
  return std::nullopt;
}

// Widths count the sign, as in "-1" for %C of year -1; a year outside 0–9999 always
// shows its sign and gets one more column ("-0001", "+12345").
bool Writer::put_number(const Number& n, Pad pad) {
  bool explicit_sign = n.signed_year && (n.value < 0 || n.value > 9999);
  std::string sign = n.value < 0 ? "-" : explicit_sign ? "+" : "";
  std::string digits = std::to_string(n.value < 0 ? -n.value : n.value);
  std::size_t width = static_cast<std::size_t>(n.width) + (explicit_sign ? 1 : 0);
  char fill = pad == Pad::Space ? ' ' : pad == Pad::Zero ? '0' : n.pad;
  if (pad == Pad::None) width = 0;
  // Zeros go between the sign and the digits, while the spaces added below go before the sign:
  // year -1 gives "-0001" by default and "   -1" with the _ flag.
  if (fill == '0' && sign.size() + digits.size() < width) digits.insert(0, width - sign.size() - digits.size(), '0');
  std::string text = sign + digits;
  if (text.size() < width) text.insert(0, width - text.size(), ' ');
  out_ += text;
  return true;
}

bool Writer::offset(int colons) {
  if (!f_.zone) return false;
  auto total = f_.zone->offset.count();
  char sign = total < 0 ? '-' : '+';
  // The sign is taken first so that the divisions below work on a positive number.
  total = std::abs(total);
  if (colons == 3) {
    // Shows hours alone and drops the rest, so +10:30 becomes "+10".
    out_ += fmt::format("{}{:02}", sign, total / 3600);
    return true;
  }
  if (colons == 2) {
    out_ += fmt::format("{}{:02}:{:02}:{:02}", sign, total / 3600, total / 60 % 60, total % 60);
    return true;
  }
  // Rounding the total before splitting it lets the carry reach the hours: 3599 seconds give 60
  // minutes, shown as 01:00.
  auto minutes = (total + 30) / 60;  // seconds of an offset round to the nearest minute
  out_ += fmt::format("{}{:02}{}{:02}", sign, minutes / 60, colons == 1 ? ":" : "", minutes % 60);
  return true;
}

bool Writer::fraction(int digits, bool dot) {
  if (!f_.time_of_day) return false;
  auto nanos = f_.time_of_day->count() % kMicrosPerSecond * 1000;
  if (digits == 0) {
    // A whole second prints nothing, not even the dot.
    if (nanos == 0) return true;
    // Picks the shortest group of three digits that loses nothing: 250 milliseconds need 3 digits,
    // 250 microseconds need 6.
    digits = nanos % 1'000'000 == 0 ? 3 : nanos % 1000 == 0 ? 6 : 9;
  }
  // Cuts without rounding, so .999999 at three digits stays .999 and never spills into the
  // seconds.
  std::string text = fmt::format("{:09}", nanos).substr(0, static_cast<std::size_t>(digits));
  out_ += dot ? "." + text : text;
  return true;
}

bool Writer::fixed(char specifier) {
  switch (specifier) {
    case 'a': case 'A': case 'b': case 'h': case 'B': {
      if (!f_.date) return false;
      auto ymd = date::year_month_day{*f_.date};
      std::string name = (specifier == 'a' || specifier == 'A') ? kWeekdayNames[weekday_index(*f_.date)]
                                                      : kMonthNames[static_cast<unsigned>(ymd.month()) - 1];
      // Short names are the first three letters, which works because the names are plain ASCII.
      out_ += (specifier == 'A' || specifier == 'B') ? name : name.substr(0, 3);
      return true;
    }
    case 'p': case 'P': {
      if (!f_.time_of_day) return false;
      // Noon counts as PM and midnight as AM.
      bool pm = f_.time_of_day->count() / kMicrosPerSecond / 3600 >= 12;
      out_ += specifier == 'p' ? (pm ? "PM" : "AM") : (pm ? "pm" : "am");
      return true;
    }
    case 'Z':
      if (!f_.zone) return false;
      out_ += f_.zone->abbrev;
      return true;
    case 'z':
      return offset(0);
    case 't':
      out_ += '\t';
      return true;
    case 'n':
      out_ += '\n';
      return true;
    case '%':
      out_ += '%';
      return true;
  }
  return false;
}

// Fails as soon as one part does, so %c on a plain date is refused. The expansions contain no
// composite themselves, which keeps the recursion one level deep.
bool Writer::composite(char specifier) {
  switch (specifier) {
    case 'D': case 'x': return write("%m/%d/%y");
    case 'F': return write("%Y-%m-%d");
    case 'v': return write("%e-%b-%Y");
    case 'R': return write("%H:%M");
    case 'T': case 'X': return write("%H:%M:%S");
    case 'r': return write("%I:%M:%S %p");
    case 'c': return write("%a %b %e %H:%M:%S %Y");
    case '+': return write("%Y-%m-%dT%H:%M:%S%.f%:z");
  }
  return false;
}

}  // namespace

// With no time or zone set, a pattern with %H or %z fails instead of printing midnight or UTC.
FormatFields fields_of(PlainDate day) { return FormatFields{day, std::nullopt, std::nullopt}; }

FormatFields fields_of(const ZonedTime& t) {
  auto local = t.zone.to_local(t.instant);
  // Flooring keeps the time of day non-negative before 1970 too. The date is the local one: 14:00
  // UTC on 1 January at +11 gives 01:00 on 2 January.
  auto day = date::floor<date::days>(local);
  return FormatFields{PlainDate{day.time_since_epoch()}, local - day, t.zone.info(t.instant)};
}

karvo::Result<std::string> strftime(std::string_view pattern, const FormatFields& fields) {
  Writer writer(fields);
  if (!writer.write(pattern)) return karvo::fail(kInvalidPattern);
  return writer.take();
}

karvo::Result<std::string> format_run_date(PlainDate day, std::string_view pattern) {
  auto text = strftime(pattern, fields_of(day));
  // Replaces the general message with one that quotes the pattern; asking for a time or zone item
  // ends here as well.
  if (!text) return karvo::fail(fmt::format("invalid date format `{}`", pattern));
  return text;
}

}  // namespace karvo_core::dates
