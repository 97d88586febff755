// Unicode simple case folding (the C and S mappings of CaseFolding.txt, every
// script), for names compared without regard to case, such as sheet names.
// Each character folds to one character; no normalisation, no locale rules
// (Turkish dotted I stays as it is). Invalid UTF-8 bytes are kept unchanged.
#pragma once

#include <string>
#include <string_view>

namespace karvo_text {

std::string case_fold(std::string_view text);

/// Whether the two texts are equal after case folding.
bool equal_ignoring_case(std::string_view a, std::string_view b);

/// The folded form of one scalar value; the value itself when it has none.
char32_t case_fold(char32_t scalar);

}  // namespace karvo_text
