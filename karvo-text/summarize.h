// summarize shortens a statement for a message: white space runs become
// one blank, and past `max_chars` characters (Unicode scalars, not bytes) the
// text is cut and "…" appended, so a shortened result has max_chars + 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace karvo_text {

std::string summarize(std::string_view text, std::size_t max_chars);

}  // namespace karvo_text
