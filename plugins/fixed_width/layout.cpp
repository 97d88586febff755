/*
 * Turns the `columns` option into `Column` values, then fits each of them to the Arrow type of its
 * result-set column. The first stage, `columns()`, needs only the JSON and runs `column_errors` on
 * an entry before reading it, so the helpers can read values without checking them again. The
 * second, `Column::layout`, needs the schema; it settles whether the field is a number or text and
 * fills in the pad and alignment the user left open.
 */
#include "plugins/fixed_width/layout.h"

#include <fmt/format.h>

namespace karvo_plugin_fixed_width {

namespace {

using karvo_arrow::TypeId;

// Any other word, `leading` included, gives Leading; `column_errors` has already refused unknown
// words.
SignMode sign_of(const std::string& text) {
  if (text == "always") return SignMode::Always;
  if (text == "trailing") return SignMode::Trailing;
  if (text == "overpunch") return SignMode::Overpunch;
  if (text == "none") return SignMode::None;
  return SignMode::Leading;
}

// Integers, floats, decimals, and strings read as numbers.
bool takes_number_options(TypeId id) {
  // Works by exclusion, so a type not named here, strings included, is accepted as a number
  // source.
  return id != TypeId::Null && id != TypeId::Boolean && id != TypeId::Binary && id != TypeId::LargeBinary &&
         id != TypeId::Date32 && id != TypeId::Date64 && id != TypeId::Time32 && id != TypeId::Time64 &&
         id != TypeId::Timestamp;
}

bool is_temporal(TypeId id) {
  return id == TypeId::Timestamp || id == TypeId::Date32 || id == TypeId::Date64 || id == TypeId::Time32 ||
         id == TypeId::Time64;
}

std::string string_or(const Json& entry, const char* key, std::string fallback) {
  auto found = entry.find(key);
  return found != entry.end() && found->is_string() ? found->get<std::string>() : fallback;
}

// Width and number format of a valid entry.
void apply_shape(const Json& entry, Column& column) {
  // Giving any of these keys makes a `width` column numeric even without `type: number`.
  const bool number_option = entry.contains("decimals") || entry.contains("decimal_point") || entry.contains("sign");
  if (entry.contains("picture")) {
    // The dereference relies on `column_errors` having refused clauses that `picture()` can't
    // parse.
    const Picture parsed = *picture(entry["picture"].get<std::string>());
    column.width = parsed.width;
    column.kind = parsed.kind;
    if (parsed.kind == Kind::Text) return;
    column.nine_picture = true;
    column.number.decimals = parsed.decimals;
    column.number.decimal_point = parsed.decimal_point;
    // An explicit `sign` replaces the one from the picture: S9(5) alone means overpunch, but with
    // `sign: leading` it gets a separate sign.
    column.number.sign = entry.contains("sign") ? sign_of(entry["sign"].get<std::string>()) : parsed.sign;
    const SignMode sign = column.number.sign;
    // A separate sign needs its own character on top of the picture's digits: 9(5) with `sign:
    // leading` is 6 wide. Overpunch and none add no character, so S9(5) stays 5.
    if (sign == SignMode::Leading || sign == SignMode::Always || sign == SignMode::Trailing) ++column.width;
    return;
  }
  // A given `width` is the whole field, sign included, so it isn't widened as a picture is.
  column.width = entry["width"].get<std::uint64_t>();
  const bool is_number = string_or(entry, "type", "") == "number" || number_option;
  if (!is_number) return;
  column.kind = Kind::Number;
  if (entry.contains("decimals")) column.number.decimals = entry["decimals"].get<std::uint64_t>();
  const std::string point = string_or(entry, "decimal_point", ".");
  column.number.decimal_point =
      point == "," ? DecimalPoint::Comma : (point == "implied" ? DecimalPoint::Implied : DecimalPoint::Point);
  column.number.sign = sign_of(string_or(entry, "sign", "leading"));
}

}  // namespace

karvo::Result<std::vector<Column>> columns(const Json& list) {
  std::vector<Column> resolved;
  for (size_t i = 0; i < list.size(); ++i) {
    const Json& entry = list[i];
    auto errors = column_errors(i + 1, entry);
    // Just the first error of the first bad entry is returned; `validate` is the way to get them
    // all.
    if (!errors.empty()) return karvo::fail(errors.front());
    Column column;
    column.name = entry["name"].get<std::string>();
    apply_shape(entry, column);
    column.type_text = string_or(entry, "type", "") == "text";
    column.header = string_or(entry, "header", column.name);
    if (entry.contains("align")) column.align = entry["align"] == "right" ? Align::Right : Align::Left;
    // Pad, null fill and alignment stay unset when absent, so that `layout()` can tell a user's
    // choice from a default.
    column.pad = one_char(entry, "pad");
    column.null_fill = one_char(entry, "null_fill");
    column.truncate = entry.value("truncate", false);
    if (entry.contains("date_format")) column.date_pattern = entry["date_format"].get<std::string>();
    resolved.push_back(std::move(column));
  }
  return resolved;
}

karvo::Result<Layout> Column::layout(const karvo_arrow::DataType& type) const {
  Layout result;
  // `type: text` wins over a numeric kind, and the type check is then skipped as well.
  if (kind == Kind::Number && !type_text) {
    if (!takes_number_options(type.id)) {
      return karvo::fail(fmt::format(
          "column `{}` is {}, so it can't take number options (`decimals`, `decimal_point`, `sign`, a 9 `picture`)",
          name, karvo_arrow::display_name(type)));
    }
    result.kind = Kind::Number;
    result.number = number;
  }
  // Checked for text and number kinds alike, because a date pattern depends on the source type
  // alone.
  if (date_pattern && !is_temporal(type.id)) {
    return karvo::fail(fmt::format("column `{}` is {}, not a date, time or timestamp, so `date_format` doesn't apply",
                                   name, karvo_arrow::display_name(type)));
  }
  // A 9 picture defaults to zeros and right alignment, so 12 in 9(4) becomes `0012`. Other
  // columns, numeric ones with a `width` included, default to spaces and left alignment, so 12 in
  // width 3 becomes `12 `. Explicit options win in both cases.
  result.pad = pad.value_or(nine_picture ? "0" : " ");
  result.align = align.value_or(nine_picture ? Align::Right : Align::Left);
  return result;
}

}  // namespace karvo_plugin_fixed_width
