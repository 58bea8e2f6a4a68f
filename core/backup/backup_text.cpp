#include "core/backup/backup_text.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vellumark::backuptext {

namespace {

template <class Predicate> std::string_view trim(std::string_view text, Predicate isSpace) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    std::int32_t start = 0;
    while (start < length) {
        std::int32_t next = start;
        UChar32 scalar = 0;
        U8_NEXT(bytes, next, length, scalar);
        if (scalar < 0 || !isSpace(static_cast<char32_t>(scalar))) {
            break;
        }
        start = next;
    }
    std::int32_t end = length;
    while (end > start) {
        std::int32_t previous = end;
        UChar32 scalar = 0;
        U8_PREV(bytes, start, previous, scalar);
        if (scalar < 0 || !isSpace(static_cast<char32_t>(scalar))) {
            break;
        }
        end = previous;
    }
    return text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

} // namespace

bool isWhiteSpace(char32_t scalar) {
    if (scalar == U'\t' || scalar == U' ') {
        return true;
    }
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
    return trim(text, isWhiteSpace);
}

std::string_view trimWhiteSpaceAndLineBreaks(std::string_view text) {
    return trim(text, isWhiteSpaceOrLineBreak);
}

} // namespace vellumark::backuptext
