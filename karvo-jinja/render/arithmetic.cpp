// Arithmetic of template values: integers in 128 bits so no sum or product
// of two 64-bit values overflows unseen, floats as Python computes them,
// string and list concatenation and repetition, and `%` formatting.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "karvo-jinja/render/ops.h"

namespace karvo_jinja::render {
namespace {

// Repeating a string or list beyond this many bytes or items is a runaway template.
constexpr Wide kMaxRepeatedSize = Wide{1} << 27;

// Narrows a result to a stored integer, preferring the signed type whenever it fits. So 2^63 is
// kept as unsigned, while 2^64 and anything below -2^63 are reported as overflow.
Result<Value> from_wide(Wide wide) {
  if (wide >= std::numeric_limits<int64_t>::min() && wide <= std::numeric_limits<int64_t>::max()) {
    return Value(static_cast<int64_t>(wide));
  }
  if (wide > 0 && wide <= Wide{std::numeric_limits<uint64_t>::max()}) return Value(static_cast<uint64_t>(wide));
  return fail(ErrorKind::InvalidOperation, "integer overflow");
}

std::string_view op_text(syntax::BinaryOp op) {
  switch (op) {
    case syntax::BinaryOp::Add: return "+";
    case syntax::BinaryOp::Sub: return "-";
    case syntax::BinaryOp::Mul: return "*";
    case syntax::BinaryOp::Div: return "/";
    case syntax::BinaryOp::FloorDiv: return "//";
    case syntax::BinaryOp::Mod: return "%";
    case syntax::BinaryOp::Pow: return "**";
    case syntax::BinaryOp::Concat: return "~";
    case syntax::BinaryOp::And: return "and";
    case syntax::BinaryOp::Or: return "or";
  }
  return "?";
}

// Shared by the places that run out of rules for a pair of operands, so the message names the
// operator as templates write it.
karvo::Unexpected<Error> unsupported(syntax::BinaryOp op, const Value& left, const Value& right) {
  return fail(ErrorKind::InvalidOperation, fmt::format("unsupported operand types for {}: `{}` and `{}`", op_text(op),
                                                       left.kind_name(), right.kind_name()));
}

// The count must be an integer or bool and the sequence a string or list, as both are dereferenced
// unchecked; binary_op tests this before calling.
Result<Value> repeat(const Value& sequence, const Value& count) {
  // A negative count acts as zero and gives an empty string or list.
  const Wide times = std::max<Wide>(*as_wide(count), 0);
  if (auto* text = sequence.as_string()) {
    // Checked before anything is built, and in Wide, so that a huge count can't wrap round to a
    // small product.
    if (times * text->size() > kMaxRepeatedSize) {
      return fail(ErrorKind::InvalidOperation, "repeated string is too long");
    }
    std::string out;
    for (Wide i = 0; i < times; ++i) out += *text;
    return Value(std::move(out));
  }
  const List& items = *sequence.as_list();
  if (times * items.size() > kMaxRepeatedSize) return fail(ErrorKind::InvalidOperation, "repeated list is too long");
  List out;
  for (Wide i = 0; i < times; ++i) out.insert(out.end(), items.begin(), items.end());
  return Value(std::move(out));
}

// Raises by repeated squaring, one step per bit of the exponent. For 3 ** 5 the bits are 101: the
// result becomes 3, the base goes to 9 and then 81, and 3 * 81 gives 243. The exponent must not be
// negative; zero gives 1.
Result<Value> int_pow(Wide base, Wide exponent) {
  Wide result = 1;
  const Wide limit = Wide{std::numeric_limits<uint64_t>::max()};
  while (exponent > 0) {
    if (exponent & 1) {
      result *= base;
      if (result > limit || result < -limit) return fail(ErrorKind::InvalidOperation, "integer overflow");
    }
    exponent >>= 1;
    // Squares only while bits remain. For 2 ** 32 the last base is 2^32; squaring it once more
    // would give 2^64, pass the limit and fail a power that fits.
    if (exponent > 0) {
      base *= base;
      if (base > limit || base < -limit) return fail(ErrorKind::InvalidOperation, "integer overflow");
    }
  }
  return from_wide(result);
}

/// Python's integer arithmetic: floor division and a remainder with the divisor's sign.
/// Nothing when `op` isn't arithmetic, so the caller reports the operand types.
std::optional<Result<Value>> integer_arithmetic(syntax::BinaryOp op, Wide left, Wide right) {
  using syntax::BinaryOp;
  switch (op) {
    case BinaryOp::Add: return from_wide(left + right);
    case BinaryOp::Sub: return from_wide(left - right);
    case BinaryOp::Mul: return from_wide(left * right);
    // Division gives a float even when it comes out even, so 4 / 2 is 2.0.
    case BinaryOp::Div:
      if (right == 0) return fail(ErrorKind::InvalidOperation, "division by zero");
      return Value(static_cast<double>(left) / static_cast<double>(right));
    case BinaryOp::FloorDiv:
    case BinaryOp::Mod: {
      if (right == 0) return fail(ErrorKind::InvalidOperation, "division by zero");
      Wide quotient = left / right;
      Wide remainder = left % right;
      // C++ truncates towards zero, so a non-zero remainder whose sign differs from the divisor's
      // needs one step down. For -7 and 2, C++ gives -3 and -1, corrected to -4 and 1. The two
      // changes belong together: they keep quotient * right + remainder equal to left.
      if (remainder != 0 && ((remainder < 0) != (right < 0))) {
        quotient -= 1;
        remainder += right;
      }
      return from_wide(op == BinaryOp::FloorDiv ? quotient : remainder);
    }
    case BinaryOp::Pow:
      // Exact while the exponent is zero or more; a negative one leaves the integers, so 2 ** -1
      // is 0.5.
      if (right >= 0) return int_pow(left, right);
      return Value(std::pow(static_cast<double>(left), static_cast<double>(right)));
    case BinaryOp::Concat:
    case BinaryOp::And:
    case BinaryOp::Or: return std::nullopt;
  }
  return std::nullopt;
}

// The double counterpart of integer_arithmetic, with the same convention of returning nothing for
// operators that aren't arithmetic. Zero divisors are refused explicitly because IEEE division
// would return infinity or NaN instead of failing.
std::optional<Result<Value>> float_arithmetic(syntax::BinaryOp op, double left, double right) {
  using syntax::BinaryOp;
  switch (op) {
    case BinaryOp::Add: return Value(left + right);
    case BinaryOp::Sub: return Value(left - right);
    case BinaryOp::Mul: return Value(left * right);
    case BinaryOp::Div:
      if (right == 0) return fail(ErrorKind::InvalidOperation, "division by zero");
      return Value(left / right);
    case BinaryOp::FloorDiv:
      if (right == 0) return fail(ErrorKind::InvalidOperation, "division by zero");
      return Value(std::floor(left / right));
    case BinaryOp::Mod: {
      if (right == 0) return fail(ErrorKind::InvalidOperation, "division by zero");
      double remainder = std::fmod(left, right);
      // fmod takes the sign of the left operand, so -7.5 % 2 first gives -1.5 and becomes 0.5
      // here.
      if (remainder != 0 && ((remainder < 0) != (right < 0))) remainder += right;
      return Value(remainder);
    }
    case BinaryOp::Pow: return Value(std::pow(left, right));
    case BinaryOp::Concat:
    case BinaryOp::And:
    case BinaryOp::Or: return std::nullopt;
  }
  return std::nullopt;
}

// Both operands must be numeric. Two integers or bools stay exact, so true + true is 2; one float
// is enough to move both sides to double, where large integers may lose digits.
Result<Value> arithmetic(syntax::BinaryOp op, const Value& left, const Value& right) {
  auto wide_left = as_wide(left);
  auto wide_right = as_wide(right);
  if (wide_left && wide_right) {
    if (auto result = integer_arithmetic(op, *wide_left, *wide_right)) return std::move(*result);
  }
  if (auto result = float_arithmetic(op, *left.as_double(), *right.as_double())) return std::move(*result);
  return unsupported(op, left, right);
}

}  // namespace

// Bools count as 0 and 1, so callers that must tell them from integers have to test is_bool
// themselves. Floats give nothing, even when whole.
std::optional<Wide> as_wide(const Value& value) {
  if (auto* signed_value = std::get_if<int64_t>(&value.storage())) return Wide{*signed_value};
  if (auto* unsigned_value = std::get_if<uint64_t>(&value.storage())) return Wide{*unsigned_value};
  if (auto* flag = std::get_if<bool>(&value.storage())) return Wide{*flag ? 1 : 0};
  return std::nullopt;
}

Result<Value> binary_op(syntax::BinaryOp op, const Value& left, const Value& right) {
  using syntax::BinaryOp;
  // Handled before the usability checks and the type rules, since `~` joins the text of any two
  // kinds and to_text decides what can't be rendered.
  if (op == BinaryOp::Concat) {
    auto left_text = to_text(left);
    if (!left_text) return karvo::unexpected(std::move(left_text.error()));
    auto right_text = to_text(right);
    if (!right_text) return karvo::unexpected(std::move(right_text.error()));
    return Value(*left_text + *right_text);
  }
  if (auto usable = check_usable(left); !usable) return karvo::unexpected(std::move(usable.error()));
  if (auto usable = check_usable(right); !usable) return karvo::unexpected(std::move(usable.error()));
  // Numbers leave here for good, so the rules below see at least one operand that isn't numeric.
  if (is_numeric(left) && is_numeric(right)) return arithmetic(op, left, right);
  if (op == BinaryOp::Add) {
    if (left.is_string() && right.is_string()) return Value(*left.as_string() + *right.as_string());
    if (left.is_list() && right.is_list()) {
      List out = *left.as_list();
      out.insert(out.end(), right.as_list()->begin(), right.as_list()->end());
      return Value(std::move(out));
    }
  }
  if (op == BinaryOp::Mul) {
    // Either order works: "ab" * 3 and 3 * "ab" both give "ababab". Bools are named separately
    // from integers, and a float count falls through to the unsupported error.
    if ((left.is_string() || left.is_list()) && (right.is_integer() || right.is_bool())) return repeat(left, right);
    if ((right.is_string() || right.is_list()) && (left.is_integer() || left.is_bool())) return repeat(right, left);
  }
  // Only the left side matters: a string there makes `%` formatting, whatever the right side is.
  if (op == BinaryOp::Mod && left.is_string()) {
    auto text = percent_format(*left.as_string(), right);
    if (!text) return karvo::unexpected(std::move(text.error()));
    return Value(std::move(*text));
  }
  return unsupported(op, left, right);
}

Result<Value> negate(const Value& value) {
  if (auto usable = check_usable(value); !usable) return karvo::unexpected(std::move(usable.error()));
  // Widening first lets the lowest 64-bit integer be negated: -(-2^63) is 2^63, which from_wide
  // stores as unsigned. A bool is negated as a number, so -true is -1.
  if (auto wide = as_wide(value)) return from_wide(-*wide);
  if (value.is_float()) return Value(-*value.as_double());
  return fail(ErrorKind::InvalidOperation, fmt::format("bad operand type for unary -: `{}`", value.kind_name()));
}

}  // namespace karvo_jinja::render
