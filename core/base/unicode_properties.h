// The Unicode character properties callers test scalars for, read from ICU's tables. ASCII is
// answered without a table lookup where that is cheap to do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/utf8.h"

namespace vellumark::Unicode {

enum class GeneralCategory : std::uint8_t {
    unassigned, // Cn
    uppercaseLetter,
    lowercaseLetter,
    titlecaseLetter,
    modifierLetter,
    otherLetter,
    nonspacingMark,
    spacingMark,
    enclosingMark,
    decimalNumber,
    letterNumber,
    otherNumber,
    spaceSeparator,
    lineSeparator,
    paragraphSeparator,
    control,
    format,
    privateUse,
    surrogate,
    dashPunctuation,
    openPunctuation,
    closePunctuation,
    connectorPunctuation,
    otherPunctuation,
    mathSymbol,
    currencySymbol,
    modifierSymbol,
    otherSymbol,
    initialPunctuation,
    finalPunctuation,
};

GeneralCategory generalCategory(char32_t scalar);

// General category Cf: direction marks, zero-width joiners, the byte order mark and the like.
bool isFormatCharacter(char32_t scalar);

// The White_Space property (spaces, tabs, line and paragraph breaks, no-break space, ...).
bool isWhiteSpace(char32_t scalar);

// The text without the scalars at either end for which `isTrimmed` holds. A malformed byte
// sequence counts as content and is never trimmed. Only the trimmed ends are read, so a long text
// with nothing to trim costs two scalars.
template <class Predicate>
std::string_view trimScalars(std::string_view text, Predicate&& isTrimmed) {
    std::size_t begin = 0;
    while (begin < text.size()) {
        Utf8::DecodedScalar decoded = static_cast<unsigned char>(text[begin]) < 0x80
                                          ? Utf8::DecodedScalar{char32_t(text[begin]), 1, true}
                                          : Utf8::decode(text, begin);
        if (!decoded.valid || !isTrimmed(decoded.scalar))
            break;
        begin += decoded.byteLength;
    }
    std::size_t end = text.size();
    while (end > begin) {
        std::size_t start = end - 1;
        while (start > begin && end - start < 4 &&
               (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
            --start;
        Utf8::DecodedScalar decoded = Utf8::decode(text, start);
        if (!decoded.valid || start + decoded.byteLength != end || !isTrimmed(decoded.scalar))
            break;
        end = start;
    }
    return text.substr(begin, end - begin);
}

// Tab and the space separators (general category Zs): blanks within a line.
bool isSpaceSeparatorOrTab(char32_t scalar);

// Without tabs and space separators at either end; line breaks stay.
std::string_view trimSpaceSeparators(std::string_view text);

// Without white space and line breaks of any script at either end (the White_Space property:
// a no-break or ideographic space is as blank as an ASCII one).
std::string_view trimWhiteSpace(std::string_view text);

} // namespace vellumark::Unicode
