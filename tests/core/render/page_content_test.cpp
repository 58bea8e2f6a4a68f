// Lines written as page content look as the same lines drawn by Pango through cairo (a reference
// kept only here) and read back as written in every reader; shapes land where the layout put them.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include "core/render/color_glyphs.h"
#include "core/render/detail/pango_text.h"
#include "core/render/detail/text_lock.h"
#include "core/render/page_content.h"
#include "core/render/pdf_file.h"
#include "core/render/pdf_fonts.h"
#include "core/render/typesetter.h"

#include "render_test_support.h"

namespace vellumark {
namespace {
namespace PageContentTest {

const Fonts fonts = Fonts::make();
constexpr double pageWidth = 420;
using RenderTest::run;
constexpr double pageHeight = 300;

std::string written(const std::string& folder, const std::string& name, const std::string& bytes) {
    std::string path = folder + "/" + name + ".pdf";
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
}

// The line drawn by Pango into a one-page cairo PDF, where the page puts text, and turned as the
// watermark is: shaped alone as the exhibit measures it, each run given its font's cairo twin,
// its colour glyphs taken out and painted from their bitmaps, as the exhibit's text was drawn
// before it wrote its own page content.
std::string cairoPdf(const AttributedText& text, bool turned = true) {
    AttributedText alone = text;
    if (!alone.paragraphDirectionAt(0)) {
        const int strong = firstStrongDirection(alone.string(), 0);
        if (strong != 2)
            alone.setParagraphDirection(strong == 1 ? WritingDirection::rightToLeft
                                                    : WritingDirection::leftToRight);
    }
    std::string bytes;
    auto append = [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    };
    // Everything here reaches cairo's shared glyph cache.
    std::lock_guard textGuard(RenderDetail::textLock());
    const RenderDetail::ShapedText shaped = RenderDetail::shapeText(alone);
    PangoLayout* layout = RenderDetail::makeLayout(RenderDetail::measuringContext(), alone, shaped);
    pango_layout_set_single_paragraph_mode(layout, TRUE);
    PangoLayoutLine* line = pango_layout_get_line_readonly(layout, 0);
    // The fonts let go for their twins stay held by this thread.
    RenderDetail::keepFonts(layout);
    for (GSList* item = line->runs; item; item = item->next) {
        PangoItem* run = static_cast<PangoGlyphItem*>(item->data)->item;
        if (!run->analysis.font)
            continue;
        PangoFont* twin = RenderDetail::cairoTwin(run->analysis.font);
        EXPECT_NE(twin, nullptr);
        if (!twin)
            continue;
        g_object_unref(run->analysis.font);
        run->analysis.font = PANGO_FONT(g_object_ref(twin));
        // A character no font has takes the width of the box cairo draws for it, as in a layout
        // of cairo's own.
        PangoGlyphString* glyphs = static_cast<PangoGlyphItem*>(item->data)->glyphs;
        for (int g = 0; g < glyphs->num_glyphs; ++g)
            if (glyphs->glyphs[g].glyph & PANGO_GLYPH_UNKNOWN_FLAG) {
                PangoRectangle box{};
                pango_font_get_glyph_extents(twin, glyphs->glyphs[g].glyph, nullptr, &box);
                glyphs->glyphs[g].geometry.width = box.width;
            }
    }
    ColorGlyphs::Inks inks;
    std::vector<ColorGlyphs::Placed> colorGlyphs = ColorGlyphs::take(line, inks);
    // The line's width from its glyphs as drawn (the line keeps the extents it had before).
    int units = 0;
    for (GSList* item = line->runs; item; item = item->next)
        units += pango_glyph_string_get_width(static_cast<PangoGlyphItem*>(item->data)->glyphs);
    const double width = static_cast<double>(units) / PANGO_SCALE;
    auto draw = [&](cairo_t* cr, double x, double baseline) {
        cairo_move_to(cr, x, baseline);
        pango_cairo_show_layout_line(cr, line);
        for (const ColorGlyphs::Placed& glyph : colorGlyphs) {
            cairo_save(cr);
            cairo_translate(cr, x + glyph.x, baseline + glyph.y);
            cairo_scale(cr, glyph.width / cairo_image_surface_get_width(glyph.image),
                        glyph.height / cairo_image_surface_get_height(glyph.image));
            cairo_set_source_surface(cr, glyph.image, 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
            cairo_paint_with_alpha(cr, glyph.alpha);
            cairo_restore(cr);
        }
    };
    cairo_surface_t* surface =
        cairo_pdf_surface_create_for_stream(append, &bytes, pageWidth, pageHeight);
    cairo_t* cr = cairo_create(surface);
    draw(cr, 12.3456, 40.789);
    if (turned) {
        cairo_save(cr);
        cairo_translate(cr, 210, 150);
        cairo_rotate(cr, -0.6283185307179586);
        cairo_scale(cr, 0.87, 0.87);
        draw(cr, -width / 2, 7.25);
        cairo_restore(cr);
    }
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    ColorGlyphs::release(colorGlyphs);
    g_object_unref(layout);
    return bytes;
}

// The same written as page content into a file of our own.
std::string contentPdf(const AttributedText& text,
                       const std::function<void(PageContent&)>& more = {}, bool turned = true) {
    DrawableLine line(text, 0, text.length());
    std::string bytes;
    Pdf::File file(
        [&](const unsigned char* data, std::size_t length) {
            bytes.append(reinterpret_cast<const char*>(data), length);
            return true;
        },
        pageWidth, pageHeight);
    Pdf::Fonts pdfFonts(file);
    SharedPictures pictures;
    ColorGlyphs::Inks inks;
    {
        PageContent content(pdfFonts, pictures, inks, pageHeight);
        line.write(content, 12.3456, 40.789);
        if (turned) {
            content.save();
            const double c = std::cos(-0.6283185307179586) * 0.87;
            const double s = std::sin(-0.6283185307179586) * 0.87;
            content.transform(c, s, -s, c, 210, 150);
            line.write(content, -line.width() / 2, 7.25);
            content.restore();
        }
        if (more)
            more(content);
        EXPECT_EQ(content.fault(), "");
        file.addPage(content.finish());
    }
    std::string error;
    EXPECT_TRUE(pdfFonts.finish(error)) << error;
    EXPECT_TRUE(file.finish()) << file.fault();
    return bytes;
}

AttributedText rightToLeft(std::string_view s) {
    AttributedText text = attributedText(s, fonts.body, Palette::text);
    text.setParagraphDirection(WritingDirection::rightToLeft);
    return text;
}

AttributedText redacted() {
    AttributedText text = attributedText("Before the part ", fonts.body, Palette::text);
    text.append(redactedRun(fonts.body, "[Redacted]"));
    text.append(attributedText(" and after it", fonts.body, Palette::text));
    return text;
}

AttributedText twoStyles() {
    AttributedText text = attributedText("Plain words then ", fonts.body, Palette::text);
    text.append(attributedText("bold grey words", fonts.metaBold, Palette::secondaryText));
    return text;
}

// The page in grey at 100 dots an inch, as the mean of each square of 4 by 4 dots: a glyph drawn
// from its outline is smoothed at its edges a little otherwise than the glyph itself, which the
// squares even out, while a glyph drawn elsewhere or not at all still darkens other squares.
std::vector<int> greySquares(const std::string& pdf, const std::string& stem) {
    if (run("pdftoppm -r 100 -gray -singlefile '" + pdf + "' '" + stem + "' 2>/dev/null").status !=
        0)
        return {};
    std::ifstream in(stem + ".pgm", std::ios::binary);
    std::string magic;
    int width = 0, height = 0, maximum = 0;
    in >> magic >> width >> height >> maximum;
    in.get();
    std::string dots(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), '\0');
    in.read(dots.data(), static_cast<std::streamsize>(dots.size()));
    std::vector<int> squares;
    for (int y = 0; y + 4 <= height; y += 4)
        for (int x = 0; x + 4 <= width; x += 4) {
            int sum = 0;
            for (int dy = 0; dy < 4; ++dy)
                for (int dx = 0; dx < 4; ++dx)
                    sum += static_cast<unsigned char>(
                        dots[static_cast<std::size_t>((y + dy) * width + x + dx)]);
            squares.push_back(sum / 16);
        }
    return squares;
}

TEST(PageContent, LinesLookAsCairoDrewThemAndReadBackAsWritten) {
    using RenderTest::Reader;
    const char* const reordersRightToLeft =
        "puts right-to-left words in the order they stand on the page";
    const char* const misreadsSurrogates = "misreads ToUnicode text of more than one UTF-16 unit";
    struct Case {
        const char* name;
        AttributedText text;
        // The readers that cannot give the line back, and why; a cairo PDF of it reads no better.
        std::map<Reader, const char*> unread;
    };
    const Case cases[] = {
        {"latin",
         attributedText("Plain Latin words, digits 0123 and office ligatures ffi!", fonts.body,
                        Palette::text),
         {}},
        {"arabic",
         rightToLeft("\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645 \u0641\u064A "
                     "\u0647\u0630\u0627 \u0644\u0627 2024"),
         {{Reader::mupdf, reordersRightToLeft}, {Reader::ghostscript, reordersRightToLeft}}},
        {"hebrew-in-latin",
         attributedText("Left \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD then right",
                        fonts.body, Palette::text),
         {{Reader::poppler, reordersRightToLeft}, {Reader::ghostscript, reordersRightToLeft}}},
        {"cjk",
         attributedText("\u4ECA\u65E5\u306F\u4E16\u754C \u4F1A\u8B70\u306F\u660E\u65E5", fonts.body,
                        Palette::text),
         {}},
        {"devanagari-thai",
         attributedText("\u0928\u092E\u0938\u094D\u0924\u0947 \u0E2A\u0E27\u0E31\u0E2A\u0E14\u0E35",
                        fonts.body, Palette::text),
         {}},
        {"combining",
         attributedText("Cafe\u0301 n\u0303 a\u030A\u0301 x", fonts.body, Palette::text),
         {}},
        {"spaces",
         attributedText("no\u00A0break and\u2009thin  double", fonts.body, Palette::text),
         {}},
        {"emoji",
         attributedText("Colour \U0001F600 glyphs \U0001F44D\U0001F3FD and \u2764\uFE0F end",
                        fonts.body, Palette::text),
         {{Reader::ghostscript, misreadsSurrogates}}},
        // Emoji among spaces, keycaps, flags and joined sequences: nothing of them may be left as
        // glyphs of the emoji font, which has no outlines to embed.
        {"emoji-sequences",
         attributedText(
             "a \U0001F600 \U0001F600  \U0001F600\u00A0\U0001F600 1\uFE0F\u20E3 #\uFE0F\u20E3 "
             "\U0001F1FA\U0001F1F8 \U0001F468\u200D\U0001F469\u200D\U0001F467 "
             "\U0001F3F3\uFE0F\u200D\U0001F308 b",
             fonts.body, Palette::text),
         {{Reader::ghostscript, misreadsSurrogates}}},
        {"two-styles", twoStyles(), {}},
        {"redacted", redacted(), {}},
        {"unknown-glyph",
         attributedText("A glyph no font has: \U0010FFFD and \uE000 here", fonts.body,
                        Palette::text),
         {{Reader::ghostscript, misreadsSurrogates}}},
        {"mono",
         attributedText("sha256 9f86d081884c7d659a2feaa0c55ad015", fonts.mono, Palette::text),
         {}},
    };
    const std::string folder = RenderTest::scratchFolder();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Drawn straight and turned as a watermark, the line covers the dots cairo's drawing did.
        const std::string name = c.name;
        const std::string before = written(folder, name + "-cairo", cairoPdf(c.text));
        const std::string after = written(folder, name + "-content", contentPdf(c.text));
        EXPECT_EQ(run("qpdf --check '" + after + "' >/dev/null 2>&1").status, 0);
        const std::vector<int> cairoSquares = greySquares(before, folder + "/" + name + "-cairo");
        const std::vector<int> squares = greySquares(after, folder + "/" + name + "-content");
        ASSERT_EQ(squares.size(), cairoSquares.size());
        std::size_t inked = 0, differing = 0;
        for (std::size_t i = 0; i < squares.size(); ++i) {
            inked += squares[i] < 240 || cairoSquares[i] < 240;
            differing += std::abs(squares[i] - cairoSquares[i]) > 48;
        }
        EXPECT_GT(inked, 50u);
        EXPECT_LE(differing * 50, inked) << differing << " of " << inked << " inked squares differ";

        // Written straight, every reader gives the text back.
        const std::string straight =
            written(folder, name + "-straight", contentPdf(c.text, {}, /*turned=*/false));
        const std::string cairoStraight =
            written(folder, name + "-cairo-straight", cairoPdf(c.text, /*turned=*/false));
        const std::string expected = RenderTest::folded(c.text.string());
        for (Reader reader : RenderTest::readers) {
            const auto unread = c.unread.find(reader);
            if (unread == c.unread.end()) {
                EXPECT_EQ(RenderTest::readBack(reader, straight), expected)
                    << RenderTest::nameOf(reader);
                continue;
            }
            EXPECT_NE(RenderTest::readBack(reader, straight), expected)
                << RenderTest::nameOf(reader) << " now reads it";
            EXPECT_NE(RenderTest::readBack(reader, cairoStraight), expected)
                << RenderTest::nameOf(reader) << ": " << unread->second;
        }
    }
}

// The page's space has y growing downwards: a filled rectangle and a rounded shape land where
// the layout put them, in their colours.
TEST(PageContent, ShapesLandWhereTheLayoutPutsThem) {
    const std::string folder = RenderTest::scratchFolder();
    const std::string path = written(
        folder, "shapes",
        contentPdf(attributedText("x", fonts.body, Palette::text), [](PageContent& content) {
            content.fill(Rect{300, 20, 40, 30}, Color{1, 0, 0, 1});
            content.fillRounded(300, 200, 100, 280, 9, Color{0, 0, 1, 1});
        }));
    ASSERT_EQ(run("pdftoppm -r 72 -singlefile '" + path + "' '" + folder + "/shapes'").status, 0);
    const std::string pixels = run("python3 -c \"d=open('" + folder +
                                   "/shapes.ppm','rb').read()\n"
                                   "parts=d.split(b'\\n',3);w=int(parts[1].split()[0]);r=parts[3]\n"
                                   "px=lambda x,y:'%d,%d,%d'%tuple(r[3*(y*w+x):3*(y*w+x)+3])\n"
                                   "print(px(320,35),px(350,240),px(300,200),px(320,10))\"")
                                   .output;
    // Red inside the rectangle, blue inside the shape, white at its rounded corner and above it.
    EXPECT_EQ(pixels, "255,0,0 0,0,255 255,255,255 255,255,255\n");
}

} // namespace PageContentTest
} // namespace
} // namespace vellumark
