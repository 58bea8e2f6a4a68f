// The Unicode character properties callers test scalars for, read from ICU's tables. ASCII is
// answered without a table lookup where that is cheap to do.
#pragma once

#include <cstdint>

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

} // namespace vellumark::unicode
