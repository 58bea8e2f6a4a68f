// Decoding follows the well-formed byte sequences of the Unicode standard (table 3-7), so a
// truncated or overlong sequence, an encoded surrogate or a value past U+10FFFF is cut into the
// same maximal subparts ICU's converters produce.
#include "core/base/utf8.h"

#include <cstdint>
#include <cstring>

namespace vellumark::Utf8 {
namespace {

// Checks, repairs and writes UTF-8. decode alone judges whether a multi-byte sequence is well
// formed; validPrefixLength steps through a text with it and uses asciiPrefixLength to pass over
// plain runs quickly. isValid and repaired both start from the offset that validPrefixLength
// returns, and repair decodes again only from the first fault on. The loops advance by the length
// decode reports, so that length must be at least one even for invalid input.
constexpr std::uint64_t highBits = 0x8080808080808080ull;

bool isContinuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

// The range the second byte must fall in for a given lead byte; the later bytes are plain
// continuation bytes.
struct SecondByteRange {
    unsigned char low;
    unsigned char high;
};

// After 0xE0, a second byte of 0x9F could reach at most U+07FF, which two bytes already hold;
// after 0xED, a second byte of 0xA0 would begin at U+D800, the first surrogate.
SecondByteRange secondByteRange(unsigned char lead) {
    switch (lead) {
    case 0xE0:
        return {0xA0, 0xBF}; // no overlongs
    case 0xED:
        return {0x80, 0x9F}; // no surrogates
    case 0xF0:
        return {0x90, 0xBF}; // no overlongs
    case 0xF4:
        return {0x80, 0x8F}; // nothing past U+10FFFF
    default:
        return {0x80, 0xBF};
    }
}

} // namespace

DecodedScalar decode(std::string_view text, std::size_t offset) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    unsigned char lead = bytes[offset];
    if (lead < 0x80)
        return {char32_t(lead), 1, true};

    std::size_t needed = 0;
    char32_t scalar = 0;
    // 0xC0 and 0xC1 could only spell values below 0x80, so they are left to the invalid branch,
    // together with stray continuation bytes and leads from 0xF5 up.
    if (lead >= 0xC2 && lead <= 0xDF) {
        needed = 1;
        scalar = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        needed = 2;
        scalar = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        needed = 3;
        scalar = lead & 0x07;
    } else {
        return {replacementCharacter, 1, false};
    }

    SecondByteRange second = secondByteRange(lead);
    // Counts the lead and the bytes that fitted. A byte that does not fit is left out, so the next
    // decode starts on it: E2 82 41 gives U+FFFD with length 2, then "A".
    std::size_t taken = 1;
    for (std::size_t i = 0; i < needed; ++i) {
        std::size_t position = offset + 1 + i;
        if (position >= size)
            return {replacementCharacter, taken, false};
        unsigned char byte = bytes[position];
        bool fits = i == 0 ? (byte >= second.low && byte <= second.high) : isContinuation(byte);
        if (!fits)
            return {replacementCharacter, taken, false};
        // Each later byte adds six bits: E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
        scalar = (scalar << 6) | (byte & 0x3F);
        ++taken;
    }
    return {scalar, taken, true};
}

std::size_t asciiPrefixLength(std::string_view text) {
    std::size_t offset = 0;
    while (offset + 8 <= text.size()) {
        std::uint64_t word;
        // memcpy because the text need not be aligned for a 64-bit read. Byte order does not
        // matter, as the mask is the same in each byte.
        std::memcpy(&word, text.data() + offset, sizeof word);
        if (word & highBits)
            break;
        offset += 8;
    }
    // Finishes the last few bytes, or finds the exact place within the word that stopped the loop
    // above.
    while (offset < text.size() && static_cast<unsigned char>(text[offset]) < 0x80)
        ++offset;
    return offset;
}

bool isAscii(std::string_view text) {
    return asciiPrefixLength(text) == text.size();
}

std::size_t validPrefixLength(std::string_view text) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        offset += asciiPrefixLength(text.substr(offset));
        if (offset >= text.size())
            break;
        DecodedScalar decoded = decode(text, offset);
        if (!decoded.valid)
            return offset;
        offset += decoded.byteLength;
    }
    return text.size();
}

namespace {

std::string repairFrom(std::string_view text, std::size_t firstInvalid) {
    std::string out;
    // U+FFFD takes three bytes, so text with many one-byte faults can outgrow this reserve and
    // make the string reallocate.
    out.reserve(text.size() + 8);
    out.append(text.substr(0, firstInvalid));
    std::size_t offset = firstInvalid;
    while (offset < text.size()) {
        DecodedScalar decoded = decode(text, offset);
        if (decoded.valid)
            out.append(text.substr(offset, decoded.byteLength));
        else
            append(out, replacementCharacter);
        offset += decoded.byteLength;
    }
    return out;
}

} // namespace

bool isValid(std::string_view text) {
    return validPrefixLength(text) == text.size();
}

std::string repaired(std::string_view text) {
    std::size_t firstInvalid = validPrefixLength(text);
    if (firstInvalid == text.size())
        return std::string(text);
    return repairFrom(text, firstInvalid);
}

std::string repaired(std::string&& text) {
    std::size_t firstInvalid = validPrefixLength(text);
    // Valid text keeps its buffer, moved out of the argument instead of copied.
    if (firstInvalid == text.size())
        return std::move(text);
    return repairFrom(text, firstInvalid);
}

void append(std::string& out, char32_t scalar) {
    // Replaced before the branches, so that they only see values UTF-8 can encode.
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
        scalar = replacementCharacter;
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        // U+1F600 becomes F0 9F 98 80: the top three bits go into the lead, then six bits into
        // each following byte.
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

} // namespace vellumark::Utf8
