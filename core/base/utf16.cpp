// Offset conversion walks the text once from the start; ASCII runs are skipped a word at a time
// because each of their bytes is exactly one UTF-16 unit.
#include "core/base/utf16.h"

#include <algorithm>

#include "core/base/utf8.h"

namespace vellumark::Utf16 {

std::int64_t length(std::string_view text) {
    std::int64_t units = 0;
    std::size_t offset = 0;
    while (offset < text.size()) {
        std::size_t ascii = Utf8::asciiPrefixLength(text.substr(offset));
        units += static_cast<std::int64_t>(ascii);
        offset += ascii;
        if (offset >= text.size())
            break;
        Utf8::DecodedScalar decoded = Utf8::decode(text, offset);
        units += width(decoded.scalar);
        offset += decoded.byteLength;
    }
    return units;
}

namespace {

struct Position {
    std::size_t byte = 0;
    std::int64_t unit = 0;
};

// Walks forward from `from` to the scalar boundary at or just before the UTF-16 offset `target`.
Position advance(std::string_view text, Position from, std::int64_t target) {
    Position at = from;
    while (at.unit < target && at.byte < text.size()) {
        std::size_t ascii = Utf8::asciiPrefixLength(text.substr(at.byte));
        if (at.unit + static_cast<std::int64_t>(ascii) >= target) {
            at.byte += static_cast<std::size_t>(target - at.unit);
            at.unit = target;
            return at;
        }
        at.unit += static_cast<std::int64_t>(ascii);
        at.byte += ascii;
        if (at.byte >= text.size())
            break;
        Utf8::DecodedScalar decoded = Utf8::decode(text, at.byte);
        std::int64_t next = at.unit + width(decoded.scalar);
        if (next > target)
            return at; // between the halves of a surrogate pair
        at.unit = next;
        at.byte += decoded.byteLength;
    }
    return at;
}

} // namespace

std::size_t byteOffset(std::string_view text, std::int64_t utf16Offset) {
    return advance(text, {}, utf16Offset).byte;
}

std::int64_t offsetOfByte(std::string_view text, std::size_t byteOffset) {
    byteOffset = std::min(byteOffset, text.size());
    std::int64_t units = 0;
    std::size_t offset = 0;
    while (offset < byteOffset) {
        std::size_t ascii = Utf8::asciiPrefixLength(text.substr(offset, byteOffset - offset));
        units += static_cast<std::int64_t>(ascii);
        offset += ascii;
        if (offset >= byteOffset)
            break;
        Utf8::DecodedScalar decoded = Utf8::decode(text, offset);
        if (offset + decoded.byteLength > byteOffset)
            break; // inside a multi-byte sequence
        units += width(decoded.scalar);
        offset += decoded.byteLength;
    }
    return units;
}

ByteRange byteRange(std::string_view text, Utf16Range range) {
    Position lower = advance(text, {}, range.lower);
    if (range.upper <= range.lower)
        return {lower.byte, lower.byte};
    // Continue from the lower bound instead of walking the text a second time.
    Position upper = advance(text, lower, range.upper);
    return {lower.byte, upper.byte};
}

std::string_view substring(std::string_view text, Utf16Range range) {
    ByteRange bytes = byteRange(text, range);
    return text.substr(bytes.begin, bytes.end - bytes.begin);
}

std::string_view substring(std::string_view text, Utf16Span span) {
    return substring(text, toRange(span));
}

} // namespace vellumark::Utf16
