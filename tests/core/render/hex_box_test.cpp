// A character no font has is drawn as a frame with its code in hex digits. The layout gives it the
// frame's width, so the frame stays between its neighbours and lines are broken where the frames
// end, not where a narrower character would have ended.
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pango/pango.h>
#include <zlib.h>

#include "core/render/attributed_text.h"
#include "core/render/color_glyphs.h"
#include "core/render/detail/pango_text.h"
#include "core/render/page_content.h"
#include "core/render/pdf_fonts.h"
#include "core/render/typesetter.h"

namespace vellumark {
namespace {
namespace HexBoxTest {

constexpr double lineX = 20;
constexpr double baseline = 40;

// A frame's outer edges, its stroke included.
struct Frame {
    double left = 0;
    double right = 0;
    double top = 0;
    double bottom = 0;
};

// A glyph drawn as its outline: where its origin stands and how many frames were drawn before it.
struct Outline {
    double x = 0;
    double y = 0;
    std::size_t afterFrames = 0;
};

// What a page content stream strokes and draws as outlines, in the order it does.
struct Drawn {
    std::vector<Frame> frames;
    std::vector<Outline> outlines;
};

Drawn drawnIn(const std::string& deflated) {
    std::string content(1 << 20, '\0');
    uLongf length = static_cast<uLongf>(content.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(content.data()), &length,
                         reinterpret_cast<const Bytef*>(deflated.data()),
                         static_cast<uLong>(deflated.size())),
              Z_OK);
    content.resize(length);
    static const std::regex drawing(
        R"(([-\d.]+) w ([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) re S|)"
        R"(q [-\d.]+ [-\d.]+ [-\d.]+ [-\d.]+ ([-\d.]+) ([-\d.]+) cm /X\d+ Do Q)");
    Drawn drawn;
    for (auto it = std::sregex_iterator(content.begin(), content.end(), drawing);
         it != std::sregex_iterator(); ++it) {
        const std::smatch& m = *it;
        if (m[6].matched) {
            drawn.outlines.push_back(
                Outline{std::stod(m[6]), std::stod(m[7]), drawn.frames.size()});
            continue;
        }
        const double lineWidth = std::stod(m[1]);
        const double x = std::stod(m[2]);
        const double y = std::stod(m[3]);
        drawn.frames.push_back(Frame{x - lineWidth / 2, x + std::stod(m[4]) + lineWidth / 2,
                                     y - lineWidth / 2, y + std::stod(m[5]) + lineWidth / 2});
    }
    return drawn;
}

// What a line written into a page with its left end at lineX draws.
template <class Write> Drawn drawnBy(Write write) {
    Pdf::File file([](const unsigned char*, std::size_t) { return true; }, 300, 100);
    Pdf::Fonts pdfFonts(file);
    SharedPictures pictures;
    ColorGlyphs::Inks inks;
    PageContent content(pdfFonts, pictures, inks, 100);
    write(content);
    EXPECT_EQ(content.fault(), "");
    const Pdf::File::Page page = content.finish();
    return drawnIn(page.content);
}

std::vector<Frame> framesWritten(PangoLayoutLine* line) {
    return drawnBy([&](PageContent& content) { content.line(line, lineX, baseline, nullptr); })
        .frames;
}

// The text laid out as one line, as both the measuring and the drawing pass make it.
std::unique_ptr<PangoLayout, RenderDetail::LayoutUnref> laidOut(const std::string& text,
                                                                const Font& font) {
    const AttributedText styled(text, font, Palette::text);
    const RenderDetail::ShapedText shaped = RenderDetail::shapeText(styled);
    return std::unique_ptr<PangoLayout, RenderDetail::LayoutUnref>(
        RenderDetail::settledLayout(styled, shaped, [](PangoLayout* made) {
            pango_layout_set_single_paragraph_mode(made, TRUE);
        }));
}

// Where the line places the bytes [from, to) along it, from its left end at lineX.
Frame slotOf(PangoLayoutLine* line, std::size_t from, std::size_t to) {
    int* ranges = nullptr;
    int count = 0;
    pango_layout_line_get_x_ranges(line, static_cast<int>(from), static_cast<int>(to), &ranges,
                                   &count);
    EXPECT_EQ(count, 1);
    Frame slot;
    if (count == 1)
        slot = Frame{lineX + static_cast<double>(ranges[0]) / PANGO_SCALE,
                     lineX + static_cast<double>(ranges[1]) / PANGO_SCALE};
    g_free(ranges);
    return slot;
}

// The glyph the line shows for the character at `byte`: where the pen stands at it, from lineX,
// and its ink box around its origin.
struct Shown {
    double pen = 0;
    Frame ink;
};

Shown shownAt(PangoLayoutLine* line, std::size_t byte) {
    int x = 0;
    for (GSList* item = line->runs; item; item = item->next) {
        auto* run = static_cast<PangoGlyphItem*>(item->data);
        x += run->start_x_offset;
        for (int g = 0; g < run->glyphs->num_glyphs; ++g) {
            const PangoGlyphInfo& glyph = run->glyphs->glyphs[g];
            if (static_cast<std::size_t>(run->item->offset + run->glyphs->log_clusters[g]) ==
                byte) {
                PangoRectangle ink{};
                pango_font_get_glyph_extents(run->item->analysis.font, glyph.glyph, &ink, nullptr);
                return Shown{lineX + static_cast<double>(x) / PANGO_SCALE,
                             Frame{static_cast<double>(ink.x) / PANGO_SCALE,
                                   static_cast<double>(ink.x + ink.width) / PANGO_SCALE,
                                   static_cast<double>(ink.y) / PANGO_SCALE,
                                   static_cast<double>(ink.y + ink.height) / PANGO_SCALE}};
            }
            x += glyph.geometry.width;
        }
        x += run->end_x_offset;
    }
    ADD_FAILURE() << "no glyph for byte " << byte;
    return {};
}

TEST(HexBox, EachFrameLiesWithinTheAdvanceOfItsCharacter) {
    const Fonts fonts = Fonts::make();
    const std::string text = "[\uE000] [\U0010FFFD] [\u0378]";
    // The characters no font has, as byte ranges of the text.
    struct Missing {
        std::size_t byte;
        std::size_t size;
    };
    const Missing missing[] = {
        {text.find("\uE000"), 3}, {text.find("\U0010FFFD"), 4}, {text.find("\u0378"), 2}};
    for (const Font& font : {fonts.body, fonts.meta, fonts.title}) {
        SCOPED_TRACE(font.size);
        const auto layout = laidOut(text, font);
        PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0);
        ASSERT_NE(line, nullptr);
        std::vector<Frame> slots;
        for (const Missing& m : missing)
            slots.push_back(slotOf(line, m.byte, m.byte + m.size));
        // A code of six digits takes a third column.
        EXPECT_GT(slots[1].right - slots[1].left, slots[0].right - slots[0].left + font.size / 8);
        EXPECT_DOUBLE_EQ(slots[2].right - slots[2].left, slots[0].right - slots[0].left);

        const std::vector<Frame> frames = framesWritten(line);
        ASSERT_EQ(frames.size(), 3u);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_GT(frames[i].left, slots[i].left) << "over the bracket before it";
            EXPECT_LT(frames[i].right, slots[i].right) << "over the bracket after it";
            // Centred, with the same room on either side.
            EXPECT_NEAR(frames[i].left - slots[i].left, slots[i].right - frames[i].right, 1e-3);
        }
    }
}

TEST(HexBox, LinesOfFramesAreBrokenWhereTheFramesEnd) {
    const Fonts fonts = Fonts::make();
    std::string text;
    for (int i = 0; i < 12; ++i)
        text += "\U0010FFFD";
    const auto styled = std::make_shared<AttributedText>(text, fonts.body, Palette::text);
    for (BreakMode mode : {BreakMode::word, BreakMode::cluster}) {
        constexpr double width = 50;
        const std::vector<LaidLine> lines = breakLines(styled, mode, width);
        ASSERT_GT(lines.size(), 1u);
        std::int32_t covered = 0;
        for (const LaidLine& laid : lines) {
            SCOPED_TRACE(laid.location);
            covered += laid.length;
            const DrawableLine drawn(*styled, laid.location, laid.length);
            EXPECT_DOUBLE_EQ(drawn.width(), laid.width) << "measured and drawn alike";
            const std::vector<Frame> frames = drawnBy([&](PageContent& content) {
                                                  drawn.write(content, lineX, baseline);
                                              }).frames;
            EXPECT_EQ(frames.size(), static_cast<std::size_t>(laid.length / 2));
            for (const Frame& frame : frames) {
                EXPECT_GE(frame.left, lineX);
                EXPECT_LE(frame.right, lineX + width) << "beyond the width the line was broken at";
            }
        }
        EXPECT_EQ(covered, styled->length());
    }
}

// A combining mark after a character no font has was shaped in a run of its own, with no base to
// attach to, and drawn where the box ends, half over the next letter. Each mark now stands over
// the box, centred on its frame and within the box's advance: above or below the frame as the
// font draws it on a letter, stacked when there are two, around it when it encloses.
TEST(HexBox, MarksAfterABoxStandOverIt) {
    const Fonts fonts = Fonts::make();
    enum class Side { above, below, around };
    struct Case {
        const char* marks;
        Side side;
    };
    const Case cases[] = {
        {"\u0308", Side::above},       {"\u0302", Side::above}, {"\u030A", Side::above},
        {"\u0300", Side::above},       {"\u0327", Side::below}, {"\u20DD", Side::around},
        {"\u0308\u0302", Side::above},
    };
    for (const Font& font : {fonts.body, fonts.title})
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << font.size << " " << c.marks);
            const std::string text = std::string("x\uE000") + c.marks + "z";
            const auto layout = laidOut(text, font);
            PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0);
            ASSERT_NE(line, nullptr);
            const Frame slot = slotOf(line, 1, 4);
            // The letters on either side end and start where the box's advance does.
            EXPECT_NEAR(slotOf(line, 0, 1).right, slot.left, 1e-3);
            EXPECT_NEAR(slotOf(line, text.size() - 1, text.size()).left, slot.right, 1e-3);

            const Drawn drawn = drawnBy(
                [&](PageContent& content) { content.line(line, lineX, baseline, nullptr); });
            ASSERT_EQ(drawn.frames.size(), 1u);
            const Frame& frame = drawn.frames[0];
            // After the frame come its four digits, then the marks drawn as outlines.
            std::vector<Outline> outlines;
            for (const Outline& outline : drawn.outlines)
                if (outline.afterFrames == 1)
                    outlines.push_back(outline);
            ASSERT_GE(outlines.size(), 4u);
            outlines.erase(outlines.begin(), outlines.begin() + 4);
            const std::size_t count = std::string_view(c.marks).size() / 2;
            // A mark the page writes as text instead stands where the line's pen is at it,
            // within the 2% of an em a glyph written as text may be moved by.
            ASSERT_TRUE(outlines.empty() || outlines.size() == count) << outlines.size();
            const double within = outlines.empty() ? 0.02 * font.size : 2e-3;

            double edge = c.side == Side::below ? frame.bottom : frame.top;
            for (std::size_t i = 0; i < count; ++i) {
                SCOPED_TRACE(i);
                const Shown mark = shownAt(line, 4 + 2 * i);
                const double x = outlines.empty() ? mark.pen : outlines[i].x;
                const double y = outlines.empty() ? baseline : outlines[i].y;
                const double left = x + mark.ink.left, right = x + mark.ink.right;
                const double top = y + mark.ink.top, bottom = y + mark.ink.bottom;
                EXPECT_GE(left, slot.left - 1e-3) << "over the letter before the box";
                EXPECT_LE(right, slot.right + 1e-3) << "over the letter after the box";
                EXPECT_NEAR((left + right) / 2, (frame.left + frame.right) / 2, within);
                switch (c.side) {
                case Side::above:
                    EXPECT_LT(bottom, edge) << "on the frame or the mark below it";
                    edge = top;
                    break;
                case Side::below:
                    EXPECT_GT(top, edge) << "on the frame";
                    break;
                case Side::around:
                    EXPECT_LT(left, frame.left);
                    EXPECT_GT(right, frame.right);
                    break;
                }
            }
        }
}

} // namespace HexBoxTest
} // namespace
} // namespace vellumark
