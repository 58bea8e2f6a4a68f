// Lower-casing with ASCII and one-to-one fast paths; ICU for what needs the text around a letter.
#include "core/base/casing.h"

#include <cstdint>
#include <limits>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/base/utf8.h"

namespace vellumark::Casing {
namespace {

std::string icuLowercased(std::string_view text) {
    if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
        return asciiLowercased(text);
    icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(
        icu::StringPiece(text.data(), static_cast<std::int32_t>(text.size())));
    unicode.toLower(icu::Locale::getRoot());
    std::string out;
    unicode.toUTF8String(out);
    return out;
}

} // namespace

std::string asciiLowercased(std::string_view text) {
    std::string out(text);
    for (char& byte : out)
        byte = asciiLowercase(byte);
    return out;
}

char32_t simpleLowercase(char32_t scalar) {
    if (scalar < 0x80)
        return static_cast<char32_t>(asciiLowercase(static_cast<char>(scalar)));
    return static_cast<char32_t>(u_tolower(static_cast<UChar32>(scalar)));
}

std::string lowercased(std::string_view text) {
    // In the root locale the full lower-case form is the one-to-one mapping of each scalar, except
    // for U+0130 (two scalars) and the capital sigma (its form depends on the letters around it).
    std::string out;
    out.reserve(text.size());
    std::size_t offset = 0;
    while (offset < text.size()) {
        auto byte = static_cast<unsigned char>(text[offset]);
        if (byte < 0x80) {
            out.push_back(asciiLowercase(static_cast<char>(byte)));
            ++offset;
            continue;
        }
        Utf8::DecodedScalar decoded = Utf8::decode(text, offset);
        if (!decoded.valid || decoded.scalar == 0x0130 || decoded.scalar == 0x03A3)
            return icuLowercased(text);
        Utf8::append(out, simpleLowercase(decoded.scalar));
        offset += decoded.byteLength;
    }
    return out;
}

} // namespace vellumark::Casing
