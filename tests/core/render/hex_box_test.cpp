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

// A frame's outer edges along the line, its stroke included.
struct Frame {
    double left = 0;
    double right = 0;
};

// The frames a page content stream strokes, in the order it strokes them.
std::vector<Frame> framesIn(const std::string& deflated) {
    std::string content(1 << 20, '\0');
    uLongf length = static_cast<uLongf>(content.size());
    EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(content.data()), &length,
                         reinterpret_cast<const Bytef*>(deflated.data()),
                         static_cast<uLong>(deflated.size())),
              Z_OK);
    content.resize(length);
    static const std::regex stroke(R"(([-\d.]+) w ([-\d.]+) ([-\d.]+) ([-\d.]+) ([-\d.]+) re S)");
    std::vector<Frame> frames;
    for (auto it = std::sregex_iterator(content.begin(), content.end(), stroke);
         it != std::sregex_iterator(); ++it) {
        const double lineWidth = std::stod((*it)[1]);
        const double x = std::stod((*it)[2]);
        const double width = std::stod((*it)[4]);
        frames.push_back(Frame{x - lineWidth / 2, x + width + lineWidth / 2});
    }
    return frames;
}

// The frames of a line written into a page with its left end at lineX.
template <class Write> std::vector<Frame> framesWritten(Write write) {
    Pdf::File file([](const unsigned char*, std::size_t) { return true; }, 300, 100);
    Pdf::Fonts pdfFonts(file);
    SharedPictures pictures;
    ColorGlyphs::Inks inks;
    PageContent content(pdfFonts, pictures, inks, 100);
    write(content);
    EXPECT_EQ(content.fault(), "");
    const Pdf::File::Page page = content.finish();
    return framesIn(page.content);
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
        const AttributedText styled(text, font, Palette::text);
        const RenderDetail::ShapedText shaped = RenderDetail::shapeText(styled);
        // The layout both the measuring and the drawing pass make of the text.
        std::unique_ptr<PangoLayout, RenderDetail::LayoutUnref> layout(
            RenderDetail::settledLayout(styled, shaped, [](PangoLayout* made) {
                pango_layout_set_single_paragraph_mode(made, TRUE);
            }));
        PangoLayoutLine* line = pango_layout_get_line_readonly(layout.get(), 0);
        ASSERT_NE(line, nullptr);
        std::vector<Frame> slots;
        for (const Missing& m : missing) {
            int* ranges = nullptr;
            int count = 0;
            pango_layout_line_get_x_ranges(line, static_cast<int>(m.byte),
                                           static_cast<int>(m.byte + m.size), &ranges, &count);
            ASSERT_EQ(count, 1);
            slots.push_back(Frame{lineX + static_cast<double>(ranges[0]) / PANGO_SCALE,
                                  lineX + static_cast<double>(ranges[1]) / PANGO_SCALE});
            g_free(ranges);
        }
        // A code of six digits takes a third column.
        EXPECT_GT(slots[1].right - slots[1].left, slots[0].right - slots[0].left + font.size / 8);
        EXPECT_DOUBLE_EQ(slots[2].right - slots[2].left, slots[0].right - slots[0].left);

        const std::vector<Frame> frames = framesWritten(
            [&](PageContent& content) { content.line(line, lineX, baseline, nullptr); });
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
            const std::vector<Frame> frames =
                framesWritten([&](PageContent& content) { drawn.write(content, lineX, baseline); });
            EXPECT_EQ(frames.size(), static_cast<std::size_t>(laid.length / 2));
            for (const Frame& frame : frames) {
                EXPECT_GE(frame.left, lineX);
                EXPECT_LE(frame.right, lineX + width) << "beyond the width the line was broken at";
            }
        }
        EXPECT_EQ(covered, styled->length());
    }
}

} // namespace HexBoxTest
} // namespace
} // namespace vellumark
