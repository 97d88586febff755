// Built-in filters on texts and numbers, and tojson.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "karvo-jinja/render/core.h"
#include "karvo-jinja/render/ops.h"

namespace karvo_jinja::render {
namespace {

// Replaces a missing input: an undefined value or a stored UndefinedValue error. With `boolean`
// set, false values are replaced too: `0 | default(5)` stays 0, while `0 | default(5, true)` gives
// 5. Stored errors of other kinds are passed on, not hidden by the default.
Result<Value> default_filter(const Value& input, const Args& args) {
  auto params = Params::bind(args, "default", {"default_value", "boolean"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  auto boolean = params->flag(1, false);
  if (!boolean) return karvo::unexpected(std::move(boolean.error()));
  bool missing = input.is_undefined();
  if (auto* error = std::get_if<ErrorValue>(&input.storage())) {
    if (error->error->kind != ErrorKind::UndefinedValue) return karvo::unexpected(*error->error);
    missing = true;
  }
  if (!missing && *boolean) {
    auto truth = truthy(input, true);
    if (!truth) return karvo::unexpected(std::move(truth.error()));
    missing = !*truth;
  }
  return missing ? params->value_or(0, Value(std::string())) : input;
}

// Wraps a plain text function as a filter. Any argument is refused, and the input is turned into
// text first, so numbers work as well.
Filter text_filter(std::string (*transform)(std::string_view)) {
  return [transform](const Value& input, const Args& args) -> Result<Value> {
    if (!args.positional.empty() || !args.keyword.empty()) {
      return fail(ErrorKind::TooManyArguments, "this filter takes no arguments");
    }
    auto text = to_text(input);
    if (!text) return karvo::unexpected(std::move(text.error()));
    return Value(transform(*text));
  };
}

// Jinja's title filter starts a word after spaces, dashes and opening brackets.
std::string title_filter(std::string_view text) {
  std::string out;
  std::string word;
  // Ends the current word and appends it capitalized. Empty words are skipped, so boundaries in a
  // row add nothing between them.
  auto flush = [&] {
    if (!word.empty()) out += capitalize(word);
    word.clear();
  };
  for (auto& character : utf8_chars(text)) {
    // Only one-byte characters can be boundaries; the size test keeps the first byte of a longer
    // character out of the search. `foo-bar (baz` becomes `Foo-Bar (Baz`, and the apostrophe in
    // `it's` doesn't start a new word.
    const bool boundary = character.size() == 1 &&
                          std::string_view("-({[< \t\n\r\f\v").find(character[0]) != std::string_view::npos;
    if (boundary) {
      flush();
      out += character;
    } else {
      word += character;
    }
  }
  // The last word has no boundary after it, so it has to be written here.
  flush();
  return out;
}

// Works byte by byte, which leaves UTF-8 intact because the bytes of longer characters are all
// above the ASCII range. Entities already in the text are escaped again: `&lt;` becomes
// `&amp;lt;`.
std::string escape_html(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

// Parses the whole text as an integer in `base`, or gives nothing. Callers can then try another
// reading or fall back.
std::optional<int64_t> parse_int(const std::string& raw, int base) {
  const std::string text = strip(raw, nullptr, true, true);
  std::string digits;
  for (size_t i = 0; i < text.size(); ++i) {
    // Underscores inside the text are dropped, so `1_000` reads as 1000. One at either end is kept
    // and makes the parse fail.
    if (text[i] == '_' && i > 0 && i + 1 < text.size()) continue;
    digits += text[i];
  }
  if (digits.empty()) return std::nullopt;
  // The prefix is looked for after an optional sign: `-0x1f` in base 16 becomes `-1f`, which is
  // -31.
  size_t at = (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
  if (base == 16 && digits.compare(at, 2, "0x") == 0) digits.erase(at, 2);
  if (base == 8 && digits.compare(at, 2, "0o") == 0) digits.erase(at, 2);
  if (base == 2 && digits.compare(at, 2, "0b") == 0) digits.erase(at, 2);
  // `strtoll` sets errno on failure but doesn't clear it on success, so an old value would look
  // like an overflow.
  errno = 0;
  char* end = nullptr;
  const long long number = std::strtoll(digits.c_str(), &end, base);
  // Rejects numbers out of range, trailing characters and text without digits. errno is tested
  // first because a base that `strtoll` refuses can leave `end` null.
  if (errno != 0 || *end != '\0' || end == digits.c_str()) return std::nullopt;
  return static_cast<int64_t>(number);
}

std::optional<double> parse_float(const std::string& raw) {
  const std::string text = strip(raw, nullptr, true, true);
  // `strtod` on empty text stops at the terminator and returns 0, which would pass the test below
  // as a valid number.
  if (text.empty()) return std::nullopt;
  char* end = nullptr;
  const double number = std::strtod(text.c_str(), &end);
  // Only leftover characters count as failure. `1e999` gives infinity and `nan` is accepted, so a
  // caller that needs a finite number has to check, as `int_filter` does.
  if (*end != '\0') return std::nullopt;
  return number;
}

// Doubles at or beyond this magnitude don't fit a 64-bit integer; `int` gives its default for them.
constexpr double kIntFilterLimit = 9.2e18;

Result<Value> int_filter(const Value& input, const Args& args) {
  auto params = Params::bind(args, "int", {"default", "base"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  auto base = params->integer(1, 10);
  if (!base) return karvo::unexpected(std::move(base.error()));
  Value fallback = params->value_or(0, Value(0));
  if (input.is_integer()) return input;
  if (input.is_bool()) return Value(*input.as_int());
  if (input.is_float()) {
    // Cuts toward zero, so -3.7 becomes -3. The limit is tested before the cast because casting a
    // double that doesn't fit the integer type is undefined.
    const double whole = std::trunc(*input.as_double());
    if (!std::isfinite(whole) || std::fabs(whole) >= kIntFilterLimit) return fallback;
    return Value(static_cast<int64_t>(whole));
  }
  if (auto* text = input.as_string()) {
    // The integer reading comes first because a double can't hold every 64-bit integer exactly.
    // Text such as `42.9` or `1e3` fails it and goes through the float reading, giving 42 and
    // 1000. The base applies to the first reading only.
    if (auto number = parse_int(*text, static_cast<int>(*base))) return Value(*number);
    if (auto number = parse_float(*text); number && std::isfinite(*number) && std::fabs(*number) < kIntFilterLimit) {
      return Value(static_cast<int64_t>(std::trunc(*number)));
    }
  }
  return fallback;
}

Result<Value> float_filter(const Value& input, const Args& args) {
  auto params = Params::bind(args, "float", {"default"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  // Values that convert to a double directly are done here. Text is parsed next, and whatever is
  // left gets the default, 0.0 unless one is given.
  if (auto number = input.as_double()) return Value(*number);
  if (auto* text = input.as_string()) {
    if (auto number = parse_float(*text)) return Value(*number);
  }
  return params->value_or(0, Value(0.0));
}

// The largest precision rounded through printf's exact digits; past it the scaled form is used.
constexpr int64_t kMaxPrintedPrecision = 300;

Result<Value> round_filter(const Value& input, const Args& args) {
  auto params = Params::bind(args, "round", {"precision", "method"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  auto precision = params->integer(0, 0);
  if (!precision) return karvo::unexpected(std::move(precision.error()));
  auto method = params->string(1);
  if (!method) return karvo::unexpected(std::move(method.error()));
  auto number = input.as_double();
  if (!number) {
    return fail(ErrorKind::InvalidOperation, fmt::format("`round` needs a number, not `{}`", input.kind_name()));
  }
  const std::string how = *method ? **method : "common";
  if (how != "common" && how != "ceil" && how != "floor") {
    return fail(ErrorKind::InvalidOperation, "method must be common, ceil or floor");
  }
  // `ceil` and `floor` work on the scaled number: with precision 2, 2.341 becomes 234.1, and
  // `ceil` gives 235 / 100 = 2.35 where `floor` gives 2.34.
  const double scale = std::pow(10.0, static_cast<double>(*precision));
  if (how == "ceil") return Value(std::ceil(*number * scale) / scale);
  if (how == "floor") return Value(std::floor(*number * scale) / scale);
  // A negative precision rounds left of the decimal point: with -2, 1234 scales to 12.34, rounds
  // to 12 and comes back as 1200. printf has no such precision.
  if (*precision < 0 || *precision > kMaxPrintedPrecision) return Value(std::nearbyint(*number * scale) / scale);
  // printf rounds the exact binary value half to even, as Python's round does.
  char printed[512];
  // 2.675 at precision 2 gives 2.67, since the stored double lies just below the half. The largest
  // double has 309 digits before the point, so if the buffer cuts anything, it cuts decimals. The
  // result is a float even for an integer input.
  std::snprintf(printed, sizeof printed, "%.*f", static_cast<int>(*precision), *number);
  return Value(std::strtod(printed, nullptr));
}

// Wider indents are capped rather than allowed to build huge texts.
constexpr int64_t kMaxIndentWidth = 10000;

Result<Value> indent_filter(const Value& input, const Args& args) {
  auto params = Params::bind(args, "indent", {"width", "first", "blank"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  auto input_text = to_text(input);
  if (!input_text) return karvo::unexpected(std::move(input_text.error()));
  std::string indention = "    ";
  // A text width is used as the indent itself. A number is a count of spaces, and a negative one
  // counts as 0.
  if (const Value* width = params->get(0)) {
    if (auto* text = width->as_string()) {
      indention = *text;
    } else {
      auto spaces = params->integer(0, 4);
      if (!spaces) return karvo::unexpected(std::move(spaces.error()));
      indention = std::string(static_cast<size_t>(std::clamp<int64_t>(*spaces, 0, kMaxIndentWidth)), ' ');
    }
  }
  auto first = params->flag(1, false);
  if (!first) return karvo::unexpected(std::move(first.error()));
  auto blank = params->flag(2, false);
  if (!blank) return karvo::unexpected(std::move(blank.error()));
  std::vector<std::string> lines;
  std::string current;
  // The added break closes the last line, so the loop needs no special case for it. `a` + break +
  // `b` gives two lines; a text that already ends in a line feed gives an extra empty line, which
  // keeps that final break in the output.
  const std::string text = *input_text + "\n";
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
      // A carriage return followed by a line feed is one break, not two. Breaks are written back
      // as a plain line feed whichever form they had.
      if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
      lines.push_back(std::move(current));
      current.clear();
    } else {
      current += text[i];
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  std::string out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // The first line gets no indent here; that is up to `first` below. Empty lines stay empty
    // unless `blank` is set.
    if (i > 0) {
      out += "\n";
      if (*blank || !lines[i].empty()) out += indention;
    }
    out += lines[i];
  }
  if (*first) out = indention + out;
  return Value(std::move(out));
}

void json_string(std::string& out, const std::string& text) {
  out += '"';
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = text[i];
    const size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (length == 1) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<': out += "\\u003c"; break;
        case '>': out += "\\u003e"; break;
        case '&': out += "\\u0026"; break;
        case '\'': out += "\\u0027"; break;
        default:
          if (c < 0x20 || c >= 0x80) {
            out += fmt::format("\\u{:04x}", c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    uint32_t code_point = c & (0xFF >> (length + 1));
    for (size_t next = 1; next < length && i + next < text.size(); ++next) {
      code_point = (code_point << 6) | (text[i + next] & 0x3F);
    }
    if (code_point >= 0x10000) {
      code_point -= 0x10000;
      out += fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + (code_point >> 10), 0xDC00 + (code_point & 0x3FF));
    } else {
      out += fmt::format("\\u{:04x}", code_point);
    }
    i += length;
  }
  out += '"';
}

// Deeper values are refused rather than allowed to exhaust the stack.
constexpr int kMaxJsonDepth = 200;
// Wider JSON indents are capped.
constexpr int64_t kMaxJsonIndent = 64;

// Appends `value` to `out`, calling itself for list items and map values with `level` one higher.
// A negative `indent` means one line. After a failure `out` holds a partial text, so the caller
// has to drop it.
Result<void> to_json(std::string& out, const Value& value, int indent, int level) {
  if (auto usable = check_usable(value); !usable) return usable;
  auto newline = [&](int depth) {
    if (indent >= 0) out += "\n" + std::string(static_cast<size_t>(indent * depth), ' ');
  };
  if (level > kMaxJsonDepth) return fail(ErrorKind::BadSerialization, "value is nested too deeply for JSON");
  if (value.is_none()) {
    out += "null";
  } else if (value.is_bool()) {
    out += value.as_bool_unchecked() ? "true" : "false";
  } else if (value.is_integer() || value.is_float()) {
    out += *to_text(value);
  } else if (auto* text = value.as_string()) {
    json_string(out, *text);
  } else if (auto* list = value.as_list()) {
    // Returned early so that an empty list stays `[]` with an indent too, instead of being split
    // over two lines. Maps do the same.
    if (list->empty()) return out += "[]", Result<void>{};
    out += "[";
    for (size_t i = 0; i < list->size(); ++i) {
      // With an indent the line break follows the comma, so no space is written before it.
      if (i) out += indent >= 0 ? "," : ", ";
      newline(level + 1);
      if (auto written = to_json(out, (*list)[i], indent, level + 1); !written) return written;
    }
    newline(level);
    out += "]";
  } else if (auto* map = value.as_map()) {
    if (map->empty()) return out += "{}", Result<void>{};
    // Keys are turned into text before sorting, and the values are only pointed at, which holds
    // because the map outlives this call.
    std::vector<std::pair<std::string, const Value*>> entries;
    for (const auto& [key, entry_value] : *map) {
      auto key_text = key.is_none() ? Result<std::string>(std::string("null")) : to_text(key);
      if (!key_text) return karvo::unexpected(std::move(key_text.error()));
      entries.emplace_back(*key_text, &entry_value);
    }
    // Sorts by key text, so the key 10 comes before 9. Keys that give the same text, such as 1 and
    // `1` as a string, are both written and keep the map's order.
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& left, const auto& right) { return left.first < right.first; });
    out += "{";
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i) out += indent >= 0 ? "," : ", ";
      newline(level + 1);
      json_string(out, entries[i].first);
      out += ": ";
      if (auto written = to_json(out, *entries[i].second, indent, level + 1); !written) return written;
    }
    newline(level);
    out += "}";
  } else {
    return fail(ErrorKind::BadSerialization, fmt::format("`{}` can't be written as JSON", value.kind_name()));
  }
  return {};
}

Result<Value> tojson_filter(const Value& input, const Args& args) {
  auto params = Params::bind(args, "tojson", {"indent"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  // -1 selects the one-line form, also when the argument is none. That differs from an indent of
  // 0, which still breaks lines. The clamp keeps the width small enough for the cast and for the
  // multiplication by depth in `to_json`.
  int indent = -1;
  if (params->get(0) && !params->get(0)->is_none()) {
    auto width = params->integer(0, 0);
    if (!width) return karvo::unexpected(std::move(width.error()));
    indent = static_cast<int>(std::clamp<int64_t>(*width, 0, kMaxJsonIndent));
  }
  std::string out;
  if (auto written = to_json(out, input, indent, 0); !written) return karvo::unexpected(std::move(written.error()));
  return Value(std::move(out));
}

// Wider centring is capped rather than allowed to build huge texts.
constexpr int64_t kMaxCenterWidth = 100000;

Result<Value> center_filter(const Value& input, const Args& args) {
  auto params = Params::bind(args, "center", {"width"});
  if (!params) return karvo::unexpected(std::move(params.error()));
  auto width = params->integer(0, 80);
  if (!width) return karvo::unexpected(std::move(width.error()));
  auto text = to_text(input);
  if (!text) return karvo::unexpected(std::move(text.error()));
  // Counts characters, not bytes, so accented text is centred by its visible letters. A width no
  // larger than this, negative ones included, returns the text unchanged.
  const auto length = static_cast<int64_t>(utf8_length(*text));
  if (*width <= length) return Value(*text);
  const int64_t total = std::min<int64_t>(*width, kMaxCenterWidth) - length;
  // CPython's rule for which side gets the odd space.
  const int64_t left = total / 2 + (total & *width & 1);
  // `ab` in width 5 has 3 spaces to share: 3 / 2 is 1, and the odd bit of both 3 and 5 adds 1, so
  // 2 go left and 1 right. `abc` in width 6 also has 3, but 6 is even, so 1 goes left and 2 right.
  return Value(std::string(static_cast<size_t>(left), ' ') + *text +
               std::string(static_cast<size_t>(total - left), ' '));
}

Result<Value> abs_filter(const Value& input, const Args&) {
  if (input.is_float()) return Value(std::fabs(*input.as_double()));
  if (!input.is_integer() && !input.is_bool()) {
    return fail(ErrorKind::InvalidOperation, fmt::format("`abs` needs a number, not `{}`", input.kind_name()));
  }
  auto number = input.as_int();
  // An integer that `as_int` can't give is passed through as it is.
  if (!number) return input;
  // Left to `negate` because the lowest 64-bit integer has no positive counterpart in that type,
  // so a plain minus would overflow.
  if (*number < 0) return negate(input);
  return Value(*number);
}

Result<Value> format_filter(const Value& input, const Args& args) {
  auto text = to_text(input);
  if (!text) return karvo::unexpected(std::move(text.error()));
  if (!args.positional.empty() && !args.keyword.empty()) {
    return fail(ErrorKind::InvalidOperation, "`format` takes positional or keyword arguments, not both");
  }
  Map named;
  for (const auto& [name, value] : args.keyword) named.set(Value(name), value);
  // The input is the pattern. Positional arguments become a list for `%s`, and keywords a map for
  // `%(name)s`. One call can't use both, which is why mixing them is refused above.
  Value values = args.keyword.empty() ? Value(args.positional) : Value(std::move(named));
  auto formatted = percent_format(*text, values);
  if (!formatted) return karvo::unexpected(std::move(formatted.error()));
  return Value(std::move(*formatted));
}

}  // namespace

void register_filters(Core& core) {
  auto& filters = core.filters;
  filters["default"] = default_filter;
  filters["d"] = default_filter;
  filters["upper"] = text_filter(to_upper);
  filters["lower"] = text_filter(to_lower);
  filters["capitalize"] = text_filter(capitalize);
  filters["title"] = text_filter(title_filter);
  filters["escape"] = text_filter(escape_html);
  filters["e"] = text_filter(escape_html);
  // Returns the input unchanged, keeping its type, and ignores arguments.
  filters["safe"] = [](const Value& input, const Args&) -> Result<Value> { return input; };
  filters["string"] = [](const Value& input, const Args&) -> Result<Value> {
    auto text = to_text(input);
    if (!text) return karvo::unexpected(std::move(text.error()));
    return Value(std::move(*text));
  };
  filters["trim"] = [](const Value& input, const Args& args) -> Result<Value> {
    auto params = Params::bind(args, "trim", {"chars"});
    if (!params) return karvo::unexpected(std::move(params.error()));
    auto chars = params->string(0);
    if (!chars) return karvo::unexpected(std::move(chars.error()));
    auto text = to_text(input);
    if (!text) return karvo::unexpected(std::move(text.error()));
    return Value(strip(*text, *chars, true, true));
  };
  filters["replace"] = [](const Value& input, const Args& args) -> Result<Value> {
    auto text = to_text(input);
    if (!text) return karvo::unexpected(std::move(text.error()));
    // The input is turned into text first, so numbers can be used too; the arguments go unchanged
    // to the string method, which deals with them.
    return call_method(Value(*text), "replace", args);
  };
  filters["int"] = int_filter;
  filters["float"] = float_filter;
  filters["round"] = round_filter;
  filters["abs"] = abs_filter;
  filters["indent"] = indent_filter;
  filters["tojson"] = tojson_filter;
  filters["center"] = center_filter;
  filters["format"] = format_filter;
  filters["wordcount"] = [](const Value& input, const Args&) -> Result<Value> {
    auto text = to_text(input);
    if (!text) return karvo::unexpected(std::move(text.error()));
    // Counts the pieces of a `split` without arguments, so what separates words is decided by that
    // string method.
    auto words = call_method(Value(*text), "split", Args{});
    if (!words) return karvo::unexpected(std::move(words.error()));
    return Value(static_cast<int64_t>(words->as_list()->size()));
  };
  // These run last, so a name they also register would replace the one set above.
  register_sequence_filters(core);
  register_select_filters(core);
}

}  // namespace karvo_jinja::render
