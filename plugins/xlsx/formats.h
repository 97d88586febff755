// Number formats of one workbook: which Excel number format each column of
// each result set gets (its `format` option, or the date and time defaults),
// checked against the column's kind. `validate` is the plugin's option check;
// Formats::make runs it again so a write never starts with refused options.
#pragma once

#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "karvo-arrow/data_type.h"
#include "karvo-base/result.h"
#include "karvo-protocol/msg/column_options.h"
#include "karvo-protocol/msg/records.h"

namespace karvo_plugin_xlsx::formats {

/// The class of a normalized column, for the formats and totals it takes.
enum class ColumnKind { Number, Date, Timestamp, Time, TextOrBoolean };

ColumnKind column_kind(karvo_arrow::TypeId type);
/// "a number column", "a date column", ...
std::string_view kind_text(ColumnKind kind);

struct ColumnFormat {
  enum class Source { Explicit, Default, Unset };
  Source source = Source::Unset;
  std::string text;  // the number format; empty for Unset

  friend bool operator==(const ColumnFormat&, const ColumnFormat&) = default;
};

/// The checks of `columns`, `date_format`, `datetime_format`, `time_format`, in that order.
std::vector<std::string> validate(const karvo_protocol::msg::Json& options);

class Formats {
 public:
  /// Fails with every error of `validate` joined by "; ".
  static karvo::Result<Formats> make(const karvo_protocol::msg::Json& options);

  /// One format per field of the normalized schema; a result set's own
  /// column options win over the plugin option's, option by option.
  karvo::Result<std::vector<ColumnFormat>> for_set(const karvo_protocol::msg::ResultSetMeta& set,
                                                   const karvo_arrow::Schema& schema);
  /// After the last result set: the plugin option must not name columns no sheet had.
  karvo::Result<void> finish() const;

  const karvo_protocol::msg::ColumnOptionsMap& columns() const { return columns_; }

 private:
  std::string date_format_ = "yyyy-mm-dd";
  std::string datetime_format_ = "yyyy-mm-dd hh:mm:ss";
  std::string time_format_ = "hh:mm:ss";
  karvo_protocol::msg::ColumnOptionsMap columns_;
  std::vector<std::string> sheets_;
  std::set<std::string> used_;
};

}  // namespace karvo_plugin_xlsx::formats
