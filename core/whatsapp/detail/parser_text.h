// Small text helpers of the WhatsApp parser: inline scalar reading over core/base's UTF-8 decoder
// and the character classes the header and body readers share.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/utf8.h"

namespace vellumark::WhatsAppDetail::ParserText {

inline constexpr char32_t replacement = Utf8::replacementCharacter;

struct Scalar {
    char32_t value = 0;
    std::size_t length = 0; // bytes taken; an invalid subpart gives U+FFFD and its own length
};

// One scalar at `offset` (< text.size()), read the way Utf8::decode reads it. ASCII, most of any
// chat, is answered inline.
inline Scalar decodeAt(std::string_view text, std::size_t offset) {
    auto b0 = static_cast<unsigned char>(text[offset]);
    if (b0 < 0x80)
        return {b0, 1};
    Utf8::DecodedScalar decoded = Utf8::decode(text, offset);
    return {decoded.scalar, decoded.byteLength};
}

// Character classes.
bool isSpace(char32_t c);         // tab, space, U+00A0, U+2002, U+2003, U+2007, U+2009, ...
bool isDirectionMark(char32_t c); // the 13 invisible direction and byte-order marks
inline bool isSpaceOrMark(char32_t c) {
    if (c < 0x80)
        return c == '\t' || c == ' ';
    return isSpace(c) || isDirectionMark(c);
}
bool isAlphabetic(char32_t c);
bool isDecimalDigit(char32_t c);
int decimalValue(char32_t c);            // -1 when not a decimal digit
bool isLetterOrMarkForWords(char32_t c); // general category Lo, Mn or Mc
bool isUpperCaseLetterOrCaseless(char32_t c);

// Number of scalars of valid UTF-8.
std::size_t scalarCount(std::string_view text);

// Without the given ASCII bytes at either end.
inline std::string_view trimChars(std::string_view text, std::string_view chars) {
    std::size_t start = text.find_first_not_of(chars);
    if (start == std::string_view::npos)
        return {};
    std::size_t end = text.find_last_not_of(chars);
    return text.substr(start, end - start + 1);
}

inline bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
inline bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Turns CR LF and then lone CR into LF.
std::string normalizeLineBreaks(std::string text);

// Plain decimal integer (the current locale's grouped form is formattedCount).
std::string decimal(std::int64_t value);

// Length of one mark that header and sender scanning skip at `i` (tab, space, the Arabic letter
// mark, LRM, RLM, the embeddings and overrides, the isolates, the byte order mark), or 0.
inline std::size_t skippedMarkLength(std::string_view bytes, std::size_t i, std::size_t end) {
    unsigned char b = static_cast<unsigned char>(bytes[i]);
    if (b == '\t' || b == ' ')
        return 1;
    if (b == 0xD8 && i + 1 < end && static_cast<unsigned char>(bytes[i + 1]) == 0x9C)
        return 2;
    if (i + 2 < end) {
        unsigned char b1 = static_cast<unsigned char>(bytes[i + 1]),
                      b2 = static_cast<unsigned char>(bytes[i + 2]);
        if (b == 0xE2 && b1 == 0x80 && (b2 == 0x8E || b2 == 0x8F || (b2 >= 0xAA && b2 <= 0xAE)))
            return 3;
        if (b == 0xE2 && b1 == 0x81 && b2 >= 0xA6 && b2 <= 0xA9)
            return 3;
        if (b == 0xEF && b1 == 0xBB && b2 == 0xBF)
            return 3;
    }
    return 0;
}

} // namespace vellumark::WhatsAppDetail::ParserText

namespace vellumark::WhatsApp {
namespace ParserText = WhatsAppDetail::ParserText;
} // namespace vellumark::WhatsApp
