// The delimited-text format plugin, served as `csv` and as `delimited`: one
// result set becomes one text file of delimited, optionally quoted fields.
// `Delimited` holds no state between writes; a failed write leaves nothing at
// the requested path. Values are rendered by karvo_arrow::display.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-arrow/data_type.h"
#include "karvo-protocol/plugin/plugin.h"
#include "karvo-textout/encoding.h"

namespace karvo_plugin_csv {

inline constexpr std::string_view kPluginVersion = "0.0.1-alpha-12";

enum class Quoting { Minimal, All, Strings, None };

/// The options of one write, resolved once; a value of the wrong JSON kind takes the default.
struct Options {
  std::string delimiter = ",";
  std::string quote = "\"";
  std::string line_ending = "\r\n";
  std::string null_text;
  karvo_textout::TextEncoding encoding{"UTF-8"};
  bool header = true;
  bool byte_order_mark = false;
  Quoting quoting = Quoting::Minimal;

  static Options resolve(const karvo_protocol::msg::Json& options);

  /// The field as it goes into the line, quoted or not; `row` is 1-based, 0
  /// for the header, and with `column` only names the place in errors.
  karvo::Result<std::string> field(std::string_view text, bool text_column, std::uint64_t row,
                                   std::string_view column) const;
  /// As field, appended to `line`.
  karvo::Result<void> append_field(std::string& line, std::string_view text, bool text_column,
                                   std::uint64_t row, std::string_view column) const;
};

/// Every type but Null, Boolean, integers, floats and decimals.
bool is_text_column(const karvo_arrow::DataType& type);

class Delimited final : public karvo_protocol::plugin::Format {
 public:
  std::vector<karvo_protocol::msg::OptionField> options() const override;
  std::vector<std::string> validate(const karvo_protocol::msg::Json& options) const override;
  karvo::Result<std::vector<std::string>> write(const karvo_protocol::plugin::WriteRequest& request,
                                                karvo_protocol::plugin::ResultSets& sets) override;
};

/// `csv` then `delimited`, both backed by a Delimited.
std::vector<karvo_protocol::plugin::Plugin> plugins();

}  // namespace karvo_plugin_csv
