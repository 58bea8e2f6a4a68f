// Lines made ready as glyph runs draw into a PDF byte for byte as Pango draws the same lines.
#include <functional>
#include <map>
#include <string>
#include <thread>

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>

#include "core/render/color_glyphs.h"
#include "core/render/detail/pango_text.h"
#include "core/render/detail/text_lock.h"
#include "core/render/typesetter.h"

#include "render_test_support.h"

namespace vellumark {
namespace {
namespace glyph_runs_test {

const Fonts fonts = Fonts::make();

// A one-page PDF of what `draw` paints, with a fixed date so two runs compare byte for byte.
std::string pdfOf(const std::function<void(cairo_t*)>& draw) {
    std::string bytes;
    auto append = [](void* closure, const unsigned char* data, unsigned int length) {
        static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
        return CAIRO_STATUS_SUCCESS;
    };
    // Finishing writes the fonts' glyphs out of cairo's shared cache.
    std::lock_guard textGuard(render_detail::textLock());
    cairo_surface_t* surface = cairo_pdf_surface_create_for_stream(append, &bytes, 420, 300);
    cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATE_DATE, "2024-01-02T03:04:05Z");
    cairo_t* cr = cairo_create(surface);
    draw(cr);
    EXPECT_EQ(cairo_status(cr), CAIRO_STATUS_SUCCESS);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return bytes;
}

// The line where the page puts its text, at a point cairo must round, after a fill whose colour a
// run without its own would inherit; then turned and scaled as the watermark is.
void drawTwice(cairo_t* cr, const DrawableLine& line) {
    cairo_set_source_rgba(cr, 0.2, 0.4, 0.6, 0.8);
    cairo_rectangle(cr, 5, 5, 20, 10);
    cairo_fill(cr);
    line.draw(cr, 12.3456, 40.789);
    cairo_save(cr);
    cairo_translate(cr, 210, 150);
    cairo_rotate(cr, -0.6283185307179586);
    cairo_scale(cr, 0.87, 0.87);
    line.draw(cr, -line.width() / 2, 7.25);
    cairo_restore(cr);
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

AttributedText rightToLeft(std::string_view s) {
    AttributedText text = attributedText(s, fonts.body, Palette::text);
    text.setParagraphDirection(WritingDirection::rightToLeft);
    return text;
}

struct Case {
    const char* name;
    AttributedText text;
    // Whether the line is drawn as glyph runs at all; Pango draws the others as before.
    bool asGlyphRuns;
};

std::vector<Case> cases() {
    return {
        {"Latin",
         attributedText("Plain Latin words, digits 0123 and fi ligatures!", fonts.body,
                        Palette::text),
         true},
        {"Arabic",
         rightToLeft("\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645 \u0641\u064A "
                     "\u0647\u0630\u0627 2024"),
         true},
        {"Hebrew inside Latin",
         attributedText("Left \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD then right",
                        fonts.body, Palette::text),
         true},
        {"CJK",
         attributedText("\u4ECA\u65E5\u306F\u4E16\u754C \u4F1A\u8B70\u306F\u660E\u65E5", fonts.body,
                        Palette::text),
         true},
        {"emoji",
         attributedText("Colour \U0001F600 glyphs \U0001F44D\U0001F3FD and \u2764\uFE0F end",
                        fonts.body, Palette::text),
         true},
        {"watermark alpha",
         attributedText("DRAFT \U0001F600 COPY", fonts.watermark, Palette::watermark), true},
        {"two styles", twoStyles(), true},
        {"redacted run", redacted(), false},
        {"unknown glyph",
         attributedText("A glyph no font has: \U0010FFFD here", fonts.body, Palette::text), false},
    };
}

// A thread of its own for each test: its font maps and the cairo fonts it finds start empty, so
// its twins reach the table whatever ran before on the test's thread. Whatever holds the thread's
// fonts is let go before it ends.
struct Drawer {
    // The drawing thread's twins, found as it draws lines through Pango.
    render_detail::TwinTable twins;
    color_glyphs::Inks inks;

    std::string byPango(const DrawableLine& line) {
        render_detail::publishTwins(&twins);
        std::string pdf = pdfOf([&](cairo_t* cr) { drawTwice(cr, line); });
        render_detail::publishTwins(nullptr);
        return pdf;
    }

    void prepare(const DrawableLine& line) {
        line.takeTwins(twins);
        line.prepareGlyphs(inks);
    }
};

void onThreadOfItsOwn(const std::function<void(Drawer&)>& body) {
    std::jthread thread([&] {
        Drawer drawer;
        body(drawer);
    });
}

TEST(GlyphRuns, LinesShapedAloneDrawAsPangoDrawsThem) {
    onThreadOfItsOwn([](Drawer& drawer) {
        for (const Case& c : cases()) {
            SCOPED_TRACE(c.name);
            DrawableLine drawnByPango(c.text, 0, c.text.length());
            const std::string expected = drawer.byPango(drawnByPango);
            DrawableLine ready(c.text, 0, c.text.length());
            drawer.prepare(ready);
            EXPECT_EQ(ready.drawsAsGlyphRuns(), c.asGlyphRuns);
            const std::string drawn = pdfOf([&](cairo_t* cr) { drawTwice(cr, ready); });
            EXPECT_GT(drawn.size(), 1000u);
            EXPECT_TRUE(drawn == expected) << "the PDFs differ";
        }
    });
}

// A line's runs come with it when a thread's line cache hands the line out again, and a line cut
// from a text laid out once is made ready on its own.
TEST(GlyphRuns, KeptLinesAndLinesOfABrokenTextDrawAsPangoDrawsThem) {
    onThreadOfItsOwn([](Drawer& drawer) {
        const TextRef text = std::make_shared<AttributedText>(
            attributedText("A text broken into lines: words, \u4ECA\u65E5\u306F, \U0001F600 emoji "
                           "and more words to wrap "
                           "onto a third line and a fourth, with \U0001F44D\U0001F3FD at the end",
                           fonts.body, Palette::text));
        const std::vector<LaidLine> laid = breakLines(text, BreakMode::word, 150);
        ASSERT_GT(laid.size(), 2u);

        for (const LaidLine& line : laid) {
            SCOPED_TRACE(line.location);
            DrawableText byText(text, *line.breaking);
            const std::string expected = drawer.byPango(byText.line(line.location, line.length));
            DrawableText again(text, *line.breaking);
            DrawableLine ready = again.line(line.location, line.length);
            drawer.prepare(ready);
            EXPECT_TRUE(ready.drawsAsGlyphRuns());
            EXPECT_TRUE(pdfOf([&](cairo_t* cr) { drawTwice(cr, ready); }) == expected)
                << "the PDFs differ";
        }

        const AttributedText& whole = *text;
        const std::string expected = drawer.byPango(DrawableLine(whole, 0, laid[1].location));
        LineCache cache;
        DrawableLine first = cache.line(whole, 0, laid[1].location);
        first.takeTwins(drawer.twins);
        cache.keep(first);
        first.prepareGlyphs(drawer.inks);
        DrawableLine kept = cache.line(whole, 0, laid[1].location);
        drawer.prepare(kept);
        EXPECT_TRUE(first.drawsAsGlyphRuns());
        EXPECT_TRUE(kept.drawsAsGlyphRuns());
        EXPECT_TRUE(pdfOf([&](cairo_t* cr) { drawTwice(cr, first); }) == expected)
            << "the PDFs differ";
        EXPECT_TRUE(pdfOf([&](cairo_t* cr) { drawTwice(cr, kept); }) == expected)
            << "the PDFs differ";

        // A kept line its thread did not make ready where it shaped it stays with Pango.
        LineCache unprepared;
        DrawableLine plain = unprepared.line(whole, 0, laid[1].location);
        plain.takeTwins(drawer.twins);
        unprepared.keep(plain);
        DrawableLine handedOut = unprepared.line(whole, 0, laid[1].location);
        drawer.prepare(handedOut);
        EXPECT_FALSE(handedOut.drawsAsGlyphRuns());
    });
}

// Until the drawing thread has met a line's fonts, the line keeps the fonts it was measured with
// and is drawn through Pango.
TEST(GlyphRuns, ALineWhoseFontsTheDrawerHasNotMetIsLeftToPango) {
    onThreadOfItsOwn([](Drawer& drawer) {
        const AttributedText text =
            attributedText("Fonts nobody drew with yet \u05E9\u05DC\u05D5\u05DD", fonts.metaBold,
                           Palette::secondaryText);
        color_glyphs::Inks freshInks;
        render_detail::TwinTable empty;
        DrawableLine line(text, 0, text.length());
        line.takeTwins(empty);
        line.prepareGlyphs(freshInks);
        EXPECT_FALSE(line.drawsAsGlyphRuns());
        DrawableLine drawnByPango(text, 0, text.length());
        EXPECT_TRUE(pdfOf([&](cairo_t* cr) { drawTwice(cr, line); }) ==
                    drawer.byPango(drawnByPango));
    });
}

} // namespace glyph_runs_test
} // namespace
} // namespace vellumark
