// Widening spans to whole characters: clamping, snapping to grapheme clusters, sorting and
// merging, on ASCII text (no break iterator) and on text that needs ICU.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/base/grapheme_ranges.h"

namespace vellumark {
namespace {

// Checks how spans over UTF-8 text, measured in UTF-16 units, are fitted to the characters a
// reader sees. Fixed tables cover finding the boundaries, counting characters against a limit,
// widening spans and replacing them. One further test feeds a grid of spans over mixed text to
// widen and checks the result against clusterBoundaries, so those two must agree with each other
// as well as with the tables. These two extremes serve the widening cases in which adding a length
// to a start could overflow.
constexpr std::int64_t maxOffset = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t minOffset = std::numeric_limits<std::int64_t>::min();

// Three emoji of two units each and two joiners of one unit add up to the 8, and the whole
// sequence is one character.
const std::string family = "\U0001F468\u200d\U0001F469\u200d\U0001F467"; // 8 units
const std::string france = "\U0001F1EB\U0001F1F7";                       // 4 units
const std::string germany = "\U0001F1E9\U0001F1EA";                      // 4 units

TEST(GraphemeRanges, ClusterBoundaries) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<std::int64_t> expected;
    };
    // Each list starts at 0 and ends at the length in units, so empty text still gives one
    // boundary. CR LF is a single character, but LF CR is two: in "a\r\nb\n\r" there is no
    // boundary at 2, yet there is one at 5. A byte that is not valid UTF-8 counts as one unit and
    // can carry a combining mark, which is why 2 is absent from the last case.
    const std::vector<Case> cases = {
        {"empty", "", {0}},
        {"ascii", "ab", {0, 1, 2}},
        {"ascii crlf", "a\r\nb\n\r", {0, 1, 3, 4, 5, 6}},
        {"combining mark", "e\u0301x", {0, 2, 3}},
        {"flags", france + germany, {0, 4, 8}},
        {"zwj family", "a" + family + "b", {0, 1, 9, 10}},
        {"hangul jamo", "\u1100\u1161\u11A8!", {0, 3, 4}},
        {"crlf beside non-ascii", "\u00e9\r\n", {0, 1, 3}},
        {"invalid byte as one unit",
         "a\xFF\u0301"
         "b",
         {0, 1, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GraphemeRanges::clusterBoundaries(c.text), c.expected);
    }
}

TEST(GraphemeRanges, CountsCharactersAgainstALimit) {
    std::string devanagari;
    for (int i = 0; i < 24; ++i)
        devanagari += "\u0915\u093F"; // a consonant and its vowel sign: one character
    struct Case {
        const char* name;
        std::string text;
        std::size_t limit;
        bool more;
    };
    // The limit itself is still allowed: 24 characters are not more than 24 but are more than 23.
    // Counting scalars or units instead would fail here, since the 24 Devanagari characters hold
    // 48 scalars and the one family emoji holds 8 units.
    const Case cases[] = {
        {"empty", "", 0, false},
        {"ASCII at the limit", "abc", 3, false},
        {"ASCII past the limit", "abcd", 3, true},
        {"CR LF is one character", "ab\r\n", 3, false},
        {"48 scalars, 24 characters", devanagari, 23, true},
        {"48 scalars, 24 characters, limit 24", devanagari, 24, false},
        {"family emoji is one character", "\U0001F468\u200D\U0001F469\u200D\U0001F467", 1, false},
        {"two flags", "\U0001F1E9\U0001F1EA\U0001F1EB\U0001F1F7", 1, true},
        {"combining accents", "e\u0301e\u0301", 2, false},
        {"damaged bytes count each", "\xFF\xFE\xFD", 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GraphemeRanges::hasMoreClustersThan(c.text, c.limit), c.more);
    }
}

TEST(GraphemeRanges, WidenClampsSnapsSortsAndMerges) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Utf16Span> spans;
        std::vector<Utf16Span> expected;
    };
    const std::string cafe = "cafe\u0301!"; // c a f e ◌́ ! : units 0..5
    const std::vector<Case> cases = {
        {"empty text", "", {{0, 3}}, {}},
        {"no spans", "abc", {}, {}},
        {"ascii unchanged", "abcdef", {{1, 2}}, {{1, 2}}},
        {"negative length dropped", "abcdef", {{1, -5}}, {}},
        {"zero length dropped", "abcdef", {{1, 0}}, {}},
        {"negative start clamped", "abcdef", {{-3, 5}}, {{0, 2}}},
        {"wholly before the text", "abcdef", {{-9, 4}}, {}},
        {"end past the text cut", "abcdef", {{4, 100}}, {{4, 2}}},
        {"start past the text dropped", "abcdef", {{6, 2}, {10, 1}}, {}},
        {"extreme values",
         "abcdef",
         {{maxOffset, maxOffset}, {minOffset, maxOffset}, {2, maxOffset}},
         {{2, 4}}},
        {"unsorted input sorted", "abcdef", {{4, 1}, {0, 1}}, {{0, 1}, {4, 1}}},
        {"touching spans merge", "abcdef", {{0, 2}, {2, 2}}, {{0, 4}}},
        {"overlapping keeps later end", "abcdef", {{0, 4}, {1, 1}}, {{0, 4}}},
        {"equal starts merge", "abcdef", {{1, 1}, {1, 3}, {1, 2}}, {{1, 3}}},
        {"ascii crlf start moves back", "ab\r\ncd", {{3, 2}}, {{2, 3}}},
        {"ascii crlf end moves on", "ab\r\ncd", {{0, 3}}, {{0, 4}}},
        {"crlf in non-ascii text", "\u00e9\r\nx", {{2, 1}}, {{1, 2}}},
        {"combining mark pulls base in", cafe, {{4, 1}}, {{3, 2}}},
        {"base pulls combining mark in", cafe, {{3, 1}}, {{3, 2}}},
        {"zwj sequence whole", "a" + family + "b", {{3, 1}}, {{1, 8}}},
        {"zwj sequence with neighbour", "a" + family + "b", {{8, 2}}, {{1, 9}}},
        {"flag halves", france + germany, {{2, 1}}, {{0, 4}}},
        {"flag across two", france + germany, {{3, 2}}, {{0, 8}}},
        {"widened spans that touch merge", "e\u0301e\u0301x", {{1, 1}, {2, 1}}, {{0, 4}}},
        {"widened spans stay apart", "e\u0301xe\u0301", {{1, 1}, {4, 1}}, {{0, 2}, {3, 2}}},
        {"end cut inside a pair snaps out", "a\U0001F600", {{0, 2}}, {{0, 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GraphemeRanges::widen(c.spans, c.text), c.expected);
    }
}

TEST(GraphemeRanges, WidenedSpansAreSortedApartAndOnBoundaries) {
    const std::string text = "Hi " + family + " caf\u00e9 e\u0301 " + france + "\r\nend";
    std::vector<std::int64_t> boundaries = GraphemeRanges::clusterBoundaries(text);
    // The last boundary is the end of the text, so it doubles as the text's length in UTF-16
    // units.
    std::int64_t count = boundaries.back();
    std::vector<Utf16Span> spans;
    // Starts run from before the text to near its end, with lengths -1, 1 and 3, so the input
    // mixes spans to be dropped, spans to be cut at either end and spans that begin or end inside
    // a character.
    for (std::int64_t location = -2; location <= count + 1; location += 3)
        for (std::int64_t length = -1; length <= 4; length += 2)
            spans.push_back({location, length});
    std::vector<Utf16Span> widened = GraphemeRanges::widen(spans, text);
    ASSERT_FALSE(widened.empty());
    for (std::size_t i = 0; i < widened.size(); ++i) {
        SCOPED_TRACE(i);
        const Utf16Span& span = widened[i];
        EXPECT_GT(span.length, 0);
        EXPECT_GE(span.location, 0);
        EXPECT_LE(span.end(), count);
        EXPECT_TRUE(std::binary_search(boundaries.begin(), boundaries.end(), span.location));
        EXPECT_TRUE(std::binary_search(boundaries.begin(), boundaries.end(), span.end()));
        // The comparison is strict because two spans that merely touch should already have been
        // merged into one.
        if (i > 0) {
            EXPECT_LT(widened[i - 1].end(), span.location);
        }
    }
}

TEST(GraphemeRanges, ReplaceRebuildsText) {
    struct Case {
        const char* name;
        std::string text;
        std::vector<Utf16Span> spans;
        std::string expected;
    };
    // Offsets count UTF-16 units, not bytes or characters: the emoji takes two and the space one,
    // so "secret" starts at 3. A span that runs past the end is cut there. In the overlapping case
    // the second span still yields its own replacement, but copying resumes at 5, where the first
    // span ended, not at 3.
    const std::vector<Case> cases = {
        {"no spans", "hello world", {}, "hello world"},
        {"one span", "hello world", {{0, 5}}, "[Redacted] world"},
        {"two spans", "hello world", {{0, 5}, {6, 5}}, "[Redacted] [Redacted]"},
        {"after an emoji", "\U0001F600 secret!", {{3, 6}}, "\U0001F600 [Redacted]!"},
        {"whole emoji", "a" + family + "b", {{1, 8}}, "a[Redacted]b"},
        {"past the end", "abc", {{1, 10}}, "a[Redacted]"},
        // Overlapping input must not repeat text the previous span already consumed.
        {"overlap does not repeat text",
         "hello world",
         {{0, 5}, {2, 1}},
         "[Redacted][Redacted] world"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(GraphemeRanges::replace(c.spans, c.text, "[Redacted]"), c.expected);
    }
}

} // namespace
} // namespace vellumark
