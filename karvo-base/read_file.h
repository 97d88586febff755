// read_file: the whole of a file's bytes, or the system's reason it can't be
// read ("No such file or directory", "Is a directory", ...). No decoding: a
// caller that needs UTF-8 checks it itself.
#pragma once

#include <filesystem>
#include <string>

#include "karvo-base/result.h"

namespace karvo {

Result<std::string> read_file(const std::filesystem::path& path);

}  // namespace karvo
