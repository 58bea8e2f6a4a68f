// Format characters are found with ICU's general category, but ASCII has none, so ASCII text
// (nearly every handle) is copied without decoding.
#include "core/base/handle_normalizer.h"

#include <cstdint>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace vellumark::HandleNormalizer {

namespace {

bool isASCII(std::string_view text) {
    for (char byte : text) {
        if (static_cast<unsigned char>(byte) >= 0x80) {
            return false;
        }
    }
    return true;
}

} // namespace

std::string removingFormatCharacters(std::string_view text) {
    if (isASCII(text)) {
        return std::string(text);
    }
    std::string result;
    result.reserve(text.size());
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t offset = 0;
    while (offset < length) {
        const int32_t start = offset;
        UChar32 scalar = 0;
        U8_NEXT(bytes, offset, length, scalar);
        // An ill-formed sequence (scalar < 0) is not a format character; its bytes stay as they
        // were so that nothing but format characters is ever changed.
        if (scalar >= 0 && u_charType(scalar) == U_FORMAT_CHAR) {
            continue;
        }
        result.append(text.substr(static_cast<size_t>(start), static_cast<size_t>(offset - start)));
    }
    return result;
}

} // namespace vellumark::HandleNormalizer
