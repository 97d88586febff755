// Built-in filters on texts and numbers, and tojson.
#include <fmt/format.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "karvo-jinja/render/core.h"
#include "karvo-jinja/render/ops.h"
#include "karvo-jinja/render/params.h"

namespace karvo_jinja::render {
namespace {

Result<std::string> text_input(const Value& v) { return to_text(v); }

Result<Value> default_filter(const Value& v, const Args& args) {
  KJ_TRY(p, Params::bind(args, "default", {"default_value", "boolean"}));
  KJ_TRY(boolean, p.flag(1, false));
  bool missing = v.is_undefined();
  if (auto* e = std::get_if<ErrorValue>(&v.storage())) {
    if (e->error->kind != ErrorKind::UndefinedValue) return karvo::unexpected(*e->error);
    missing = true;
  }
  if (!missing && boolean) {
    KJ_TRY(t, truthy(v, true));
    missing = !t;
  }
  return missing ? p.value_or(0, Value(std::string())) : v;
}

Filter text_filter(std::string (*f)(std::string_view)) {
  return [f](const Value& v, const Args& args) -> Result<Value> {
    if (!args.positional.empty() || !args.keyword.empty()) {
      return fail(ErrorKind::TooManyArguments, "this filter takes no arguments");
    }
    KJ_TRY(s, text_input(v));
    return Value(f(s));
  };
}

// Jinja's title filter starts a word after spaces, dashes and opening brackets.
std::string title_filter(std::string_view s) {
  std::string out;
  std::string word;
  auto flush = [&] {
    if (!word.empty()) out += capitalize(word);
    word.clear();
  };
  for (auto& ch : utf8_chars(s)) {
    bool boundary = ch.size() == 1 && std::string_view("-({[< \t\n\r\f\v").find(ch[0]) != std::string_view::npos;
    if (boundary) {
      flush();
      out += ch;
    } else {
      word += ch;
    }
  }
  flush();
  return out;
}

std::string escape_html(std::string_view s) {
  std::string out;
  for (char c : s) {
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

std::optional<int64_t> parse_int(std::string s, int base) {
  s = strip(s, nullptr, true, true);
  std::string digits;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '_' && i > 0 && i + 1 < s.size()) continue;
    digits += s[i];
  }
  if (digits.empty()) return std::nullopt;
  size_t at = (digits[0] == '-' || digits[0] == '+') ? 1 : 0;
  if (base == 16 && digits.compare(at, 2, "0x") == 0) digits.erase(at, 2);
  if (base == 8 && digits.compare(at, 2, "0o") == 0) digits.erase(at, 2);
  if (base == 2 && digits.compare(at, 2, "0b") == 0) digits.erase(at, 2);
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(digits.c_str(), &end, base);
  if (errno != 0 || *end != '\0' || end == digits.c_str()) return std::nullopt;
  return static_cast<int64_t>(n);
}

std::optional<double> parse_float(const std::string& raw) {
  std::string s = strip(raw, nullptr, true, true);
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (*end != '\0') return std::nullopt;
  return d;
}

Result<Value> int_filter(const Value& v, const Args& args) {
  KJ_TRY(p, Params::bind(args, "int", {"default", "base"}));
  KJ_TRY(base, p.integer(1, 10));
  Value fallback = p.value_or(0, Value(0));
  if (v.is_integer()) return v;
  if (v.is_bool()) return Value(*v.as_int());
  if (v.is_float()) {
    double d = std::trunc(*v.as_double());
    if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) return fallback;
    return Value(static_cast<int64_t>(d));
  }
  if (auto* s = v.as_string()) {
    if (auto n = parse_int(*s, static_cast<int>(base))) return Value(*n);
    if (auto d = parse_float(*s); d && std::isfinite(*d) && std::fabs(*d) < 9.2e18) {
      return Value(static_cast<int64_t>(std::trunc(*d)));
    }
  }
  return fallback;
}

Result<Value> float_filter(const Value& v, const Args& args) {
  KJ_TRY(p, Params::bind(args, "float", {"default"}));
  if (auto d = v.as_double()) return Value(*d);
  if (auto* s = v.as_string()) {
    if (auto d = parse_float(*s)) return Value(*d);
  }
  return p.value_or(0, Value(0.0));
}

Result<Value> round_filter(const Value& v, const Args& args) {
  KJ_TRY(p, Params::bind(args, "round", {"precision", "method"}));
  KJ_TRY(precision, p.integer(0, 0));
  KJ_TRY(method, p.string(1));
  auto d = v.as_double();
  if (!d) return fail(ErrorKind::InvalidOperation, fmt::format("`round` needs a number, not `{}`", v.kind_name()));
  std::string m = method ? *method : "common";
  if (m != "common" && m != "ceil" && m != "floor") {
    return fail(ErrorKind::InvalidOperation, "method must be common, ceil or floor");
  }
  double scale = std::pow(10.0, static_cast<double>(precision));
  if (m == "ceil") return Value(std::ceil(*d * scale) / scale);
  if (m == "floor") return Value(std::floor(*d * scale) / scale);
  if (precision < 0 || precision > 300) return Value(std::nearbyint(*d * scale) / scale);
  // printf rounds the exact binary value half to even, as Python's round does.
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(precision), *d);
  return Value(std::strtod(buf, nullptr));
}

Result<Value> indent_filter(const Value& v, const Args& args) {
  KJ_TRY(p, Params::bind(args, "indent", {"width", "first", "blank"}));
  KJ_TRY(s, text_input(v));
  std::string indention = "    ";
  if (const Value* w = p.get(0)) {
    if (auto* text = w->as_string()) {
      indention = *text;
    } else {
      KJ_TRY(n, p.integer(0, 4));
      indention = std::string(static_cast<size_t>(std::max<int64_t>(0, std::min<int64_t>(n, 10000))), ' ');
    }
  }
  KJ_TRY(first, p.flag(1, false));
  KJ_TRY(blank, p.flag(2, false));
  std::vector<std::string> lines;
  std::string current;
  std::string text = s + "\n";
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' || text[i] == '\n') {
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
    if (i > 0) {
      out += "\n";
      if (blank || !lines[i].empty()) out += indention;
    }
    out += lines[i];
  }
  if (first) out = indention + out;
  return Value(std::move(out));
}

void json_string(std::string& out, const std::string& s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    unsigned char c = s[i];
    size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    if (len == 1) {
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
    uint32_t cp = c & (0xFF >> (len + 1));
    for (size_t k = 1; k < len && i + k < s.size(); ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += fmt::format("\\u{:04x}\\u{:04x}", 0xD800 + (cp >> 10), 0xDC00 + (cp & 0x3FF));
    } else {
      out += fmt::format("\\u{:04x}", cp);
    }
    i += len;
  }
  out += '"';
}

Result<void> to_json(std::string& out, const Value& v, int indent, int level) {
  if (auto r = check_usable(v); !r) return r;
  auto newline = [&](int lvl) {
    if (indent >= 0) out += "\n" + std::string(static_cast<size_t>(indent * lvl), ' ');
  };
  if (level > 200) return fail(ErrorKind::BadSerialization, "value is nested too deeply for JSON");
  if (v.is_none()) {
    out += "null";
  } else if (v.is_bool()) {
    out += v.as_bool_unchecked() ? "true" : "false";
  } else if (v.is_integer() || v.is_float()) {
    out += *to_text(v);
  } else if (auto* s = v.as_string()) {
    json_string(out, *s);
  } else if (auto* l = v.as_list()) {
    if (l->empty()) return out += "[]", Result<void>{};
    out += "[";
    for (size_t i = 0; i < l->size(); ++i) {
      if (i) out += indent >= 0 ? "," : ", ";
      newline(level + 1);
      if (auto r = to_json(out, (*l)[i], indent, level + 1); !r) return r;
    }
    newline(level);
    out += "]";
  } else if (auto* m = v.as_map()) {
    if (m->empty()) return out += "{}", Result<void>{};
    std::vector<std::pair<std::string, const Value*>> entries;
    for (const auto& [k, val] : *m) {
      auto key = k.is_none() ? Result<std::string>(std::string("null")) : to_text(k);
      if (!key) return karvo::unexpected(std::move(key.error()));
      entries.emplace_back(*key, &val);
    }
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    out += "{";
    for (size_t i = 0; i < entries.size(); ++i) {
      if (i) out += indent >= 0 ? "," : ", ";
      newline(level + 1);
      json_string(out, entries[i].first);
      out += ": ";
      if (auto r = to_json(out, *entries[i].second, indent, level + 1); !r) return r;
    }
    newline(level);
    out += "}";
  } else {
    return fail(ErrorKind::BadSerialization, fmt::format("`{}` can't be written as JSON", v.kind_name()));
  }
  return {};
}

Result<Value> tojson_filter(const Value& v, const Args& args) {
  KJ_TRY(p, Params::bind(args, "tojson", {"indent"}));
  int indent = -1;
  if (p.get(0) && !p.get(0)->is_none()) {
    KJ_TRY(n, p.integer(0, 0));
    indent = static_cast<int>(std::clamp<int64_t>(n, 0, 64));
  }
  std::string out;
  if (auto r = to_json(out, v, indent, 0); !r) return karvo::unexpected(std::move(r.error()));
  return Value(std::move(out));
}

Result<Value> center_filter(const Value& v, const Args& args) {
  KJ_TRY(p, Params::bind(args, "center", {"width"}));
  KJ_TRY(width, p.integer(0, 80));
  KJ_TRY(s, text_input(v));
  int64_t len = static_cast<int64_t>(utf8_length(s));
  if (width <= len) return Value(s);
  int64_t total = std::min<int64_t>(width, 100000) - len;
  // CPython's rule for which side gets the odd space.
  int64_t left = total / 2 + (total & width & 1);
  return Value(std::string(static_cast<size_t>(left), ' ') + s + std::string(static_cast<size_t>(total - left), ' '));
}

}  // namespace

void register_filters(Core& core) {
  auto& f = core.filters;
  f["default"] = default_filter;
  f["d"] = default_filter;
  f["upper"] = text_filter(to_upper);
  f["lower"] = text_filter(to_lower);
  f["capitalize"] = text_filter(capitalize);
  f["title"] = text_filter(title_filter);
  f["escape"] = text_filter(escape_html);
  f["e"] = text_filter(escape_html);
  f["safe"] = [](const Value& v, const Args&) -> Result<Value> { return v; };
  f["string"] = [](const Value& v, const Args&) -> Result<Value> {
    KJ_TRY(s, to_text(v));
    return Value(std::move(s));
  };
  f["trim"] = [](const Value& v, const Args& args) -> Result<Value> {
    KJ_TRY(p, Params::bind(args, "trim", {"chars"}));
    KJ_TRY(chars, p.string(0));
    KJ_TRY(s, text_input(v));
    return Value(strip(s, chars, true, true));
  };
  f["replace"] = [](const Value& v, const Args& args) -> Result<Value> {
    KJ_TRY(s, text_input(v));
    return call_method(Value(s), "replace", args);
  };
  f["int"] = int_filter;
  f["float"] = float_filter;
  f["round"] = round_filter;
  f["abs"] = [](const Value& v, const Args&) -> Result<Value> {
    if (v.is_float()) return Value(std::fabs(*v.as_double()));
    if (!v.is_integer() && !v.is_bool()) {
      return fail(ErrorKind::InvalidOperation, fmt::format("`abs` needs a number, not `{}`", v.kind_name()));
    }
    auto n = v.as_int();
    if (!n) return v;
    if (*n < 0) return negate(v);
    return Value(*n);
  };
  f["indent"] = indent_filter;
  f["tojson"] = tojson_filter;
  f["center"] = center_filter;
  f["format"] = [](const Value& v, const Args& args) -> Result<Value> {
    KJ_TRY(s, text_input(v));
    if (!args.positional.empty() && !args.keyword.empty()) {
      return fail(ErrorKind::InvalidOperation, "`format` takes positional or keyword arguments, not both");
    }
    Map named;
    for (const auto& [k, val] : args.keyword) named.set(Value(k), val);
    Value values = args.keyword.empty() ? Value(args.positional) : Value(std::move(named));
    KJ_TRY(out, percent_format(s, values));
    return Value(std::move(out));
  };
  f["wordcount"] = [](const Value& v, const Args&) -> Result<Value> {
    KJ_TRY(s, text_input(v));
    KJ_TRY(words, call_method(Value(s), "split", Args{}));
    return Value(static_cast<int64_t>(words.as_list()->size()));
  };
  register_sequence_filters(core);
}

}  // namespace karvo_jinja::render
