// Offsets between UTF-8 bytes and UTF-16 units, and repair of invalid UTF-8, checked against
// hand-counted tables and against ICU's own converter.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/ustring.h>

#include "core/base/utf16.h"
#include "core/base/utf8.h"

namespace vellumark {
namespace {

// a (1 byte), é (2), € (3), 😀 (4 bytes, a surrogate pair), b.
// bytes:  a=0  é=1..2  €=3..5  😀=6..9  b=10  (11 bytes)
// units:  a=0  é=1     €=2     😀=3..4  b=5   (6 units)
const std::string mixed = "a\u00e9\u20ac\U0001F600b";

// Counts units, not bytes or characters: the entry of 19 is 8 letters, 2 units for the emoji, 8
// letters and 1 for é. The runs of eight letters put the longer characters right after a full
// eight-byte word.
TEST(Utf16, LengthCountsUnitsPerScalar) {
    struct Case {
        std::string text;
        std::int64_t units;
    };
    const std::vector<Case> cases = {
        {"", 0},
        {"plain ascii text longer than one word", 37},
        {"\u00e9", 1},
        {"\u20ac", 1},
        {"\U0001F600", 2},
        {mixed, 6},
        {"abcdefgh\U0001F600ijklmnop\u00e9", 19},
        // Invalid bytes count as they will after repair: one unit per maximal subpart.
        {"a\xFF"
         "b",
         3},
        {"\xE2\x82", 1},
        {"\xED\xA0\x80", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Utf16::length(c.text), c.units);
    }
}

TEST(Utf16, ByteOffsetOfUnitOffsetClampsAndFloorsInsidePairs) {
    struct Case {
        std::int64_t unit;
        std::size_t byte;
    };
    // Offsets below zero give 0 and those past the end give the byte length, 11. Units 3 and 4 are
    // the two halves of 😀, so both give byte 6, where its four bytes begin.
    const std::vector<Case> cases = {
        {-5, 0}, {0, 0},  {1, 1},  {2, 3},          {3, 6}, {4, 6}, // between the halves of 😀
        {5, 10}, {6, 11}, {7, 11}, {INT64_MAX, 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        EXPECT_EQ(Utf16::byteOffset(mixed, c.unit), c.byte);
    }
    EXPECT_EQ(Utf16::byteOffset("0123456789abcdefghij", 17), 17u);
}

TEST(Utf16, UnitOffsetOfByteOffsetFloorsInsideSequences) {
    struct Case {
        std::size_t byte;
        std::int64_t unit;
    };
    // A byte inside a sequence gives the unit at which its character starts. Bytes 6 to 9 belong
    // to 😀 and give 3, and byte 10 gives 5 because the pair took two units.
    const std::vector<Case> cases = {
        {0, 0},  {1, 1},  {2, 1}, // inside é
        {3, 2},  {4, 2},  {5, 2}, // inside €
        {6, 3},  {7, 3},  {9, 3}, // inside 😀
        {10, 5}, {11, 6}, {500, 6},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byte);
        EXPECT_EQ(Utf16::offsetOfByte(mixed, c.byte), c.unit);
    }
}

TEST(Utf16, RoundTripOnEveryScalarBoundary) {
    const std::string text = "x\u00e9\U0001F1EB\U0001F1F7 \u4e2d\u6587 e\u0301 \U0001F468\u200d"
                             "\U0001F469 end of a longer ascii tail";
    // The end offset itself is included, as it is a valid position too.
    for (std::int64_t unit = 0; unit <= Utf16::length(text); ++unit) {
        SCOPED_TRACE(unit);
        std::size_t byte = Utf16::byteOffset(text, unit);
        std::int64_t back = Utf16::offsetOfByte(text, byte);
        // Only the second half of a pair does not come back; it floors to the pair's start.
        EXPECT_TRUE(back == unit || back == unit - 1);
        // Converting the floored unit again must give the same byte, so going back and forth does
        // not drift.
        EXPECT_EQ(Utf16::byteOffset(text, back), byte);
    }
}

TEST(Utf16, SubstringByRange) {
    struct Case {
        Utf16Range range;
        std::string expected;
    };
    // Both bounds are clamped and floored like single offsets: in {1, 4} the upper bound falls
    // back to byte 6, which leaves é and €. The last entry has bounds whose difference does not
    // fit in 64 bits.
    const std::vector<Case> cases = {
        {{0, 6}, mixed},
        {{3, 5}, "\U0001F600"},
        {{1, 3}, "\u00e9\u20ac"},
        {{1, 4}, "\u00e9\u20ac"}, // upper bound inside the pair floors
        {{4, 6}, "\U0001F600b"},  // lower bound inside the pair floors
        {{-3, 1}, "a"},
        {{5, 100}, "b"},
        {{5, 2}, ""}, // upper before lower
        {{INT64_MIN, INT64_MAX}, mixed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.range.lower << ".." << c.range.upper);
        EXPECT_EQ(Utf16::substring(mixed, c.range), c.expected);
    }
    // A span is a start and a length, a range a lower and an upper bound: span {2, 3} covers the
    // units from 2 up to 5.
    EXPECT_EQ(Utf16::substring(mixed, Utf16Span{2, 3}), "\u20ac\U0001F600");
    EXPECT_EQ(toSpan(Utf16Range{2, 5}), (Utf16Span{2, 3}));
    EXPECT_EQ(toRange(Utf16Span{2, 3}), (Utf16Range{2, 5}));
}

// ICU's converter with U+FFFD substitution, back to UTF-8: the reference for repair.
std::string repairedByIcu(const std::string& text) {
    // UTF-8 never turns into more UTF-16 units than it has bytes, even if every byte becomes a
    // U+FFFD, so one extra unit for the terminator is enough.
    std::u16string utf16(text.size() + 1, u'\0');
    int32_t length = 0;
    UErrorCode status = U_ZERO_ERROR;
    u_strFromUTF8WithSub(utf16.data(), static_cast<int32_t>(utf16.size()), &length, text.data(),
                         static_cast<int32_t>(text.size()), 0xFFFD, nullptr, &status);
    EXPECT_TRUE(U_SUCCESS(status));
    // One unit needs at most three bytes in UTF-8, and a surrogate pair needs four for its two, so
    // this holds any result and its terminator.
    std::string out(static_cast<std::size_t>(length) * 3 + 1, '\0');
    int32_t outLength = 0;
    u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &outLength, utf16.data(), length,
                &status);
    EXPECT_TRUE(U_SUCCESS(status));
    out.resize(static_cast<std::size_t>(outLength));
    return out;
}

// One U+FFFD replaces the longest run of bytes that could have begun a valid sequence, or a single
// byte that could not. E2 82 may begin a €, so the pair gives one; in ED A0 80 the A0 may not
// follow ED, so each of the three bytes gives its own.
TEST(Utf8, RepairReplacesEachMaximalInvalidSubpart) {
    const std::string r = "\uFFFD";
    struct Case {
        const char* name;
        std::string input;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"valid mixed", mixed, mixed},
        {"overlong two-byte slash", "\xC0\xAF", r + r},
        {"overlong three-byte", "\xE0\x80\xAF", r + r + r},
        {"overlong four-byte", "\xF0\x80\x80\xAF", r + r + r + r},
        {"lone continuation",
         "a\x80"
         "b",
         "a" + r + "b"},
        {"two continuations", "\x80\xBF", r + r},
        {"truncated three-byte at end", "ab\xE2\x82", "ab" + r},
        {"truncated three-byte before ascii", "\xE2\x82x", r + "x"},
        {"truncated four-byte", "\xF0\x9F\x98", r},
        {"truncated four-byte before valid", "\xF0\x9F\u00e9", r + "\u00e9"},
        {"high surrogate encoded", "\xED\xA0\x80", r + r + r},
        {"surrogate pair encoded", "\xED\xA0\xBD\xED\xB8\x80", r + r + r + r + r + r},
        {"past U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
        {"F5 lead", "\xF5\x80", r + r},
        {"FF byte", "x\xFFy", "x" + r + "y"},
        {"invalid after a long ascii run", "0123456789abcdef\xC3", "0123456789abcdef" + r},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string repaired = Utf8::repaired(std::string_view(c.input));
        EXPECT_EQ(repaired, c.expected);
        EXPECT_EQ(repaired, repairedByIcu(c.input));
        EXPECT_TRUE(Utf8::isValid(repaired));
        EXPECT_EQ(Utf8::isValid(c.input), c.input == c.expected);
        // Lengths agree before and after repair, so offsets counted on raw text still hold for the
        // repaired one.
        EXPECT_EQ(Utf16::length(c.input), Utf16::length(repaired));
        EXPECT_EQ(Utf8::repaired(std::string(c.input)), c.expected);
        // The valid prefix is what the repair keeps before its first replacement.
        std::size_t valid = Utf8::validPrefixLength(c.input);
        EXPECT_EQ(c.input.substr(0, valid), c.expected.substr(0, valid));
        // For "ab" followed by E2 82 the valid prefix is 2, and the three bytes of U+FFFD follow
        // at offset 2. For valid input the prefix is the whole text, and substr at the very end
        // gives an empty string.
        EXPECT_EQ(c.expected.substr(valid, r.size()), valid < c.input.size() ? r : "");
    }
}

TEST(Utf8, RepairAgreesWithIcuOnEveryTwoByteInput) {
    for (int first = 0x80; first <= 0xFF; ++first) {
        // Steps of three try 86 second bytes for each first byte. The "z" behind them shows
        // whether a repair swallows the valid byte that follows.
        for (int second = 0; second <= 0xFF; second += 3) {
            std::string input{static_cast<char>(first), static_cast<char>(second), 'z'};
            SCOPED_TRACE(testing::Message() << first << " " << second);
            ASSERT_EQ(Utf8::repaired(std::string_view(input)), repairedByIcu(input));
        }
    }
}

TEST(Utf8, ForEachScalarGivesValuesAndByteSpans) {
    struct Seen {
        char32_t scalar;
        std::size_t offset;
        std::size_t length;
        bool operator==(const Seen&) const = default;
    };
    std::vector<Seen> seen;
    Utf8::forEachScalar("a\u00e9\xFF\U0001F600", [&](char32_t s, std::size_t o, std::size_t l) {
        seen.push_back({s, o, l});
    });
    // The bad byte is reported as U+FFFD but with its own length of 1, not the three bytes the
    // replacement would take. So the spans cover the input without gaps: 1 + 2 + 1 + 4 bytes.
    const std::vector<Seen> expected = {
        {U'a', 0, 1}, {U'\u00e9', 1, 2}, {U'\uFFFD', 3, 1}, {U'\U0001F600', 4, 4}};
    EXPECT_EQ(seen, expected);
}

TEST(Utf8, AsciiDetectionAcrossWordBoundaries) {
    std::string text(40, 'a');
    EXPECT_TRUE(Utf8::isAscii(text));
    // Positions 7 and 8 lie on either side of the first eight-byte boundary, 15 ends the second
    // word and 39 is the last byte.
    for (std::size_t position : {0u, 7u, 8u, 15u, 39u}) {
        std::string withHigh = text;
        withHigh[position] = '\xC3';
        SCOPED_TRACE(position);
        EXPECT_FALSE(Utf8::isAscii(withHigh));
        EXPECT_EQ(Utf8::asciiPrefixLength(withHigh), position);
    }
}

} // namespace
} // namespace vellumark
