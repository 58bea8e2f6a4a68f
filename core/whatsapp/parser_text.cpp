// UTF-8 reading and the character classes of the WhatsApp parser.
#include "core/whatsapp/parser_text.h"

#include <cstring>
#include <memory>
#include <mutex>

#include <unicode/locid.h>
#include <unicode/normalizer2.h>
#include <unicode/numfmt.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

namespace vellumark::whatsapp::parser_text {

namespace {

bool inRange(unsigned char byte, unsigned char low, unsigned char high) {
    return byte >= low && byte <= high;
}

} // namespace

Scalar decodeNonASCIIAt(std::string_view text, std::size_t offset) {
    auto at = [&](std::size_t i) {
        return static_cast<unsigned char>(text[i]);
    };
    unsigned char b0 = at(offset);
    if (b0 < 0x80)
        return {b0, 1};
    std::size_t available = text.size() - offset;
    int needed = 0;
    unsigned char low = 0x80, high = 0xBF;
    char32_t value = 0;
    if (inRange(b0, 0xC2, 0xDF)) {
        needed = 1;
        value = b0 & 0x1F;
    } else if (inRange(b0, 0xE0, 0xEF)) {
        needed = 2;
        value = b0 & 0x0F;
        if (b0 == 0xE0)
            low = 0xA0;
        if (b0 == 0xED)
            high = 0x9F;
    } else if (inRange(b0, 0xF0, 0xF4)) {
        needed = 3;
        value = b0 & 0x07;
        if (b0 == 0xF0)
            low = 0x90;
        if (b0 == 0xF4)
            high = 0x8F;
    } else {
        return {replacement, 1};
    }
    std::size_t length = 1;
    for (int i = 0; i < needed; ++i) {
        if (length >= available)
            return {replacement, length};
        unsigned char b = at(offset + length);
        if (!inRange(b, low, high))
            return {replacement, length};
        low = 0x80;
        high = 0xBF;
        value = (value << 6) | (b & 0x3F);
        ++length;
    }
    return {value, length};
}

std::size_t utf8Length(char32_t c) {
    if (c < 0x80)
        return 1;
    if (c < 0x800)
        return 2;
    if (c < 0x10000)
        return 3;
    return 4;
}

void appendUTF8(std::string& out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF)
        c = replacement;
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

bool isValidUTF8(std::string_view text) {
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n) {
        // Eight ASCII bytes at a time: chat text is mostly ASCII.
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + i, 8);
            if (word & 0x8080808080808080ull)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        if (static_cast<unsigned char>(text[i]) < 0x80) {
            ++i;
            continue;
        }
        Scalar s = decodeAt(text, i);
        if (s.value == replacement && !(s.length == 3 && text.substr(i, 3) == "\xEF\xBF\xBD"))
            return false;
        i += s.length;
    }
    return true;
}

std::string repairUTF8(std::string_view text) {
    if (isValidUTF8(text))
        return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    std::size_t i = 0;
    while (i < text.size()) {
        auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++i;
            continue;
        }
        Scalar s = decodeAt(text, i);
        if (s.value == replacement)
            appendUTF8(out, replacement);
        else
            out.append(text.substr(i, s.length));
        i += s.length;
    }
    return out;
}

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
    if (u_getIntPropertyValue(static_cast<UChar32>(c), UCHAR_NUMERIC_TYPE) != U_NT_DECIMAL)
        return -1;
    return u_charDigitValue(static_cast<UChar32>(c));
}

bool isDecimalDigit(char32_t c) {
    return decimalValue(c) >= 0;
}

bool isWhiteSpaceProperty(char32_t c) {
    if (c < 0x80)
        return c == ' ' || (c >= 0x09 && c <= 0x0D);
    return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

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

namespace {

std::string icuLowercased(std::string_view text) {
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

} // namespace

char32_t simpleLowercase(char32_t c) {
    if (c < 0x80)
        return (c >= 'A' && c <= 'Z') ? c + 32 : c;
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(c)));
}

std::string lowercased(std::string_view text) {
    // In the root locale the full lower-case form is the one-to-one mapping of each scalar, except
    // for U+0130 (two scalars) and the capital sigma (its form depends on the letters around it).
    // Those, and damaged bytes, go through ICU; everything else is mapped here, without building a
    // UTF-16 copy for every line.
    std::string out;
    out.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        auto byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80) {
            out.push_back(static_cast<char>(byte >= 'A' && byte <= 'Z' ? byte + 32 : byte));
            ++offset;
            continue;
        }
        Scalar s = decodeAt(text, offset);
        if (s.value == replacement || s.value == 0x0130 || s.value == 0x03A3)
            return icuLowercased(text);
        appendUTF8(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(s.value))));
        offset += s.length;
    }
    return out;
}

std::string nfc(std::string_view text) {
    bool ascii = true;
    for (char ch : text) {
        if (static_cast<unsigned char>(ch) >= 0x80) {
            ascii = false;
            break;
        }
    }
    if (ascii)
        return std::string(text);
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* normalizer = icu::Normalizer2::getNFCInstance(status);
    if (U_FAILURE(status))
        return std::string(text);
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
    icu::UnicodeString normalized = normalizer->normalize(unicode, status);
    if (U_FAILURE(status))
        return std::string(text);
    std::string out;
    normalized.toUTF8String(out);
    return out;
}

std::size_t scalarCount(std::string_view text) {
    std::size_t count = 0;
    for (char ch : text) {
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

std::string groupedDecimal(std::int64_t value) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::NumberFormat> format(
        icu::NumberFormat::createInstance(icu::Locale::getDefault(), status));
    if (U_FAILURE(status) || !format)
        return decimal(value);
    format->setGroupingUsed(true);
    icu::UnicodeString out;
    format->format(static_cast<int64_t>(value), out);
    std::string utf8;
    out.toUTF8String(utf8);
    return utf8;
}

} // namespace vellumark::whatsapp::parser_text
