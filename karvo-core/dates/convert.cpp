// Implementation details: patterns are read the forgiving way strftime readers
// do: numbers take one digit up to their width (years up to four, more with a
// sign), a blank in a pattern matches any run of blanks, %.f is optional, and
// %:z takes +HH:MM with or without the colon.
#include "karvo-core/dates/convert.h"

#include <fmt/format.h>

#include <array>
#include <cctype>

#include "karvo-core/dates/text_cursor.h"

namespace karvo_core::dates {

namespace {

constexpr std::int64_t kMicrosPerSecond = 1'000'000;
// Tried in order after RFC 3339; the first three name an instant, the rest a wall-clock time.
constexpr std::array<const char*, 7> kDateTimeForms = {
    "%Y-%m-%d %H:%M:%S%.f%:z", "%Y-%m-%d %H:%M:%S%:z", "%Y-%m-%d %H:%M%:z", "%Y-%m-%d %H:%M:%S%.f",
    "%Y-%m-%dT%H:%M:%S%.f",    "%Y-%m-%d %H:%M",       "%Y-%m-%dT%H:%M"};

// Values as read, not yet checked: month 13 or hour 25 can sit here until date_of and local_of
// refuse them. A set offset tells zoned_from that the text names an instant, not a wall-clock
// time.
struct Fields {
  std::optional<std::int64_t> year;
  std::uint64_t month = 0, day = 0, hour = 0, minute = 0, second = 0;
  std::int64_t micros = 0;
  std::optional<std::chrono::seconds> offset;
};

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim(std::string_view text) {
  while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
  return text;
}

void skip_blanks(TextCursor& in) {
  while (is_blank(in.peek())) in.advance(1);
}

// The four-digit cap on an unsigned year lets `%Y%m%d` split a run of digits: "20240315" gives
// 2024 and leaves "0315" for month and day.
std::optional<std::int64_t> read_year(TextCursor& in) {
  if (in.peek() == '+' || in.peek() == '-') {
    const bool negative = in.peek() == '-';
    in.advance(1);
    auto value = in.digits(1, 6);  // longer years are out of range anyway
    if (!value) return std::nullopt;
    return negative ? -static_cast<std::int64_t>(*value) : static_cast<std::int64_t>(*value);
  }
  auto value = in.digits(1, 4);
  if (!value) return std::nullopt;
  return static_cast<std::int64_t>(*value);
}

// Digits after a point: at least one; past microseconds they are read and dropped.
std::optional<std::int64_t> read_fraction(TextCursor& in) {
  std::int64_t micros = 0;
  std::size_t count = 0;
  while (std::isdigit(static_cast<unsigned char>(in.peek()))) {
    // Digits past the sixth are cut, not rounded, so .123456789 gives 123456 and long input can't
    // overflow the sum.
    if (count < 6) micros = micros * 10 + (in.peek() - '0');
    in.advance(1);
    ++count;
  }
  if (count == 0) return std::nullopt;
  // Scales short fractions up: .25 reads as 25 with count 2, and four more tens make 250000.
  for (auto i = count; i < 6; ++i) micros *= 10;
  return micros;
}

// Gives the offset in seconds: "+05:30" is 5 * 3600 + 30 * 60 = 19800 and "-0100" is -3600. The
// minutes are required, so "+05" alone is none.
std::optional<std::chrono::seconds> read_offset(TextCursor& in, bool colon_required) {
  skip_blanks(in);
  int sign = in.take('+') ? 1 : in.take('-') ? -1 : 0;
  if (sign == 0) return std::nullopt;
  auto hours = in.digits(2, 2);
  if (!hours) return std::nullopt;
  bool colon = in.take(':');
  if (colon_required && !colon) return std::nullopt;
  auto minutes = in.digits(2, 2);
  if (!minutes || *hours > 23 || *minutes > 59) return std::nullopt;
  return std::chrono::seconds{sign * static_cast<std::int64_t>(*hours * 3600 + *minutes * 60)};
}

bool read_specifier(TextCursor& in, char specifier, Fields& out) {
  switch (specifier) {
    case 'Y': return (out.year = read_year(in)).has_value();
    case 'm': { auto v = in.digits(1, 2); out.month = v.value_or(0); return v.has_value(); }
    case 'd': { auto v = in.digits(1, 2); out.day = v.value_or(0); return v.has_value(); }
    case 'H': { auto v = in.digits(1, 2); out.hour = v.value_or(0); return v.has_value(); }
    case 'M': { auto v = in.digits(1, 2); out.minute = v.value_or(0); return v.has_value(); }
    case 'S': { auto v = in.digits(1, 2); out.second = v.value_or(0); return v.has_value(); }
    case 'f': {  // %.f: optional
      // Without a point nothing is consumed and micros stays 0; once the point is taken, at least
      // one digit must follow.
      if (!in.take('.')) return true;
      auto v = read_fraction(in);
      out.micros = v.value_or(0);
      return v.has_value();
    }
    case 'z': return (out.offset = read_offset(in, false)).has_value();
  }
  return false;
}

// The whole of `text` read with `pattern` (only the items our forms use).
std::optional<Fields> read(std::string_view text, std::string_view pattern) {
  TextCursor in(text);
  Fields out;
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    char c = pattern[i];
    if (c == ' ') {
      // The run may be empty, so a blank in a pattern never fails by itself.
      skip_blanks(in);
      continue;
    }
    if (c != '%') {
      if (!in.take(c)) return std::nullopt;
      continue;
    }
    // Looks at two characters because `%.f` and `%:z` are longer than the rest; i then skips two
    // for those and one for a single letter, on top of the loop's own step.
    auto specifier = pattern.substr(i + 1, 2);
    char key = specifier == ".f" ? 'f' : specifier == ":z" ? 'z' : specifier[0];
    i += (key == 'f' || key == 'z') ? 2 : 1;
    if (!read_specifier(in, key, out)) return std::nullopt;
  }
  // Leftover text fails the form, so "2024-03-15 10:00:00" can't pass as `%H:%M` with ":00"
  // unread.
  if (!in.at_end()) return std::nullopt;
  return out;
}

std::optional<PlainDate> date_of(const Fields& f) {
  if (!f.year) return std::nullopt;
  return make_plain_date(*f.year, f.month, f.day);
}

std::optional<LocalTime> local_of(const Fields& f) {
  auto day = date_of(f);
  // Bounds the time to its day before the sum is made; second 60, a leap second, is refused too.
  if (!day || f.hour > 23 || f.minute > 59 || f.second > 59) return std::nullopt;
  auto seconds = std::chrono::seconds{f.hour * 3600 + f.minute * 60 + f.second};
  return LocalTime{date::local_days{day->time_since_epoch()}} + seconds + std::chrono::microseconds{f.micros};
}

// RFC 3339: exact digit counts, `T`, `t` or a blank between date and time, `Z` or ±HH:MM.
std::optional<Fields> read_rfc3339(std::string_view text) {
  for (char sep : {'T', 't', ' '}) {
    auto head = fmt::format("%Y-%m-%d{}%H:%M:%S%.f", sep);
    // Twenty is the length of "2024-03-15T10:00:00Z"; testing the size first also keeps text[10]
    // within bounds. The digit test keeps signed years off this path.
    if (text.size() < 20 || text[10] != sep || text.substr(0, 4).find_first_not_of("0123456789") != std::string_view::npos) {
      continue;
    }
    char last = text.back();
    if (last == 'Z' || last == 'z') {
      auto f = read(text.substr(0, text.size() - 1), head);
      if (!f) return std::nullopt;
      f->offset = std::chrono::seconds{0};
      return f;
    }
    // The offset, six bytes as ±HH:MM, is cut off and read on its own. Text without one gets here
    // too: "2024-03-15 10:00:00.25" has the tail ":00.25", no sign is found, and to_datetime goes
    // on to its other forms.
    TextCursor tail(text.substr(text.size() - 6));
    auto offset = read_offset(tail, true);
    if (!offset || !tail.at_end()) return std::nullopt;
    auto f = read(text.substr(0, text.size() - 6), head);
    if (!f) return std::nullopt;
    f->offset = offset;
    return f;
  }
  return std::nullopt;
}

// The local and the UTC date can be different days, so at the edges of the range one may be inside
// while the other is not; both must be inside.
bool in_range(const ZonedTime& t) {
  auto local = date::floor<date::days>(t.zone.to_local(t.instant));
  auto utc = date::floor<date::days>(t.instant);
  // The qualified name is needed: a plain `in_range` would find this function and hide the one
  // that takes a date.
  return dates::in_range(PlainDate{local.time_since_epoch()}) && dates::in_range(utc);
}

std::optional<ZonedTime> zoned_from(const Fields& f, const Calendar& cal) {
  auto local = local_of(f);
  if (!local) return std::nullopt;
  if (f.offset) {
    // The text's offset fixes the instant and the calendar's zone only says how to show it:
    // 10:00+05:30 is 04:30 UTC, which is 15:30 in Sydney in March.
    ZonedTime t{Instant{local->time_since_epoch() - *f.offset}, cal.tz};
    if (!in_range(t)) return std::nullopt;
    return t;
  }
  auto found = cal.tz.resolve(*local);
  if (found.result == LocalResolution::Result::Gap) return std::nullopt;
  // In a fold the first offset is the one before the clocks go back: 01:30 in New York on
  // 2024-11-03 takes -04:00, so 05:30 UTC.
  ZonedTime t{Instant{local->time_since_epoch() - found.first_offset}, cal.tz};
  if (!in_range(t)) return std::nullopt;
  return t;
}

}  // namespace

karvo::Error not_a_date(std::string_view shown) { return fmt::format("`{}` isn't a date; use `YYYY-MM-DD`", shown); }

karvo::Error not_a_datetime(std::string_view shown) {
  return fmt::format("`{}` isn't a date and time; use `YYYY-MM-DD HH:MM:SS`, optionally with an offset", shown);
}

karvo::Result<PlainDate> to_date(std::string_view text) {
  auto trimmed = trim(text);
  for (const char* pattern : {"%Y-%m-%d", "%Y%m%d"}) {
    if (auto f = read(trimmed, pattern)) {
      if (auto day = date_of(*f)) return *day;
    }
  }
  constexpr std::size_t kDateBytes = 10;
  // A byte of the form 10xxxxxx continues a UTF-8 character, so a prefix ending before it would
  // split that character.
  bool boundary = trimmed.size() == kDateBytes ||
                  (trimmed.size() > kDateBytes && (static_cast<unsigned char>(trimmed[kDateBytes]) & 0xC0) != 0x80);
  if (boundary) {
    if (auto f = read(trimmed.substr(0, kDateBytes), "%Y-%m-%d")) {
      if (auto day = date_of(*f)) return *day;
    }
  }
  return karvo::fail(not_a_date(text));
}

karvo::Result<ZonedTime> to_datetime(std::string_view text, const Calendar& cal) {
  auto trimmed = trim(text);
  // The first form that reads the whole text decides; a gap or an impossible date fails outright.
  auto decide = [&](const Fields& f) -> karvo::Result<ZonedTime> {
    if (auto t = zoned_from(f, cal)) return *t;
    return karvo::fail(not_a_datetime(text));
  };
  if (auto f = read_rfc3339(trimmed)) return decide(*f);
  for (const char* pattern : kDateTimeForms) {
    if (auto f = read(trimmed, pattern)) return decide(*f);
  }
  // A date alone has no time to resolve, so start_of picks the day's first moment: 01:00 in Sao
  // Paulo on 2018-11-04, where midnight is skipped.
  if (auto f = read(trimmed, "%Y-%m-%d")) {
    if (auto day = date_of(*f)) return cal.start_of(*day);
  }
  return karvo::fail(not_a_datetime(text));
}

// Stricter than to_date: the text isn't trimmed, and neither the compact form nor a ten-byte
// prefix is tried.
std::optional<PlainDate> parse_run_date(std::string_view text) {
  auto f = read(text, "%Y-%m-%d");
  if (!f) return std::nullopt;
  return date_of(*f);
}

PlainDate today_in(const TimeZone& zone, Instant now) {
  // Floor, unlike a truncating cast, keeps times before 1970 on their own day.
  auto local = date::floor<date::days>(zone.to_local(now));
  return PlainDate{local.time_since_epoch()};
}

TimeZone zone_or_utc(std::optional<std::string_view> name) {
  if (!name) return TimeZone::utc();
  // A name that doesn't parse is dropped without a message, so a caller who must report it has to
  // call parse_tz directly.
  auto zone = parse_tz(*name);
  if (!zone) return TimeZone::utc();
  return *zone;
}

}  // namespace karvo_core::dates
