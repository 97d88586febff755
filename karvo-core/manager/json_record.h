// Strict reading of the registry's and GitHub's JSON documents: a repeated
// key is an error, every object may also be written as an array of its values
// in field order, and messages name the missing field or the expected struct.
// Used only inside the manager module.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "karvo-base/result.h"

namespace karvo_core::manager::json_record {

/// Parses text, refusing any object with a key given twice.
karvo::Result<nlohmann::json> parse(std::string_view text);

/// One object of a known struct, read either from a JSON object or from an
/// array of values in field order.
class Record {
 public:
  static karvo::Result<Record> open(const nlohmann::json& value, std::string_view struct_name,
                                    std::initializer_list<std::string_view> fields);

  karvo::Result<std::string> text(std::string_view field) const;
  karvo::Result<std::optional<std::string>> optional_text(std::string_view field) const;
  karvo::Result<std::optional<std::uint32_t>> optional_u32(std::string_view field) const;
  karvo::Result<std::optional<bool>> optional_bool(std::string_view field) const;
  /// The field's value, which must be present; any type.
  karvo::Result<const nlohmann::json*> required(std::string_view field) const;
  /// The field's value, or null when absent.
  const nlohmann::json* find(std::string_view field) const;

 private:
  const nlohmann::json* value_ = nullptr;
  std::vector<std::string_view> fields_;
};

/// "invalid type: string \"x\", expected a sequence".
std::string invalid_type(const nlohmann::json& value, std::string_view expected);

}  // namespace karvo_core::manager::json_record
