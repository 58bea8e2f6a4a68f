/*
 * Classifies single code points as white space or line breaks and hands these tests to a shared
 * trimming routine, which yields views into the caller's text.
 */
#include "core/backup/detail/backup_text.h"

#include <cstdint>

#include <unicode/uchar.h>

#include "core/base/unicode_properties.h"

namespace vellumark::backup_detail {

bool isWhiteSpace(char32_t scalar) {
    if (scalar == U'\t' || scalar == U' ') {
        return true;
    }
    // ASCII is settled without a lookup; tab is named above because Unicode classes it as a
    // control character.
    if (scalar < 0x80) {
        return false;
    }
    return u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

bool isWhiteSpaceOrLineBreak(char32_t scalar) {
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 ||
           scalar == 0x2029 || isWhiteSpace(scalar);
}

std::string_view trimWhiteSpace(std::string_view text) {
    return unicode::trimScalars(text, isWhiteSpace);
}

std::string_view trimWhiteSpaceAndLineBreaks(std::string_view text) {
    return unicode::trimScalars(text, isWhiteSpaceOrLineBreak);
}

} // namespace vellumark::backup_detail
