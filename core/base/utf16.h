// UTF-16 code-unit offsets into UTF-8 text. Offsets that are stored or exchanged (redaction
// ranges, matches, selections) count UTF-16 units, while the text itself stays UTF-8; these
// helpers translate between the two. Invalid UTF-8 counts one unit per maximal invalid subpart,
// as it would after repair.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace vellumark {

// A (location, length) pair of UTF-16 offsets.
struct Utf16Span {
    std::int64_t location = 0;
    std::int64_t length = 0;

    constexpr std::int64_t end() const { return location + length; }
    friend constexpr bool operator==(const Utf16Span&, const Utf16Span&) = default;
};

// A half-open range of UTF-16 offsets: lower included, upper excluded.
struct Utf16Range {
    std::int64_t lower = 0;
    std::int64_t upper = 0;

    constexpr std::int64_t length() const { return upper - lower; }
    friend constexpr bool operator==(const Utf16Range&, const Utf16Range&) = default;
};

constexpr Utf16Range toRange(Utf16Span span) {
    return {span.location, span.end()};
}
constexpr Utf16Span toSpan(Utf16Range range) {
    return {range.lower, range.upper - range.lower};
}

} // namespace vellumark

namespace vellumark::Utf16 {

// Number of UTF-16 code units the text takes.
std::int64_t length(std::string_view text);

// UTF-16 width of one scalar: 2 from U+10000 on, else 1.
constexpr std::int64_t width(char32_t scalar) {
    return scalar >= 0x10000 ? 2 : 1;
}

// The byte offset of a UTF-16 offset. Offsets are clamped to [0, length]; an offset between the
// two halves of a surrogate pair moves back to the start of its scalar.
std::size_t byteOffset(std::string_view text, std::int64_t utf16Offset);

// The UTF-16 offset of a byte offset. Byte offsets are clamped to [0, text.size()]; an offset
// inside a multi-byte sequence moves back to the start of its scalar.
std::int64_t offsetOfByte(std::string_view text, std::size_t byteOffset);

// Byte range [begin, end) of a UTF-16 range, each bound converted as byteOffset does; an upper
// bound below the lower one gives an empty range at the lower bound.
struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    friend bool operator==(const ByteRange&, const ByteRange&) = default;
};
ByteRange byteRange(std::string_view text, Utf16Range range);

// The part of the text a UTF-16 range covers, with the clamping of byteRange.
std::string_view substring(std::string_view text, Utf16Range range);
std::string_view substring(std::string_view text, Utf16Span span);

} // namespace vellumark::Utf16

template <> struct std::hash<vellumark::Utf16Span> {
    std::size_t operator()(const vellumark::Utf16Span& span) const noexcept {
        std::size_t seed = std::hash<std::int64_t>{}(span.location);
        return seed ^ (std::hash<std::int64_t>{}(span.length) + 0x9e3779b97f4a7c15ull +
                       (seed << 6) + (seed >> 2));
    }
};

template <> struct std::hash<vellumark::Utf16Range> {
    std::size_t operator()(const vellumark::Utf16Range& range) const noexcept {
        return std::hash<vellumark::Utf16Span>{}({range.lower, range.upper});
    }
};
