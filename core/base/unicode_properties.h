// The Unicode character properties callers test scalars for, read from ICU's tables. ASCII is
// answered without a table lookup where that is cheap to do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/utf8.h"

namespace vellumark::unicode {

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

// Mn, Mc or Me.
bool isMark(char32_t scalar);

// The Default_Ignorable_Code_Point property: scalars that show nothing when not supported.
bool isDefaultIgnorable(char32_t scalar);

// The White_Space property (spaces, tabs, line and paragraph breaks, no-break space, ...).
bool isWhiteSpace(char32_t scalar);

// The text without the scalars at either end for which `isTrimmed` holds. A malformed byte
// sequence counts as content and is never trimmed.
template <class Predicate>
std::string_view trimScalars(std::string_view text, Predicate&& isTrimmed) {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool seenContent = false;
    for (std::size_t offset = 0; offset < text.size();) {
        utf8::DecodedScalar decoded = static_cast<unsigned char>(text[offset]) < 0x80
                                          ? utf8::DecodedScalar{char32_t(text[offset]), 1, true}
                                          : utf8::decode(text, offset);
        if (!decoded.valid || !isTrimmed(decoded.scalar)) {
            if (!seenContent)
                begin = offset;
            seenContent = true;
            end = offset + decoded.byteLength;
        }
        offset += decoded.byteLength;
    }
    return seenContent ? text.substr(begin, end - begin) : std::string_view();
}

// Without white space and line breaks of any script at either end (the White_Space property:
// a no-break or ideographic space is as blank as an ASCII one).
std::string_view trimWhiteSpace(std::string_view text);

} // namespace vellumark::unicode
