// The character classes of the WhatsApp parser and its number texts.
#include "core/whatsapp/detail/parser_text.h"

#include <string_view>

#include <unicode/uchar.h>

namespace vellumark::WhatsAppDetail::ParserText {

// Sorts single scalars into the classes the parser asks about, and adds small helpers for
// counting, line breaks and number texts. Spaces and direction marks are fixed lists, while the
// letter and digit tests settle ASCII by themselves and ask ICU only about the rest. Line feed is
// not in the space list, so trimming with these classes stops at a line break.
bool isSpace(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x20:
    case 0xA0:
    case 0x2002:
    case 0x2003:
    case 0x2007:
    case 0x2009:
    case 0x200A:
    case 0x202F:
    case 0x3000:
        return true;
    default:
        return false;
    }
}

bool isDirectionMark(char32_t c) {
    switch (c) {
    case 0xFEFF:
    case 0x200E:
    case 0x200F:
    case 0x202A:
    case 0x202B:
    case 0x202C:
    case 0x202D:
    case 0x202E:
    case 0x2066:
    case 0x2067:
    case 0x2068:
    case 0x2069:
    case 0x061C:
        return true;
    default:
        return false;
    }
}

// Setting bit 0x20 folds upper case onto lower case: 'A' (0x41) becomes 0x61. Neighbours stay
// outside the range, as '[' (0x5B) becomes 0x7B, just past 'z'.
bool isAlphabetic(char32_t c) {
    if (c < 0x80)
        return (c | 0x20) >= 'a' && (c | 0x20) <= 'z';
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

int decimalValue(char32_t c) {
    if (c >= '0' && c <= '9')
        return static_cast<int>(c - '0');
    if (c < 0x80)
        return -1;
    // The numeric type must be decimal, so U+0663 gives 3 while superscript two, U+00B2, gives -1.
    if (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_DECIMAL)
        return -1;
    return u_charDigitValue(static_cast<UChar32>(c));
}

bool isDecimalDigit(char32_t c) {
    return decimalValue(c) >= 0;
}

// ASCII letters are cased and never fall in these categories, so they skip the lookup; "é" is
// likewise refused as a lower-case letter.
bool isLetterOrMarkForWords(char32_t c) {
    if (c < 0x80)
        return false;
    int8_t type = u_charType(static_cast<UChar32>(c));
    return type == U_OTHER_LETTER || type == U_NON_SPACING_MARK || type == U_COMBINING_SPACING_MARK;
}

bool isUpperCaseLetterOrCaseless(char32_t c) {
    if (c < 0x80)
        return c >= 'A' && c <= 'Z';
    auto cp = static_cast<UChar32>(c);
    if (!u_isalpha(cp))
        return false;
    if (u_isupper(cp) || u_istitle(cp))
        return true;
    // A letter without case (Chinese, Arabic, ...) neither lower-cases nor upper-cases.
    return !u_islower(cp) && u_tolower(cp) == cp && u_toupper(cp) == cp;
}

std::size_t scalarCount(std::string_view text) {
    std::size_t count = 0;
    for (char ch : text) {
        // Continuation bytes have the form 10xxxxxx, so counting the other bytes counts scalars:
        // "é" is two bytes but adds one.
        if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80)
            ++count;
    }
    return count;
}

std::string normalizeLineBreaks(std::string text) {
    if (text.find('\r') == std::string::npos)
        return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            out.push_back('\n');
            // Skipping the LF after a CR keeps the pair as one break: "a\r\n\rb" becomes "a\n\nb".
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
            continue;
        }
        out.push_back(text[i]);
    }
    return out;
}

std::string decimal(std::int64_t value) {
    return std::to_string(value);
}

} // namespace vellumark::WhatsAppDetail::ParserText
