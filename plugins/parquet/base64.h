// Standard base64 with padding, for the Arrow schema stored in the file's
// key-value metadata.
#pragma once

#include <string>
#include <string_view>

namespace karvo_plugin_parquet {

std::string base64_encode(std::string_view bytes);

}  // namespace karvo_plugin_parquet
