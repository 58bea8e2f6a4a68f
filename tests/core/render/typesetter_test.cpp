// Styled text and line breaking.
#include <gtest/gtest.h>

#include <thread>

#include "core/base/utf16.h"
#include "core/render/typesetter.h"
#include "render_test_support.h"

namespace vellumark {
namespace {

const Fonts fonts = Fonts::make();

TextRef styled(std::string_view s, const Font& font = fonts.body) {
    return std::make_shared<AttributedText>(attributedText(s, font, Palette::text));
}

TEST(AttributedText, TurnsIsolatesIntoDirectionRunsAndShowsOverrides) {
    struct Case {
        const char* name;
        std::string input;
        std::string output;
        std::vector<AttributedText::DirectionRun> runs;
    };
    const std::vector<Case> cases = {
        {"right-to-left isolate over Hebrew", "a\u2067\u05E9\u05DC\u05D5\u05DD\u2069b", "a\u05E9\u05DC\u05D5\u05DDb",
         {{1, 4, WritingDirection::rightToLeft}}},
        {"content isolate over Latin is left-to-right", "a\u2068xyz\u2069b", "axyzb",
         {{1, 3, WritingDirection::leftToRight}}},
        {"isolate never closed gets no run", "a\u2067\u05E9\u05DC", "a\u05E9\u05DC", {}},
        {"override shown as text", "x\u202Ey", "x[U+202E]y", {}},
    };
    for (const Case& c : cases) {
        AttributedText text = attributedText(c.input, fonts.body, Palette::text);
        EXPECT_EQ(text.string(), c.output) << c.name;
        EXPECT_EQ(text.directions(), c.runs) << c.name;
    }
}

TEST(Typesetter, BreaksLinesWithinTheWidthAndCoversEveryUnit) {
    struct Case {
        const char* name;
        std::string text;
        BreakMode mode;
        double width;
    };
    const std::vector<Case> cases = {
        {"words", "The quick brown fox jumps over the lazy dog and keeps running far away.", BreakMode::word, 100},
        {"hash in cluster mode", std::string(60, 'f'), BreakMode::cluster, 90},
        {"hash in word mode falls back to clusters", std::string(60, 'e'), BreakMode::word, 90},
        {"paragraphs", "one\n\ntwo three four five six\n", BreakMode::word, 60},
        {"Arabic", "\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645 \u0641\u064A \u0647\u0630\u0627 \u0627\u0644\u0645\u0643\u0627\u0646 \u0627\u0644\u062C\u0645\u064A\u0644", BreakMode::word, 60},
        {"CJK", "\u4ECA\u65E5\u306F\u3044\u3044\u5929\u6C17\u3067\u3059\u306D\u3002\u6563\u6B69\u306B\u884C\u304D\u307E\u3057\u3087\u3046", BreakMode::word, 60},
        {"emoji", "Hello \U0001F600\U0001F44D\U0001F3FD there \U0001F680", BreakMode::word, 50},
        {"Thai", "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A \u0E22\u0E34\u0E19\u0E14\u0E35\u0E15\u0E49\u0E2D\u0E19\u0E23\u0E31\u0E1A", BreakMode::word, 50},
        {"Devanagari", "\u0928\u092E\u0938\u094D\u0924\u0947 \u0906\u092A \u0915\u0948\u0938\u0947 \u0939\u0948\u0902", BreakMode::word, 40},
    };
    for (const Case& c : cases) {
        TextRef text = styled(c.text);
        auto lines = breakLines(text, c.mode, c.width);
        ASSERT_FALSE(lines.empty()) << c.name;
        std::int32_t next = 0;
        for (const LaidLine& line : lines) {
            EXPECT_EQ(line.location, next) << c.name;
            EXPECT_GT(line.length, 0) << c.name;
            EXPECT_LE(line.width, c.width + 0.5) << c.name;
            EXPECT_GT(line.ascent, 0) << c.name;
            next = line.location + line.length;
        }
        EXPECT_EQ(next, text->length()) << c.name;
    }
}

TEST(Typesetter, HashInClusterModeFillsEachLine) {
    auto lines = breakLines(styled(std::string(60, 'f'), fonts.mono), BreakMode::cluster, 60);
    ASSERT_GT(lines.size(), 2u);
    double glyph = lines.front().width / lines.front().length;
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_GT(lines[i].width + glyph, 60 - 0.01) << "line " << i << " leaves room for another character";
}

TEST(Typesetter, ACharacterWiderThanTheWidthIsALineOfItsOwn) {
    auto lines = breakLines(styled("WWW", fonts.exhibit), BreakMode::cluster, 5);
    ASSERT_EQ(lines.size(), 3u);
    for (const LaidLine& line : lines)
        EXPECT_EQ(line.length, 1);
}

TEST(Typesetter, LongTextIsBrokenInWindowsThatKeepTheParagraphDirection) {
    std::string word = "\u0645\u0631\u062D\u0628\u0627 ";
    std::string arabic;
    while (utf16::length(arabic) < 10000)
        arabic += word;
    TextRef text = styled(arabic);
    auto lines = breakLines(text, BreakMode::word, 200);
    std::int32_t covered = 0;
    bool sawWindow = false;
    for (const LaidLine& line : lines) {
        covered += line.length;
        if (line.text.get() != text.get()) {
            sawWindow = true;
            // Windows after the first carry the right-to-left base direction of the paragraph.
            if (covered > 5000) {
                EXPECT_EQ(line.text->paragraphDirectionAt(0), WritingDirection::rightToLeft);
            }
        }
    }
    EXPECT_TRUE(sawWindow);
    EXPECT_EQ(covered, text->length());
    EXPECT_EQ(firstStrongDirection(arabic, 0), 1);
    EXPECT_EQ(firstStrongDirection("123 abc", 0), 0);
    EXPECT_EQ(firstStrongDirection("123\nabc", 0), 2);
}

TEST(Typesetter, TruncatedLineEndsWithAnEllipsisWithinTheWidth) {
    AttributedText label = attributedText("EXHIBIT-PREFIX-THAT-IS-FAR-TOO-LONG-000001", fonts.smallBold, Palette::text);
    DrawableLine whole(label, 0, label.length());
    DrawableLine cut = truncatedLine(label, 80);
    EXPECT_GT(whole.width(), 80);
    EXPECT_LE(cut.width(), 80.5);
    EXPECT_GT(cut.width(), 0);
}

TEST(Typesetter, MeasuringOnSeveralThreadsGivesTheSameLines) {
    TextRef text = styled("Several threads shape the same text with their own font maps and must agree "
                          "on every line break, \u05E9\u05DC\u05D5\u05DD and \u4ECA\u65E5\u306F included.");
    auto expected = breakLines(text, BreakMode::word, 110);
    std::vector<std::vector<LaidLine>> results(6);
    {
        std::vector<std::jthread> threads;
        for (auto& slot : results)
            threads.emplace_back([&] { slot = breakLines(text, BreakMode::word, 110); });
    }
    for (const auto& lines : results) {
        ASSERT_EQ(lines.size(), expected.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i].location, expected[i].location);
            EXPECT_EQ(lines[i].width, expected[i].width);
        }
    }
}

} // namespace
} // namespace vellumark
