// Python's two string formatting styles: `"%s" % x` (and the `format`
// filter) and `"{}".format(x)`.
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstdio>

#include "karvo-jinja/render/ops.h"

namespace karvo_jinja::render {

namespace {

// A field wider than this is a mistake that would only exhaust memory.
constexpr unsigned long kMaxWidth = 100000;

// Whether every run of digits in a format spec stays within kMaxWidth.
bool widths_fit(std::string_view spec) {
  // Only an unbroken run of digits counts as one number, so "12.5" is read as 12 and then 5, not
  // as 125. The limit is tested after each digit, which keeps `run` far below overflow however
  // long the digits go on. 100000 itself still passes.
  unsigned long run = 0;
  for (char c : spec) {
    if (c >= '0' && c <= '9') {
      run = run * 10 + static_cast<unsigned long>(c - '0');
      if (run > kMaxWidth) return false;
    } else {
      run = 0;
    }
  }
  return true;
}

// Gives strings single quotes and puts a backslash before each quote or backslash inside them, so
// `it's` prints as `'it\'s'`. Other values print as to_text prints them. There is no error channel
// here, so a value to_text refuses comes out as an empty string.
std::string python_repr(const Value& value) {
  if (auto* text = value.as_string()) {
    std::string out = "'";
    for (char c : *text) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    return out + "'";
  }
  auto text = to_text(value);
  return text ? *text : std::string();
}

/// `%s` and `%r` with their width (padding counts characters) and precision (a cut).
/// Called once widths_fit has bounded every number in `flags`, so stoul can't overflow.
Result<std::string> format_text(char type, const std::string& flags, const Value& value) {
  std::string text;
  if (type == 'r') {
    text = python_repr(value);
  } else {
    auto printed = to_text(value);
    if (!printed) return printed;
    text = std::move(*printed);
  }
  // A worked case: `%-6.3s` with "hello" has the flags "-6.3". `left` is true, the digits before
  // the dot give width 6 and those after it give precision 3, so the text becomes "hel" followed
  // by three spaces.
  size_t width = 0;
  const bool left = flags.find('-') != std::string::npos;
  std::string digits;
  for (char c : flags) {
    // Digits after the dot belong to the precision and must not be added to the width.
    if (c == '.') break;
    if (c >= '0' && c <= '9') digits += c;
  }
  if (!digits.empty()) width = std::stoul(digits);
  if (size_t dot = flags.find('.'); dot != std::string::npos) {
    auto chars = utf8_chars(text);
    // The leading "0" gives stoul something to read when nothing follows the dot, so `%.s` means
    // precision 0 and yields an empty text.
    const size_t precision = std::stoul("0" + flags.substr(dot + 1));
    if (chars.size() > precision) {
      text.clear();
      for (size_t i = 0; i < precision; ++i) text += chars[i];
    }
  }
  // Measured after the cut, because the padding has to fill what is left of the text.
  const size_t length = utf8_length(text);
  if (length < width) {
    text = left ? text + std::string(width - length, ' ') : std::string(width - length, ' ') + text;
  }
  return text;
}

// Formats one placeholder. Strings go to format_text, while numbers are handed to snprintf with a
// spec rebuilt from `flags`. It relies on percent_format having limited `flags` to its short list
// of characters and `type` to the letters it supports; that is why whatever reaches the last
// branch is one of eEfFgG.
Result<std::string> format_one(char type, const std::string& flags, const Value& value) {
  if (!widths_fit(flags)) return fail(ErrorKind::InvalidOperation, "format width is too large");
  if (type == 's' || type == 'r') return format_text(type, flags, value);
  char printed[512];
  std::string spec = "%" + flags;
  auto number = value.as_double();
  if (std::string_view("diouxXc").find(type) != std::string_view::npos) {
    // All three letters print a signed decimal, so `%u` with -1 prints -1.
    if (type == 'i' || type == 'u') type = 'd';
    if (!number) {
      return fail(ErrorKind::InvalidOperation,
                  fmt::format("%{} format needs a number, not `{}`", type, value.kind_name()));
    }
    // as_int is tried first because a double can't hold every integer beyond 2^53. When it gives
    // nothing, the cast drops the fraction and 3.9 becomes 3.
    const long long whole = value.as_int() ? *value.as_int() : static_cast<long long>(*number);
    // The "ll" length must match the `long long` argument. Flags "05" and type d build "%05lld",
    // which prints 42 as 00042.
    spec += std::string("ll") + type;
    std::snprintf(printed, sizeof printed, spec.c_str(), whole);
    return std::string(printed);
  }
  if (!number) {
    return fail(ErrorKind::InvalidOperation,
                fmt::format("%{} format needs a number, not `{}`", type, value.kind_name()));
  }
  spec += type;
  std::snprintf(printed, sizeof printed, spec.c_str(), *number);
  return std::string(printed);
}

}  // namespace

// Walks the format once, copying plain text and replacing each placeholder. A list supplies its
// items in order, a map supplies values by `(key)`, and any other value counts as a single
// argument. For example, `"%s-%03d" % ["a", 7]` gives "a-007".
Result<std::string> percent_format(const std::string& format, const Value& values) {
  List positional;
  const Map* named = values.as_map();
  if (auto* list = values.as_list()) {
    positional = *list;
  } else if (!named) {
    // A map leaves `positional` empty, so a placeholder without a `(key)` then fails for lack of
    // arguments.
    positional.push_back(values);
  }
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    // Steps over the percent sign; a format that ends right after it is an error.
    if (++i >= format.size()) return fail(ErrorKind::InvalidOperation, "incomplete format");
    if (format[i] == '%') {
      out += '%';
      continue;
    }
    const Value* arg = nullptr;
    if (format[i] == '(') {
      size_t close = format.find(')', i);
      if (close == std::string::npos || !named) return fail(ErrorKind::InvalidOperation, "format requires a mapping");
      arg = named->find(std::string_view(format).substr(i + 1, close - i - 1));
      if (!arg) return fail(ErrorKind::InvalidOperation, "format key is missing");
      // This may land just past the end of the format. The flag loop tests the bound first, and
      // the check after it reports the incomplete placeholder.
      i = close + 1;
    }
    std::string flags;
    // `*` is not in the set, so a width can't be taken from the arguments and snprintf is only
    // ever given the one value it is passed.
    while (i < format.size() && std::string_view("-+ #0123456789.").find(format[i]) != std::string_view::npos) {
      flags += format[i++];
    }
    if (i >= format.size()) return fail(ErrorKind::InvalidOperation, "incomplete format");
    char type = format[i];
    if (std::string_view("sridouxXeEfFgGc").find(type) == std::string_view::npos) {
      return fail(ErrorKind::InvalidOperation, fmt::format("unsupported format character `{}`", type));
    }
    // Only placeholders without a key use up a positional argument.
    if (!arg) {
      if (next >= positional.size()) return fail(ErrorKind::InvalidOperation, "not enough arguments for format string");
      arg = &positional[next++];
    }
    if (auto usable = check_usable(*arg); !usable) return karvo::unexpected(std::move(usable.error()));
    auto piece = format_one(type, flags, *arg);
    if (!piece) return piece;
    out += *piece;
  }
  // Every item of a list must be used, as must a lone value. A map may hold keys the format never
  // mentions.
  if (!named && next < positional.size()) {
    return fail(ErrorKind::InvalidOperation, "not all arguments converted during string formatting");
  }
  return out;
}

namespace {

// Puts "," between groups of three digits in the integer part of a number.
std::string group_thousands(const std::string& text) {
  // Starting at the first digit leaves a sign or padding in front alone, and stopping at the first
  // non-digit leaves the fraction alone.
  size_t begin = text.find_first_of("0123456789");
  if (begin == std::string::npos) return text;
  size_t end = begin;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  std::string digits = text.substr(begin, end - begin);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    // A comma goes wherever the number of digits still to come is a multiple of three.
    // "-1234567.5" has seven integer digits, so commas fall before the second and the fifth:
    // "-1,234,567.5".
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return text.substr(0, begin) + grouped + text.substr(end);
}

// Formats one value by the text after the colon in a `{}` field, using fmt's own spec language.
// The comma and the percent type are handled here, before fmt sees the spec.
Result<std::string> apply_spec(const Value& value, const std::string& raw_spec) {
  if (raw_spec.empty()) return to_text(value);
  std::string spec = raw_spec;
  // For a number the comma is taken out, the rest is applied, and the grouping is added last:
  // ",.2f" on 1234.5 gives "1234.50" and then "1,234.50". For other values the comma stays, since
  // it can be a fill character as in ",>5".
  if (size_t comma = spec.find(','); comma != std::string::npos && value.is_number()) {
    spec.erase(comma, 1);
    auto text = spec.empty() ? to_text(value) : apply_spec(value, spec);
    if (!text) return text;
    return group_thousands(*text);
  }
  if (!widths_fit(spec)) return fail(ErrorKind::InvalidOperation, "format width is too large");
  // The spec can't be empty here, as an empty one returned at the top and the comma branch returns
  // on every path.
  const char type = spec.back();
  // fmt reports a bad spec by throwing; this is the one place it is called with one.
  try {
    if (value.is_string()) return fmt::format(fmt::runtime("{:" + spec + "}"), *value.as_string());
    // These types go through a double even for integers, because fmt rejects a float type on an
    // integer argument. That way ".2f" on 3 gives "3.00".
    if (std::string_view("eEfFgG%").find(type) != std::string_view::npos) {
      auto number = value.as_double();
      if (!number) return fail(ErrorKind::InvalidOperation, "format spec needs a number");
      // fmt has no percent type, so the value is scaled and printed as `f`: ".1%" on 0.256 becomes
      // ".1f" on 25.6, giving "25.6%".
      if (type == '%') {
        return fmt::format(fmt::runtime("{:" + spec.substr(0, spec.size() - 1) + "f}"), *number * 100) + "%";
      }
      return fmt::format(fmt::runtime("{:" + spec + "}"), *number);
    }
    if (value.is_integer()) {
      if (auto number = value.as_int()) return fmt::format(fmt::runtime("{:" + spec + "}"), *number);
      // An integer with no int64_t reading is expected to be stored as uint64_t; std::get throws
      // for anything else, and the catch below doesn't cover that exception.
      return fmt::format(fmt::runtime("{:" + spec + "}"), std::get<uint64_t>(value.storage()));
    }
    if (value.is_float()) return fmt::format(fmt::runtime("{:" + spec + "}"), *value.as_double());
    auto text = to_text(value);
    if (!text) return text;
    return fmt::format(fmt::runtime("{:" + spec + "}"), *text);
  } catch (const fmt::format_error&) {
    return fail(ErrorKind::InvalidOperation, fmt::format("invalid format spec `{}`", spec));
  }
}

}  // namespace

// Copies plain text, turns `{{` and `}}` into single braces, and replaces each field. `{0:>5}`
// splits at the colon into field "0" and spec ">5", and apply_spec does the formatting.
Result<std::string> python_str_format(const std::string& format, const Args& args) {
  std::string out;
  size_t auto_index = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (c == '}' && i + 1 < format.size() && format[i + 1] == '}') {
      out += '}';
      ++i;
      continue;
    }
    if (c != '{') {
      out += c;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '{') {
      out += '{';
      ++i;
      continue;
    }
    // The field ends at the first closing brace, so a spec can't contain another field.
    size_t close = format.find('}', i);
    if (close == std::string::npos) return fail(ErrorKind::InvalidOperation, "single `{` in format string");
    std::string field = format.substr(i + 1, close - i - 1);
    std::string spec;
    if (size_t colon = field.find(':'); colon != std::string::npos) {
      spec = field.substr(colon + 1);
      field.resize(colon);
    }
    const Value* arg = nullptr;
    if (field.empty() || std::all_of(field.begin(), field.end(), ::isdigit)) {
      // An index past size_t's range reads as missing, like any other index past the arguments.
      size_t index = args.positional.size();
      if (field.empty()) {
        // Only empty fields move the counter, so `{} {0} {}` uses arguments 0, 0 and 1.
        index = auto_index++;
      } else {
        // from_chars leaves `index` untouched when the number is out of range, so it keeps its
        // starting value and the bound check below rejects it.
        std::from_chars(field.data(), field.data() + field.size(), index);
      }
      if (index < args.positional.size()) arg = &args.positional[index];
    } else {
      arg = args.keyword_arg(field);
    }
    if (!arg) return fail(ErrorKind::InvalidOperation, fmt::format("format field `{}` has no value", field));
    if (auto usable = check_usable(*arg); !usable) return karvo::unexpected(std::move(usable.error()));
    auto piece = apply_spec(*arg, spec);
    if (!piece) return piece;
    out += *piece;
    // The loop's own increment then steps past the closing brace.
    i = close;
  }
  return out;
}

}  // namespace karvo_jinja::render
