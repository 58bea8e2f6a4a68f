// Trimming as the backup reader's texts need it: white space alone, or white space and line
// breaks, by Unicode's space separators rather than ASCII only.
#pragma once

#include <string_view>

namespace vellumark::backup_detail {

// Tab and the space separators (general category Zs).
bool isWhiteSpace(char32_t scalar);
// The above plus the line and paragraph breaks (U+000A to U+000D, U+0085, U+2028, U+2029).
bool isWhiteSpaceOrLineBreak(char32_t scalar);

std::string_view trimWhiteSpace(std::string_view text);
std::string_view trimWhiteSpaceAndLineBreaks(std::string_view text);

} // namespace vellumark::backup_detail
