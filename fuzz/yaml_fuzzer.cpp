// Any bytes through the project YAML reader: parse, merge keys, key
// normalisation, line lookups and the JSON conversion must never crash,
// hang or grow without bound.
#include <cstddef>
#include <cstdint>
#include <string>

#include "karvo-core/diag/diag.h"
#include "karvo-core/yaml/yaml_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  karvo_core::diag::Diagnostics scratch;
  std::string text(reinterpret_cast<const char*>(data), size);
  auto file = karvo_core::yaml::YamlFile::parse(std::move(text), "fuzz.yml", scratch);
  if (!file) return 0;
  (void)file->line_of("name");
  (void)file->line_of("queries", 2);
  (void)file->line_containing("{{");
  (void)karvo_core::yaml::yaml_map_to_json(file->value()).dump(-1, ' ', false,
                                                               nlohmann::ordered_json::error_handler_t::replace);
  return 0;
}
