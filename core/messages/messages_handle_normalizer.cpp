// Normal forms of contact values.
#include "core/messages/messages_handle_normalizer.h"

#include <vector>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "core/base/casing.h"
#include "core/base/grapheme_ranges.h"
#include "core/base/unicode_properties.h"
#include "core/base/utf16.h"
#include "core/base/utf8.h"

namespace vellumark::MessagesHandleNormalizer {
namespace {

// The user-perceived characters of the text, in order. ASCII needs no break iterator: apart
// from CR LF, which holds no digit, every ASCII byte is a character of its own.
std::vector<std::string_view> charactersOf(std::string_view text) {
    std::vector<std::string_view> characters;
    if (Utf8::isAscii(text)) {
        for (std::size_t i = 0; i < text.size(); ++i)
            characters.push_back(text.substr(i, 1));
        return characters;
    }
    std::vector<std::int64_t> boundaries = GraphemeRanges::clusterBoundaries(text);
    for (std::size_t i = 1; i < boundaries.size(); ++i) {
        std::size_t begin = Utf16::byteOffset(text, boundaries[i - 1]);
        std::size_t end = Utf16::byteOffset(text, boundaries[i]);
        characters.push_back(text.substr(begin, end - begin));
    }
    return characters;
}

bool isASCIIDigit(std::string_view character) {
    return character.size() == 1 && character[0] >= '0' && character[0] <= '9';
}

// A character whose first scalar has a numeric type: decimal digits of any script, letter
// numbers such as Roman numerals, and other numbers such as fractions.
bool isNumber(std::string_view character) {
    if (character.empty())
        return false;
    char32_t first = Utf8::decode(character, 0).scalar;
    return u_getIntPropertyValue(static_cast<UChar32>(first), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

} // namespace

std::string normalize(std::string_view text) {
    std::string_view value = Unicode::trimWhiteSpace(text);
    if (value.find('@') != std::string_view::npos)
        return Casing::lowercased(value);
    std::string digits;
    for (std::string_view character : charactersOf(value)) {
        if (isASCIIDigit(character))
            digits += character;
    }
    if (digits.empty())
        return Casing::lowercased(value);
    if (value.starts_with('+'))
        return "+" + digits;
    if (digits.starts_with("00"))
        return "+" + digits.substr(2);
    return digits;
}

std::optional<std::string> suffixKey(std::string_view text) {
    std::string normal = normalize(text);
    if (normal.find('@') != std::string::npos)
        return std::nullopt;
    std::vector<std::string_view> numbers;
    for (std::string_view character : charactersOf(normal)) {
        if (isNumber(character))
            numbers.push_back(character);
    }
    if (numbers.size() < 8)
        return std::nullopt;
    std::string key;
    for (std::size_t i = numbers.size() - 8; i < numbers.size(); ++i)
        key += numbers[i];
    return key;
}

} // namespace vellumark::MessagesHandleNormalizer
