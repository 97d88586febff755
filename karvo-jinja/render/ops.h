// Operations on values that templates and built-in filters share: truth,
// iteration and text (ops.cpp), arithmetic.cpp, comparison.cpp, access.cpp,
// methods of strings, lists and maps (methods.cpp) and formatting
// (format.cpp). They return errors without a position; the evaluator adds
// the template name and line.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-jinja/syntax/ast.h"
#include "karvo-jinja/value.h"

namespace karvo_jinja::render {

/// Fails for undefined values (strict) and error values.
Result<void> check_usable(const Value& value);
Result<bool> truthy(const Value& value, bool strict);
/// The items a `for` loop visits: list items, map keys, characters, object items.
Result<List> iterate(const Value& value, bool strict);

/// Integers and booleans widened, so no sum or product of two of them overflows.
__extension__ typedef __int128 Wide;
/// Nothing for values other than integers and booleans.
std::optional<Wide> as_wide(const Value& value);
inline bool is_numeric(const Value& value) { return value.is_number() || value.is_bool(); }
Result<Value> binary_op(syntax::BinaryOp op, const Value& left, const Value& right);
Result<Value> negate(const Value& value);

Result<bool> compare_op(syntax::CompareOp op, const Value& left, const Value& right);
/// Ordering for comparisons and sorting: negative, zero or positive.
Result<int> order(const Value& left, const Value& right, bool case_sensitive = true);
Result<bool> contains(const Value& container, const Value& item);

Result<Value> get_attr(const Value& value, std::string_view name);
Result<Value> get_item(const Value& value, const Value& key);
Result<Value> slice(const Value& value, const Value& start, const Value& stop, const Value& step);
/// `a.b.0` paths as filters' `attribute=` arguments take them.
Result<Value> get_path(const Value& value, std::string_view path);
Result<Value> call_value(const Value& value, const Args& args);

Result<Value> call_method(const Value& value, std::string_view name, const Args& args);
Result<std::string> to_text(const Value& value);
/// Python's `%` formatting of a string with one value or a list of values.
Result<std::string> percent_format(const std::string& format, const Value& values);
Result<std::string> python_str_format(const std::string& format, const Args& args);

std::vector<std::string> utf8_chars(std::string_view text);
size_t utf8_length(std::string_view text);
/// Upper-cases as the `upper` filter does; `to_lower` is public in value.h.
std::string to_upper(std::string_view text);
std::string capitalize(std::string_view text);
std::string title_case(std::string_view text);
/// Strips `chars`, or whitespace when null, from the chosen ends.
std::string strip(std::string_view text, const std::string* chars, bool left, bool right);

}  // namespace karvo_jinja::render
