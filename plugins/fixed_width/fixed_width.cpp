/*
 * Publishes the options the plugin accepts and checks a set of options without writing anything,
 * gathering problems in a list instead of stopping at the first. The entries of `columns` go
 * through `column_errors`, which `columns()` runs again when a write resolves its options, so both
 * routes report a bad entry in the same words.
 */
#include "plugins/fixed_width/fixed_width.h"

#include "karvo-textout/encoding_option.h"
#include "plugins/fixed_width/layout.h"

namespace karvo_plugin_fixed_width {

namespace msg = karvo_protocol::msg;
using msg::OptionField;
using msg::OptionType;

std::vector<OptionField> FixedWidth::options() const {
  OptionField columns = OptionField::make(
      "columns", OptionType::List,
      "the record layout, in order: {name, width or picture, type, header, align, pad, truncate, decimals, "
      "decimal_point, sign, date_format, null_fill}");
  columns.required = true;
  OptionField header = OptionField::make("header", OptionType::Boolean, "write a first record of column labels");
  header.default_value = false;
  OptionField line_ending =
      OptionField::make("line_ending", OptionType::String, "ends each record").with_choices({"\n", "\r\n"});
  // Has to agree with the defaults in `Settings` in write.cpp, because those are what a write uses
  // when an option is absent.
  line_ending.default_value = "\r\n";
  OptionField encoding = OptionField::make("encoding", OptionType::String, "text encoding, e.g. utf-8, latin1");
  encoding.default_value = "utf-8";
  OptionField line_breaks =
      OptionField::make("line_breaks", OptionType::String, "a value with a line break: fail, or write a space")
          .with_choices({"error", "replace"});
  line_breaks.default_value = "error";
  return {columns, header, line_ending, encoding, line_breaks};
}

std::vector<std::string> FixedWidth::validate(const msg::Json& options) const {
  std::vector<std::string> errors = karvo_textout::encoding_errors(options);
  // Without a list there are no entries to check, so just the encoding errors come back;
  // `resolve()` refuses such options at write time.
  if (!options.is_object() || !options.contains("columns") || !options["columns"].is_array()) return errors;
  const msg::Json& list = options["columns"];
  if (list.empty()) {
    errors.push_back("`columns` must not be empty");
    return errors;
  }
  // Positions in messages count from 1: a bad entry at index 1 is reported as column 2.
  for (size_t i = 0; i < list.size(); ++i) {
    auto entry_errors = column_errors(i + 1, list[i]);
    errors.insert(errors.end(), entry_errors.begin(), entry_errors.end());
  }
  return errors;
}

}  // namespace karvo_plugin_fixed_width
