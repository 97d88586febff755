// Python's two string formatting styles: `"%s" % x` (and the `format`
// filter) and `"{}".format(x)`.
#include <fmt/format.h>

#include <algorithm>
#include <cstdio>

#include "karvo-jinja/render/ops.h"
#include "karvo-jinja/render/params.h"

namespace karvo_jinja::render {

namespace {

// A field wider than this is a mistake that would only exhaust memory.
constexpr unsigned long kMaxWidth = 100000;

// Whether every run of digits in a format spec stays within kMaxWidth.
bool widths_fit(std::string_view spec) {
  unsigned long n = 0;
  for (char c : spec) {
    if (c >= '0' && c <= '9') {
      n = n * 10 + static_cast<unsigned long>(c - '0');
      if (n > kMaxWidth) return false;
    } else {
      n = 0;
    }
  }
  return true;
}

std::string python_repr(const Value& v) {
  if (auto* s = v.as_string()) {
    std::string out = "'";
    for (char c : *s) {
      if (c == '\'' || c == '\\') out += '\\';
      out += c;
    }
    return out + "'";
  }
  auto text = to_text(v);
  return text ? *text : std::string();
}

Result<std::string> format_one(char type, const std::string& flags, const Value& v) {
  if (!widths_fit(flags)) return fail(ErrorKind::InvalidOperation, "format width is too large");
  if (type == 's' || type == 'r') {
    std::string text;
    if (type == 'r') {
      text = python_repr(v);
    } else {
      KJ_TRY(t, to_text(v));
      text = t;
    }
    size_t width = 0;
    bool left = flags.find('-') != std::string::npos;
    std::string digits;
    for (char c : flags) {
      if (c == '.') break;
      if (c >= '0' && c <= '9') digits += c;
    }
    if (!digits.empty()) width = std::stoul(digits);
    if (size_t dot = flags.find('.'); dot != std::string::npos) {
      auto chars = utf8_chars(text);
      size_t precision = std::stoul("0" + flags.substr(dot + 1));
      if (chars.size() > precision) {
        text.clear();
        for (size_t i = 0; i < precision; ++i) text += chars[i];
      }
    }
    size_t len = utf8_length(text);
    if (len < width) text = left ? text + std::string(width - len, ' ') : std::string(width - len, ' ') + text;
    return text;
  }
  char buf[512];
  std::string spec = "%" + flags;
  if (std::string_view("diouxXc").find(type) != std::string_view::npos) {
    if (type == 'i' || type == 'u') type = 'd';
    auto d = v.as_double();
    if (!d) return fail(ErrorKind::InvalidOperation, fmt::format("%{} format needs a number, not `{}`", type, v.kind_name()));
    long long n = v.as_int() ? *v.as_int() : static_cast<long long>(*d);
    spec += std::string("ll") + type;
    std::snprintf(buf, sizeof buf, spec.c_str(), n);
    return std::string(buf);
  }
  auto d = v.as_double();
  if (!d) return fail(ErrorKind::InvalidOperation, fmt::format("%{} format needs a number, not `{}`", type, v.kind_name()));
  spec += type;
  std::snprintf(buf, sizeof buf, spec.c_str(), *d);
  return std::string(buf);
}

}  // namespace

Result<std::string> percent_format(const std::string& format, const Value& values) {
  List positional;
  const Map* named = values.as_map();
  if (auto* l = values.as_list()) {
    positional = *l;
  } else if (!named) {
    positional.push_back(values);
  }
  std::string out;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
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
      i = close + 1;
    }
    std::string flags;
    while (i < format.size() && std::string_view("-+ #0123456789.").find(format[i]) != std::string_view::npos) {
      flags += format[i++];
    }
    if (i >= format.size()) return fail(ErrorKind::InvalidOperation, "incomplete format");
    char type = format[i];
    if (std::string_view("sridouxXeEfFgGc").find(type) == std::string_view::npos) {
      return fail(ErrorKind::InvalidOperation, fmt::format("unsupported format character `{}`", type));
    }
    if (!arg) {
      if (next >= positional.size()) return fail(ErrorKind::InvalidOperation, "not enough arguments for format string");
      arg = &positional[next++];
    }
    if (auto r = check_usable(*arg); !r) return karvo::unexpected(std::move(r.error()));
    KJ_TRY(piece, format_one(type, flags, *arg));
    out += piece;
  }
  if (!named && next < positional.size()) {
    return fail(ErrorKind::InvalidOperation, "not all arguments converted during string formatting");
  }
  return out;
}

namespace {

// Puts "," between groups of three digits in the integer part of a number.
std::string group_thousands(const std::string& text) {
  size_t begin = text.find_first_of("0123456789");
  if (begin == std::string::npos) return text;
  size_t end = begin;
  while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
  std::string digits = text.substr(begin, end - begin);
  std::string grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) grouped += ',';
    grouped += digits[i];
  }
  return text.substr(0, begin) + grouped + text.substr(end);
}

Result<std::string> apply_spec(const Value& v, const std::string& raw_spec) {
  if (raw_spec.empty()) return to_text(v);
  std::string spec = raw_spec;
  if (size_t comma = spec.find(','); comma != std::string::npos && v.is_number()) {
    spec.erase(comma, 1);
    auto text = spec.empty() ? to_text(v) : apply_spec(v, spec);
    if (!text) return text;
    return group_thousands(*text);
  }
  if (!widths_fit(spec)) return fail(ErrorKind::InvalidOperation, "format width is too large");
  char type = spec.back();
  try {
    if (v.is_string()) return fmt::format(fmt::runtime("{:" + spec + "}"), *v.as_string());
    if (std::string_view("eEfFgG%").find(type) != std::string_view::npos) {
      auto d = v.as_double();
      if (!d) return fail(ErrorKind::InvalidOperation, "format spec needs a number");
      if (type == '%') return fmt::format(fmt::runtime("{:" + spec.substr(0, spec.size() - 1) + "f}"), *d * 100) + "%";
      return fmt::format(fmt::runtime("{:" + spec + "}"), *d);
    }
    if (v.is_integer()) {
      if (auto i = v.as_int()) return fmt::format(fmt::runtime("{:" + spec + "}"), *i);
      return fmt::format(fmt::runtime("{:" + spec + "}"), std::get<uint64_t>(v.storage()));
    }
    if (v.is_float()) return fmt::format(fmt::runtime("{:" + spec + "}"), *v.as_double());
    KJ_TRY(text, to_text(v));
    return fmt::format(fmt::runtime("{:" + spec + "}"), text);
  } catch (const fmt::format_error&) {
    return fail(ErrorKind::InvalidOperation, fmt::format("invalid format spec `{}`", spec));
  }
}

}  // namespace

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
      size_t index = field.empty() ? auto_index++ : std::stoul(field);
      if (index < args.positional.size()) arg = &args.positional[index];
    } else {
      arg = args.keyword_arg(field);
    }
    if (!arg) return fail(ErrorKind::InvalidOperation, fmt::format("format field `{}` has no value", field));
    if (auto r = check_usable(*arg); !r) return karvo::unexpected(std::move(r.error()));
    KJ_TRY(piece, apply_spec(*arg, spec));
    out += piece;
    i = close;
  }
  return out;
}

}  // namespace karvo_jinja::render
