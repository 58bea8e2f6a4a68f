// Styled text and line breaking.
#include <thread>

#include <gtest/gtest.h>

#include "core/base/utf16.h"
#include "core/render/color_glyphs.h"
#include "core/render/page_content.h"
#include "core/render/pdf_file.h"
#include "core/render/pdf_fonts.h"
#include "core/render/typesetter.h"

#include "render_test_support.h"

namespace vellumark {
namespace {

// Checks how styled text is built, broken into lines, measured and written as page content. Many
// tests walk a table of cases: a UTF-8 string becomes an AttributedText, goes through breakLines
// or typesetLines, and the locations, lengths and widths of the lines that come back are compared.
// Locations and lengths count text units, not UTF-8 bytes, so one line's end is the next one's
// start. Where drawing matters, a DrawableLine is made from a laid line or straight from a text.
// The tests share this constant font set.
const Fonts fonts = Fonts::make();

// Each call makes a new text object, so two calls with the same string give equal content at
// different addresses. Tests that compare text pointers depend on that.
TextRef styled(std::string_view s, const Font& font = fonts.body) {
    return std::make_shared<AttributedText>(attributedText(s, font, Palette::text));
}

TEST(AttributedText, TurnsIsolatesIntoDirectionRunsAndShowsOverrides) {
    struct Case {
        const char* name;
        std::string input;
        std::string output;
        // Start, length and direction, counted in the output after the isolate marks are gone. In
        // "a", four Hebrew letters, "b", the run is {1, 4}: it starts after the "a" and covers
        // four units, although the letters take eight bytes in UTF-8.
        std::vector<AttributedText::DirectionRun> runs;
    };
    // U+2067 sets right-to-left itself, while U+2068 takes its direction from the first strong
    // character inside, here the Latin "x". An isolate without its closing U+2069 still loses its
    // mark but leaves no run. An override is spelled out as visible text and gives no run either.
    const std::vector<Case> cases = {
        {"right-to-left isolate over Hebrew",
         "a\u2067\u05E9\u05DC\u05D5\u05DD\u2069b",
         "a\u05E9\u05DC\u05D5\u05DDb",
         {{1, 4, WritingDirection::rightToLeft}}},
        {"content isolate over Latin is left-to-right",
         "a\u2068xyz\u2069b",
         "axyzb",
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

// Names, quotes, headers and footers are one line: tabs and line breaks show as spaces, as the
// text copy writes them, and styled runs keep covering their own characters.
TEST(AttributedText, SingleLineShowsBreaksAndTabsAsSpaces) {
    struct Case {
        const char* name;
        std::string input;
        std::string output;
    };
    // CR LF is two characters but one break, so it becomes a single space. Two line feeds are two
    // breaks and become two spaces; runs of spaces are not collapsed.
    const std::vector<Case> cases = {
        {"tab", "Anna\tBerg", "Anna Berg"},
        {"CR LF is one break", "first\r\nsecond", "first second"},
        {"two line feeds", "a\n\nb", "a  b"},
        {"lone CR, NEL, line and paragraph separators", "a\rb\u0085c\u2028d\u2029e", "a b c d e"},
        {"vertical tab and form feed", "a\vb\fc", "a b c"},
        {"nothing to change", "\u0645\u0631 plain \U0001F600", "\u0645\u0631 plain \U0001F600"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(singleLine(c.input), c.output) << c.name;
    }
    // The text before the redacted run has five units: "a", CR, LF, "b" and a space. Flattening
    // makes CR LF one space, so the run must move from location 5 to 4.
    AttributedText text = attributedText("a\r\nb ", fonts.body, Palette::text);
    text.append(redactedRun(fonts.body, "[Redacted]"));
    text.append(attributedText("\nc", fonts.body, Palette::text));
    AttributedText flat = text.singleLine();
    // The redacted run puts a thin space on each side of its label: 1 + 10 + 1 = 12 units. It
    // covers 4 to 15, so the last style starts at 16 and holds the space made from the line feed,
    // then "c".
    EXPECT_EQ(flat.string(), "a b \u2009[Redacted]\u2009 c");
    // Stops the test here on a wrong count, because the lines below index styles 1 and 2.
    ASSERT_EQ(flat.styles().size(), 3u);
    EXPECT_TRUE(flat.styles()[1].redacted);
    EXPECT_EQ(flat.styles()[1].location, 4);
    EXPECT_EQ(flat.styles()[1].length, 12);
    EXPECT_EQ(flat.styles()[2].location, 16);
    EXPECT_EQ(flat.styles()[2].length, 2);
}

// Only the two override controls count: embeddings, isolates and other characters that share
// their first two UTF-8 bytes do not.
TEST(AttributedText, ContainsBidiOverrideFindsOnlyTheOverrideControls) {
    struct Case {
        bool overridden;
        const char* name;
        std::string text;
    };
    // In UTF-8 the overrides are E2 80 AD and E2 80 AE, the closing quote E2 80 99 and the line
    // separator E2 80 A8, so the third byte has to decide. The case with the override last needs a
    // search that reaches the final three bytes.
    const std::vector<Case> cases = {
        {false, "empty", ""},
        {false, "plain Latin", "Meet at noon"},
        {true, "right-to-left override", "a\u202Eb"},
        {true, "left-to-right override", "a\u202Db"},
        {true, "override as the last character", "file\u202E"},
        {false, "embeddings and their closer", "\u202Aa\u202Bb\u202C"},
        {false, "isolates", "\u2066x\u2067y\u2068z\u2069"},
        {false, "same leading bytes: quote and line separator", "it\u2019s\u2028next"},
        {false, "Hebrew and emoji", "\u05E9\u05DC\u05D5\u05DD \U0001F600"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(containsBidiOverride(c.text), c.overridden) << c.name;
}

TEST(Typesetter, BreaksLinesWithinTheWidthAndCoversEveryUnit) {
    struct Case {
        const char* name;
        std::string text;
        BreakMode mode;
        double width;
    };
    // The two runs of 60 equal letters offer no word break, so word mode has to split them between
    // clusters to stay within 90 points. The scripts cover joined letters, text written without
    // spaces, combining marks and emoji made of several code points.
    const std::vector<Case> cases = {
        {"words", "The quick brown fox jumps over the lazy dog and keeps running far away.",
         BreakMode::word, 100},
        {"hash in cluster mode", std::string(60, 'f'), BreakMode::cluster, 90},
        {"hash in word mode falls back to clusters", std::string(60, 'e'), BreakMode::word, 90},
        {"paragraphs", "one\n\ntwo three four five six\n", BreakMode::word, 60},
        {"Arabic",
         "\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645 \u0641\u064A \u0647\u0630\u0627 "
         "\u0627\u0644\u0645\u0643\u0627\u0646 \u0627\u0644\u062C\u0645\u064A\u0644",
         BreakMode::word, 60},
        {"CJK",
         "\u4ECA\u65E5\u306F\u3044\u3044\u5929\u6C17\u3067\u3059\u306D\u3002\u6563\u6B69\u306B"
         "\u884C\u304D\u307E\u3057\u3087\u3046",
         BreakMode::word, 60},
        {"emoji", "Hello \U0001F600\U0001F44D\U0001F3FD there \U0001F680", BreakMode::word, 50},
        {"Thai",
         "\u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35\u0E04\u0E23\u0E31\u0E1A "
         "\u0E22\u0E34\u0E19\u0E14\u0E35\u0E15\u0E49\u0E2D\u0E19\u0E23\u0E31\u0E1A",
         BreakMode::word, 50},
        {"Devanagari",
         "\u0928\u092E\u0938\u094D\u0924\u0947 \u0906\u092A \u0915\u0948\u0938\u0947 "
         "\u0939\u0948\u0902",
         BreakMode::word, 40},
    };
    for (const Case& c : cases) {
        TextRef text = styled(c.text);
        auto lines = breakLines(text, c.mode, c.width);
        ASSERT_FALSE(lines.empty()) << c.name;
        // Where the next line has to start. Checking each location against it rules out both gaps
        // and overlaps between lines.
        std::int32_t next = 0;
        for (const LaidLine& line : lines) {
            EXPECT_EQ(line.location, next) << c.name;
            // An empty paragraph still gives a line with a length, because the line break itself
            // belongs to the line. This also means that each line moves the position forward.
            EXPECT_GT(line.length, 0) << c.name;
            // Half a point of slack, so small differences in measured widths do not fail the case.
            EXPECT_LE(line.width, c.width + 0.5) << c.name;
            EXPECT_GT(line.ascent, 0) << c.name;
            next = line.location + line.length;
        }
        // The last line must end exactly at the text's end, so a trailing line feed is covered
        // too.
        EXPECT_EQ(next, text->length()) << c.name;
    }
}

// typesetLines breaks a text in one piece whatever its length: its lines refer to the text itself,
// where breakLines cuts a text above 4096 units into windows.
TEST(Typesetter, TypesetLinesBreaksTheWholeTextInOnePiece) {
    std::string longText;
    // The sentence has 36 units, so the loop stops after 139 copies at 5004 units, above the 4096
    // where breakLines starts to use windows.
    while (Utf16::length(longText) <= 5000)
        longText += "Lines of a long message keep going. ";
    struct Case {
        const char* name;
        std::string text;
        BreakMode mode;
        double width;
        std::size_t lines; // 0: not checked
    };
    // "one\n\ntwo" gives three lines, starting at 0, 4 and 5: "one" with its break, the empty
    // paragraph's break alone, and "two". Cases whose count depends on the glyph widths carry 0
    // and are checked for coverage and width instead.
    const std::vector<Case> cases = {
        {"one short line", "Meet at noon", BreakMode::word, 1000, 1},
        {"paragraphs with an empty one", "one\n\ntwo", BreakMode::word, 1000, 3},
        {"a character wider than the width", "WWW", BreakMode::cluster, 5, 3},
        {"words at a narrow width", "The quick brown fox jumps over the lazy dog.", BreakMode::word,
         60, 0},
        {"right to left",
         "\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645 \u0641\u064A \u0647\u0630\u0627",
         BreakMode::word, 40, 0},
        {"above 4096 units", longText, BreakMode::word, 300, 0},
    };
    for (const Case& c : cases) {
        // The cluster case takes the exhibit font, in which a "W" is wider than the 5 points
        // given.
        TextRef text = styled(c.text, c.mode == BreakMode::cluster ? fonts.exhibit : fonts.body);
        auto lines = typesetLines(text, c.mode, c.width);
        ASSERT_FALSE(lines.empty()) << c.name;
        if (c.lines) {
            EXPECT_EQ(lines.size(), c.lines) << c.name;
        }
        std::int32_t next = 0;
        for (const LaidLine& line : lines) {
            // Compares addresses, not content: a line that refers to a window or a copy of the
            // text would fail here, even with the same characters.
            EXPECT_EQ(line.text.get(), text.get()) << c.name;
            EXPECT_EQ(line.location, next) << c.name;
            EXPECT_GT(line.length, 0) << c.name;
            // The width limit is left out in cluster mode, because there a single character wider
            // than the limit still gets a line and runs past it.
            if (c.mode == BreakMode::word) {
                EXPECT_LE(line.width, c.width + 0.5) << c.name;
            }
            next = line.location + line.length;
        }
        EXPECT_EQ(next, text->length()) << c.name;
        // Up to 4096 units the two functions must agree exactly, widths included, with no
        // tolerance. Longer texts are left out because breakLines cuts them up.
        if (text->length() <= 4096) {
            auto broken = breakLines(text, c.mode, c.width);
            ASSERT_EQ(broken.size(), lines.size()) << c.name;
            for (std::size_t k = 0; k < lines.size(); ++k) {
                EXPECT_EQ(broken[k].location, lines[k].location) << c.name;
                EXPECT_EQ(broken[k].width, lines[k].width) << c.name;
            }
        }
    }
    // An empty text and a null text both give no lines, so a caller has to expect an empty result.
    EXPECT_TRUE(typesetLines(styled(""), BreakMode::word, 100).empty());
    EXPECT_TRUE(typesetLines(nullptr, BreakMode::word, 100).empty());
}

TEST(Typesetter, HashInClusterModeFillsEachLine) {
    auto lines = breakLines(styled(std::string(60, 'f'), fonts.mono), BreakMode::cluster, 60);
    ASSERT_GT(lines.size(), 2u);
    // The text is one letter repeated, so the average over the first line is the width of one
    // character.
    double glyph = lines.front().width / lines.front().length;
    // The last line may be short, so it is left out. For the others one more character must not
    // fit: with characters 7 points wide, 8 make 56, and 56 + 7 = 63 is past the limit. A line of
    // only 7 would give 49 + 7 = 56 and fail.
    for (std::size_t i = 0; i + 1 < lines.size(); ++i)
        EXPECT_GT(lines[i].width + glyph, 60 - 0.01)
            << "line " << i << " leaves room for another character";
}

TEST(Typesetter, ACharacterWiderThanTheWidthIsALineOfItsOwn) {
    // A line takes at least one character even when that overflows the width; otherwise breaking
    // could not move forward. Three characters therefore give three lines of length 1.
    auto lines = breakLines(styled("WWW", fonts.exhibit), BreakMode::cluster, 5);
    ASSERT_EQ(lines.size(), 3u);
    for (const LaidLine& line : lines)
        EXPECT_EQ(line.length, 1);
}

TEST(Typesetter, LongTextIsBrokenInWindowsThatKeepTheParagraphDirection) {
    std::string word = "\u0645\u0631\u062D\u0628\u0627 ";
    std::string arabic;
    // The word is five letters and a space, so 1667 copies reach 10002 units, more than two
    // windows of 4096.
    while (Utf16::length(arabic) < 10000)
        arabic += word;
    TextRef text = styled(arabic);
    auto lines = breakLines(text, BreakMode::word, 200);
    // Sums the lengths instead of comparing locations, because a line may refer to a window's text
    // and not to the whole one.
    std::int32_t covered = 0;
    bool sawWindow = false;
    for (const LaidLine& line : lines) {
        covered += line.length;
        // A different address shows that the line belongs to a window with its own text object.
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
    // The results are 1 for right-to-left, 0 for left-to-right and 2 when no strong character is
    // found. Digits are not strong, so "123 abc" is decided by the "a". In "123\nabc" the search
    // ends at the line feed, before the "a", and gives 2.
    EXPECT_EQ(firstStrongDirection(arabic, 0), 1);
    EXPECT_EQ(firstStrongDirection("123 abc", 0), 0);
    EXPECT_EQ(firstStrongDirection("123\nabc", 0), 2);
}

TEST(Typesetter, TruncatedLineEndsWithAnEllipsisWithinTheWidth) {
    AttributedText label = attributedText("EXHIBIT-PREFIX-THAT-IS-FAR-TOO-LONG-000001",
                                          fonts.smallBold, Palette::text);
    DrawableLine whole(label, 0, label.length());
    DrawableLine cut = truncatedLine(label, 80);
    // Shows first that the label does not fit in 80 points, since otherwise the check on the cut
    // line would prove nothing.
    EXPECT_GT(whole.width(), 80);
    EXPECT_LE(cut.width(), 80.5);
    // An empty line would pass the upper limit as well, so something must be left to draw.
    EXPECT_GT(cut.width(), 0);
}

// A line that ends a paragraph used to measure 0 wide (the range of its paragraph end reached the
// layout's far edge), so a bubble took the width of its last line only and the text of an own
// message ran off the page.
TEST(Typesetter, ALineEndingAParagraphKeepsItsWidth) {
    struct Case {
        const char* name;
        std::string text;
        std::string firstLine;
    };
    // The expected first line has neither the break nor the space before it, so neither may add to
    // the measured width.
    const std::vector<Case> cases = {
        {"line feed", "A first paragraph that is quite long\nshort",
         "A first paragraph that is quite long"},
        {"space before the break", "A first paragraph that is quite long \nshort",
         "A first paragraph that is quite long"},
        {"CR LF", "A first paragraph that is quite long\r\nshort",
         "A first paragraph that is quite long"},
        {"paragraph separator", "A first paragraph that is quite long\u2029short",
         "A first paragraph that is quite long"},
    };
    for (const Case& c : cases) {
        // At 400 points each paragraph fits on one line, so the two lines come from the paragraph
        // break alone.
        auto lines = breakLines(styled(c.text), BreakMode::word, 400);
        ASSERT_EQ(lines.size(), 2u) << c.name;
        AttributedText first = attributedText(c.firstLine, fonts.body, Palette::text);
        // The reference is the same words measured alone, without a paragraph end.
        EXPECT_NEAR(lines[0].width, DrawableLine(first, 0, first.length()).width(), 0.01) << c.name;
        EXPECT_GT(lines[0].width, lines[1].width) << c.name;
    }
}

// Boxes over redacted text: one box per visually separate piece, so no light seam shows where
// bidi splits "[Redacted]" from its spaces, and no box over the spaces alone that a line break
// leaves at a line's end.
TEST(Typesetter, RedactionBoxesJoinTheirPiecesAndSkipLoneSpaces) {
    // Joins plain text, the redacted label with its thin spaces, and plain text again, so the
    // label sits between two ordinary styles.
    auto redacted = [](std::string before, std::string after) {
        AttributedText text = attributedText(before, fonts.body, Palette::text);
        text.append(redactedRun(fonts.body, "[Redacted]"));
        text.append(attributedText(after, fonts.body, Palette::text));
        return std::make_shared<AttributedText>(text);
    };
    struct Case {
        const char* name;
        TextRef text;
        double width;
        // One entry for each expected line, so its size also fixes how many lines the text must
        // break into.
        std::vector<std::size_t> boxesPerLine;
    };
    // In the last case the label's opening thin space stays at the end of the first line while
    // "[Redacted]" moves to the second. The first line then holds redacted text but no box, which
    // gives 0, 1, 0.
    const std::vector<Case> cases = {
        {"inside Arabic",
         redacted("\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645 ",
                  " \u0641\u064A \u0647\u0630\u0627"),
         400,
         {1}},
        {"inside Latin", redacted("Latin words here ", " and more"), 400, {1}},
        {"before a paragraph end", redacted("Latin words here ", "\nnext line"), 400, {1, 0}},
        {"a break after its opening space", redacted("Some words ", " after wrap"), 100, {0, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto lines = breakLines(c.text, BreakMode::word, c.width);
        ASSERT_EQ(lines.size(), c.boxesPerLine.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // The location counts within the text the line refers to, so the line is drawn from
            // that text and not from the case's own.
            DrawableLine line(*lines[i].text, lines[i].location, lines[i].length);
            auto boxes = line.redactedExtents();
            EXPECT_EQ(boxes.size(), c.boxesPerLine[i]) << "line " << i;
            // The box must be wide enough for the label, end within the line and reach at least
            // its full ascent and descent, so no part of a glyph shows above or below it.
            for (const auto& box : boxes) {
                EXPECT_GT(box.x1 - box.x0, 40) << "the box spans the whole of [Redacted]";
                EXPECT_LE(box.x1, line.width() + 0.01);
                EXPECT_GE(box.above, line.ascent());
                EXPECT_GE(box.below, line.descent());
            }
        }
    }
}

// Short texts' lines are kept once broken, so a conversation's repeated messages are not broken
// again: a text the same but for its font, colour, paragraph direction, mode or width is broken
// on its own, and each text's lines refer to that very text.
TEST(Typesetter, TextsBrokenAgainGiveTheirOwnLines) {
    const std::string words =
        "Repeated short messages are broken once and their lines kept for the next time";
    auto withColor = [&](const Color& color) {
        return std::make_shared<AttributedText>(attributedText(words, fonts.body, color));
    };
    // Copies the text before setting the direction, so the words stay the same and only the
    // paragraph direction differs.
    auto rightToLeft = std::make_shared<AttributedText>(*styled(words));
    rightToLeft->setParagraphDirection(WritingDirection::rightToLeft);
    Font larger = fonts.body;
    larger.size *= 1.6;
    struct Case {
        const char* name;
        TextRef text;
        BreakMode mode;
        double width;
    };
    // The first case is the baseline. The checks below pick the larger font, bold and narrower
    // cases by their index 1, 2 and 5, so the order matters.
    const std::vector<Case> cases = {
        {"body", styled(words), BreakMode::word, 150},
        {"larger font", styled(words, larger), BreakMode::word, 150},
        {"bold", styled(words, fonts.metaBold), BreakMode::word, 150},
        {"grey", withColor(Palette::secondaryText), BreakMode::word, 150},
        {"right to left", rightToLeft, BreakMode::word, 150},
        {"narrower", styled(words), BreakMode::word, 90},
        {"clusters", styled(words), BreakMode::cluster, 150},
    };
    std::vector<std::vector<LaidLine>> first;
    for (const Case& c : cases)
        first.push_back(breakLines(c.text, c.mode, c.width));
    auto widths = [](const std::vector<LaidLine>& lines) {
        std::vector<std::pair<std::int32_t, double>> out;
        for (const LaidLine& line : lines)
            out.emplace_back(line.location, line.width);
        return out;
    };
    // What differs between the texts shows in their lines.
    EXPECT_GT(first[1].size(), first[0].size());
    EXPECT_NE(widths(first[2]), widths(first[0]));
    EXPECT_GT(first[5].size(), first[0].size());
    // Broken again in the other order, and as new copies of the same texts: the same lines, each
    // referring to the text it was asked for.
    for (std::size_t i = cases.size(); i-- > 0;) {
        const Case& c = cases[i];
        // Equal content at a new address, so lines found by content must still be made to refer to
        // this copy.
        auto copy = std::make_shared<AttributedText>(*c.text);
        auto again = breakLines(copy, c.mode, c.width);
        ASSERT_EQ(again.size(), first[i].size()) << c.name;
        for (std::size_t k = 0; k < again.size(); ++k) {
            EXPECT_EQ(again[k].location, first[i][k].location) << c.name;
            EXPECT_EQ(again[k].length, first[i][k].length) << c.name;
            // Compared exactly: breaking the same text again has to repeat the numbers, not just
            // come close.
            EXPECT_EQ(again[k].width, first[i][k].width) << c.name;
            EXPECT_EQ(again[k].ascent, first[i][k].ascent) << c.name;
            EXPECT_EQ(again[k].descent, first[i][k].descent) << c.name;
            // Fails if the lines still refer to the text that was broken first.
            EXPECT_EQ(again[k].text.get(), copy.get()) << c.name;
        }
    }
}

TEST(Typesetter, MeasuringOnSeveralThreadsGivesTheSameLines) {
    TextRef text =
        styled("Several threads shape the same text with their own font maps and must agree "
               "on every line break, \u05E9\u05DC\u05D5\u05DD and \u4ECA\u65E5\u306F included.");
    auto expected = breakLines(text, BreakMode::word, 110);
    // Sized before the threads start, so the elements stay in place and each thread writes to its
    // own.
    std::vector<std::vector<LaidLine>> results(6);
    {
        // A jthread joins when it is destroyed, so the end of this block waits for the threads
        // before the results are read.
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

// Texts too long for the table of broken texts are broken by each thread on its own font map, so
// the threads themselves must agree, in both break modes.
TEST(Typesetter, LongTextsMeasuredOnSeveralThreadsGiveTheSameLines) {
    std::string words;
    // Counts bytes, not units; the Hebrew and Japanese letters take two and three bytes each.
    while (words.size() < 2000)
        words +=
            "Several threads break this long text on their own font maps, \u05E9\u05DC\u05D5\u05DD "
            "and \u4ECA\u65E5\u306F included. ";
    for (BreakMode mode : {BreakMode::word, BreakMode::cluster}) {
        SCOPED_TRACE(mode == BreakMode::word ? "word" : "cluster");
        std::vector<std::vector<LaidLine>> results(6);
        {
            std::vector<std::jthread> threads;
            // Each thread styles its own text, so the threads share just the string, which they
            // read.
            for (auto& slot : results)
                threads.emplace_back([&] { slot = breakLines(styled(words), mode, 110); });
        }
        // Broken after the threads have finished, so they cannot pick up lines from this call.
        const auto expected = breakLines(styled(words), mode, 110);
        // Enough lines that a difference in one break would shift the locations after it.
        ASSERT_GT(expected.size(), 20u);
        for (const auto& lines : results) {
            ASSERT_EQ(lines.size(), expected.size());
            for (std::size_t i = 0; i < lines.size(); ++i) {
                EXPECT_EQ(lines[i].location, expected[i].location);
                EXPECT_EQ(lines[i].width, expected[i].width);
            }
        }
    }
}

// A thread keeps the lines it shaped alone and wrote: a line of the same text written again from
// the kept layout writes as one shaped anew, its colour glyph too (the first write takes those out
// of the layout both share), and a text in another style is not given it.
TEST(Typesetter, LinesKeptToWriteAgainWriteAsLinesShapedAnew) {
    const AttributedText plain =
        attributedText("Kept line \U0001F600 with an emoji", fonts.body, Palette::text);
    const AttributedText bold =
        attributedText("Kept line \U0001F600 with an emoji", fonts.metaBold, Palette::text);
    // The sink accepts the bytes and drops them, because the test compares page content and not
    // the file.
    Pdf::File file([](const unsigned char*, std::size_t) { return true; }, 320, 40);
    Pdf::Fonts pdfFonts(file);
    SharedPictures pictures;
    ColorGlyphs::Inks inks;
    // Each line gets its own page content at the same position, while fonts, pictures and inks are
    // shared between the writes, so equal lines can be compared as equal strings.
    auto written = [&](const DrawableLine& line) {
        PageContent content(pdfFonts, pictures, inks, 40);
        line.write(content, 10, 28);
        EXPECT_EQ(content.fault(), "");
        return content.finish().content;
    };

    // Built directly, without the cache, to serve as the reference for both styles.
    const DrawableLine fresh(plain, 0, plain.length());
    const DrawableLine freshBold(bold, 0, bold.length());
    const std::string freshContent = written(fresh);
    const std::string freshBoldContent = written(freshBold);
    LineCache cache;
    const DrawableLine first = cache.line(plain, 0, plain.length());
    const std::string firstContent = written(first);
    // The line is handed over after it has been written, the state in which its colour glyph has
    // already left the shared layout. The next request for the same text then has to cope with
    // that.
    cache.keepWritten(first);
    const DrawableLine again = cache.line(plain, 0, plain.length());
    // The same characters in bold: a cache that looked at the string alone would return the plain
    // line.
    const DrawableLine other = cache.line(bold, 0, bold.length());
    EXPECT_EQ(again.width(), fresh.width());
    EXPECT_EQ(again.ascent(), fresh.ascent());
    EXPECT_EQ(again.descent(), fresh.descent());
    EXPECT_EQ(other.width(), freshBold.width());

    // The two styles must write differently, or the last check could pass with the wrong line.
    EXPECT_FALSE(freshBoldContent == freshContent);
    EXPECT_TRUE(firstContent == freshContent);
    EXPECT_TRUE(written(again) == freshContent);
    EXPECT_TRUE(written(other) == freshBoldContent);
}

} // namespace
} // namespace vellumark
