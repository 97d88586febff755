/*
 * Declares the options the xlsx plugin accepts, with their types, help texts, defaults and limits,
 * and passes the checking of given options on to `formats::validate`. The declarations only
 * describe the options; the code that writes sheets reads the values itself.
 */
#include "plugins/xlsx/formats.h"
#include "plugins/xlsx/xlsx.h"

namespace karvo_plugin_xlsx {

namespace msg = karvo_protocol::msg;
using msg::OptionField;
using msg::OptionType;

namespace {

constexpr int kMaxRowsPerSheet = 1'048'575;  // a sheet's 1048576 rows less a header

// Takes the field by value, so a freshly made one can be given its default inside the list below.
OptionField with_default(OptionField field, msg::Json value) {
  field.default_value = std::move(value);
  return field;
}

}  // namespace

std::vector<OptionField> Xlsx::options() const {
  // Built ahead of the list because its limits are set as separate members. The default of 1000000
  // stays under the upper limit of 1048575.
  OptionField rows = with_default(
      OptionField::make("max_rows_per_sheet", OptionType::Integer,
                        "rows per sheet before continuing on `Name (2)`; Excel's limit less a header"),
      1000000);
  // A limit of zero rows would leave no room for data on any sheet.
  rows.min = 1;
  rows.max = kMaxRowsPerSheet;
  return {
      with_default(OptionField::make("header", OptionType::Boolean, "write column names above each result set"), true),
      rows,
      OptionField::make("columns", OptionType::Map,
                        "per column name, on any sheet: `{format: <Excel number format>, formula: \"={a}*{b}\", "
                        "total: sum}`; a query entry's `columns` wins"),
      with_default(OptionField::make("totals_label", OptionType::String,
                                     "text in the first column of a totals row, when that column has no total"),
                   "Total"),
      with_default(OptionField::make("date_format", OptionType::String, "Excel number format for date columns"),
                   "yyyy-mm-dd"),
      with_default(
          OptionField::make("datetime_format", OptionType::String, "Excel number format for timestamp columns"),
          "yyyy-mm-dd hh:mm:ss"),
      with_default(OptionField::make("time_format", OptionType::String, "Excel number format for time columns"),
                   "hh:mm:ss"),
  };
}

std::vector<std::string> Xlsx::validate(const msg::Json& options) const { return formats::validate(options); }

}  // namespace karvo_plugin_xlsx
