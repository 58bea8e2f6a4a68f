// Small text helpers of the WhatsApp parser: UTF-8 reading and repair, the character classes the
// header and body readers share, and lower-casing with an ASCII fast path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vellumark::whatsapp::parser_text {

inline constexpr char32_t replacement = U'\uFFFD';

struct Scalar {
    char32_t value = 0;
    std::size_t length = 0; // bytes taken; an invalid subpart gives U+FFFD and its own length
};

// Reads one scalar at `offset` (< text.size()); an ill-formed subsequence becomes U+FFFD covering
// its maximal subpart, the way ICU and the WHATWG decoder count it. ASCII, most of any chat, is
// read inline; the rest by `decodeNonASCIIAt`.
Scalar decodeNonASCIIAt(std::string_view text, std::size_t offset);
inline Scalar decodeAt(std::string_view text, std::size_t offset) {
    auto b0 = static_cast<unsigned char>(text[offset]);
    if (b0 < 0x80)
        return {b0, 1};
    return decodeNonASCIIAt(text, offset);
}

void appendUTF8(std::string& out, char32_t scalar);
std::size_t utf8Length(char32_t scalar);

// The text with each ill-formed subsequence replaced by U+FFFD; valid text is returned as is.
std::string repairUTF8(std::string_view text);
bool isValidUTF8(std::string_view text);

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
int decimalValue(char32_t c); // -1 when not a decimal digit
bool isWhiteSpaceProperty(char32_t c);
bool isLetterOrMarkForWords(char32_t c); // general category Lo, Mn or Mc
bool isUpperCaseLetterOrCaseless(char32_t c);

// The simple (one-to-one) lower-case mapping of one scalar.
char32_t simpleLowercase(char32_t c);

// Full lower-casing (root locale); ASCII text takes a byte loop.
std::string lowercased(std::string_view text);
// Unicode canonical composition; ASCII text comes back unchanged.
std::string nfc(std::string_view text);

// Number of scalars of valid UTF-8.
std::size_t scalarCount(std::string_view text);

// Trims with a scalar predicate at both ends.
template <class Pred> std::string_view trimScalars(std::string_view text, Pred drop) {
    std::size_t start = 0;
    while (start < text.size()) {
        Scalar s = decodeAt(text, start);
        if (!drop(s.value))
            break;
        start += s.length;
    }
    std::size_t end = text.size();
    while (end > start) {
        std::size_t begin = end - 1;
        while (begin > start && (static_cast<unsigned char>(text[begin]) & 0xC0) == 0x80 &&
               end - begin < 4)
            --begin;
        Scalar s = decodeAt(text, begin);
        if (begin + s.length != end) {
            // Not a whole scalar: stop rather than cut into it.
            break;
        }
        if (!drop(s.value))
            break;
        end = begin;
    }
    return text.substr(start, end - start);
}

inline bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}
inline bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

// Turns CR LF and then lone CR into LF.
std::string normalizeLineBreaks(std::string text);

// Plain decimal integer and the current locale's grouped form.
std::string decimal(std::int64_t value);
std::string groupedDecimal(std::int64_t value);

} // namespace vellumark::whatsapp::parser_text
