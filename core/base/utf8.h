// Validation, repair and scalar-by-scalar reading of UTF-8 text. Invalid input is read the way
// ICU and the WHATWG decoder read it: each maximal invalid subpart stands for one U+FFFD.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vellumark::Utf8 {

inline constexpr char32_t replacementCharacter = U'\uFFFD';

// One scalar read from UTF-8: its value (U+FFFD for an invalid subpart) and the bytes it took.
struct DecodedScalar {
    char32_t scalar = 0;
    std::size_t byteLength = 0;
    bool valid = true;

    friend bool operator==(const DecodedScalar&, const DecodedScalar&) = default;
};

// Reads the scalar that starts at `offset`; `offset` must be less than text.size().
DecodedScalar decode(std::string_view text, std::size_t offset);

// True when every byte is below 0x80. Scans a word at a time.
bool isAscii(std::string_view text);

// Length of the leading run of ASCII bytes.
std::size_t asciiPrefixLength(std::string_view text);

bool isValid(std::string_view text);

// Length of the leading run of whole, valid characters: the offset of the first invalid subpart,
// or text.size() when there is none.
std::size_t validPrefixLength(std::string_view text);

// The text with every maximal invalid subpart replaced by U+FFFD. Valid text comes back as it is.
std::string repaired(std::string_view text);
std::string repaired(std::string&& text);

// Appends the UTF-8 form of `scalar`; surrogates and values past U+10FFFF append U+FFFD.
void append(std::string& out, char32_t scalar);

// Calls `visit(scalar, byteOffset, byteLength)` for each scalar in order.
template <class Visitor> void forEachScalar(std::string_view text, Visitor&& visit) {
    std::size_t offset = 0;
    while (offset < text.size()) {
        auto byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80) {
            visit(char32_t(byte), offset, std::size_t{1});
            ++offset;
            continue;
        }
        DecodedScalar decoded = decode(text, offset);
        visit(decoded.scalar, offset, decoded.byteLength);
        offset += decoded.byteLength;
    }
}

} // namespace vellumark::Utf8
