// Thin over ICU's u_ functions. The enumeration keeps ICU's headers out of every caller.
#include "core/base/unicode_properties.h"

#include <unicode/uchar.h>

namespace vellumark::Unicode {

// Answers questions about single scalars from ICU's character tables and trims text by those
// answers. generalCategory translates ICU's category into the project's own enumeration, while the
// yes-or-no tests ask ICU directly and settle ASCII themselves first. The two trim functions hand
// one of these tests to trimScalars, so a change to a test also changes what gets trimmed.
GeneralCategory generalCategory(char32_t scalar) {
    switch (static_cast<UCharCategory>(u_charType(static_cast<UChar32>(scalar)))) {
    case U_UPPERCASE_LETTER:
        return GeneralCategory::uppercaseLetter;
    case U_LOWERCASE_LETTER:
        return GeneralCategory::lowercaseLetter;
    case U_TITLECASE_LETTER:
        return GeneralCategory::titlecaseLetter;
    case U_MODIFIER_LETTER:
        return GeneralCategory::modifierLetter;
    case U_OTHER_LETTER:
        return GeneralCategory::otherLetter;
    case U_NON_SPACING_MARK:
        return GeneralCategory::nonspacingMark;
    case U_COMBINING_SPACING_MARK:
        return GeneralCategory::spacingMark;
    case U_ENCLOSING_MARK:
        return GeneralCategory::enclosingMark;
    case U_DECIMAL_DIGIT_NUMBER:
        return GeneralCategory::decimalNumber;
    case U_LETTER_NUMBER:
        return GeneralCategory::letterNumber;
    case U_OTHER_NUMBER:
        return GeneralCategory::otherNumber;
    case U_SPACE_SEPARATOR:
        return GeneralCategory::spaceSeparator;
    case U_LINE_SEPARATOR:
        return GeneralCategory::lineSeparator;
    case U_PARAGRAPH_SEPARATOR:
        return GeneralCategory::paragraphSeparator;
    case U_CONTROL_CHAR:
        return GeneralCategory::control;
    case U_FORMAT_CHAR:
        return GeneralCategory::format;
    case U_PRIVATE_USE_CHAR:
        return GeneralCategory::privateUse;
    case U_SURROGATE:
        return GeneralCategory::surrogate;
    case U_DASH_PUNCTUATION:
        return GeneralCategory::dashPunctuation;
    case U_START_PUNCTUATION:
        return GeneralCategory::openPunctuation;
    case U_END_PUNCTUATION:
        return GeneralCategory::closePunctuation;
    case U_CONNECTOR_PUNCTUATION:
        return GeneralCategory::connectorPunctuation;
    case U_OTHER_PUNCTUATION:
        return GeneralCategory::otherPunctuation;
    case U_MATH_SYMBOL:
        return GeneralCategory::mathSymbol;
    case U_CURRENCY_SYMBOL:
        return GeneralCategory::currencySymbol;
    case U_MODIFIER_SYMBOL:
        return GeneralCategory::modifierSymbol;
    case U_OTHER_SYMBOL:
        return GeneralCategory::otherSymbol;
    case U_INITIAL_PUNCTUATION:
        return GeneralCategory::initialPunctuation;
    case U_FINAL_PUNCTUATION:
        return GeneralCategory::finalPunctuation;
    // Code points without an assigned character end here, as would a category that has no case
    // above.
    default:
        return GeneralCategory::unassigned;
    }
}

bool isFormatCharacter(char32_t scalar) {
    // No ASCII character has category Cf, since the ASCII controls are Cc, so the table need not
    // be asked.
    if (scalar < 0x80)
        return false;
    return u_charType(static_cast<UChar32>(scalar)) == U_FORMAT_CHAR;
}

bool isWhiteSpace(char32_t scalar) {
    // The range 0x09 to 0x0D holds tab, line feed, vertical tab, form feed and carriage return.
    // White space above ASCII, such as U+0085, is left to ICU.
    if (scalar < 0x80)
        return scalar == ' ' || (scalar >= 0x09 && scalar <= 0x0D);
    return u_isUWhiteSpace(static_cast<UChar32>(scalar));
}

bool isSpaceSeparatorOrTab(char32_t scalar) {
    // Tab has category Cc, not Zs, so it must be named here; a test of the category alone would
    // miss it.
    if (scalar < 0x80)
        return scalar == ' ' || scalar == '\t';
    return u_charType(static_cast<UChar32>(scalar)) == U_SPACE_SEPARATOR;
}

// The result is a view into the caller's text and must not outlive it. A no-break space at an end
// is removed because its category is Zs, but a newline stops the trimming: " \n a " becomes "\n
// a".
std::string_view trimSpaceSeparators(std::string_view text) {
    return trimScalars(text, [](char32_t scalar) { return isSpaceSeparatorOrTab(scalar); });
}

// Also a view into the caller's text. Line breaks count as blank here, so " \n a " becomes "a".
std::string_view trimWhiteSpace(std::string_view text) {
    return trimScalars(text, [](char32_t scalar) { return isWhiteSpace(scalar); });
}

} // namespace vellumark::Unicode
