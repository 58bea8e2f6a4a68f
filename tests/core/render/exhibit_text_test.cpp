// The exhibit's text as PDF readers give it back: what a clerk copies and searches in Evince,
// MuPDF or a Ghostscript-based viewer is what the messages say, in every script, beside emoji,
// characters no font has and a watermark.
#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include "core/render/attributed_text.h"
#include "core/render/detail/text_lock.h"
#include "core/render/typesetter.h"

#include "render_test_support.h"

namespace vellumark {
namespace {
namespace ExhibitTextTest {

using RenderTest::run;

using RenderTest::folded;
using RenderTest::nameOf;
using RenderTest::readBack;
using RenderTest::Reader;
using RenderTest::readers;

// The line drawn by Pango through cairo into a PDF of its own: what the exhibit's text layer was
// before it was written by our own code.
std::string cairoPdfOf(const std::string& folder, const std::string& name,
                       const std::string& text) {
    const std::string path = folder + "/" + name + "-cairo.pdf";
    std::lock_guard textGuard(RenderDetail::textLock());
    cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 612, 200);
    cairo_t* cr = cairo_create(surface);
    PangoLayout* layout = pango_cairo_create_layout(cr);
    const Font& body = Fonts::make().body;
    PangoFontDescription* description = pango_font_description_from_string(body.families.c_str());
    pango_font_description_set_absolute_size(description, body.size * PANGO_SCALE);
    pango_layout_set_font_description(layout, description);
    pango_font_description_free(description);
    pango_layout_set_text(layout, text.c_str(), -1);
    cairo_move_to(cr, 54, 60);
    pango_cairo_show_layout(cr, layout);
    g_object_unref(layout);
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
    return path;
}

struct Line {
    const char* name;
    std::string text;
    // The readers that do not give the line back, and why: the exhibit cannot do better for
    // them, and a cairo PDF of the same line reads no better there.
    std::map<Reader, const char*> unread;
};

const char* const reordersRightToLeft =
    "puts right-to-left words in the order they stand on the page";
const char* const misreadsSurrogates =
    "misreads any ToUnicode text of more than one UTF-16 unit, so no character above U+FFFF";

// One message a script, as the issue tried them in the export's real PDF step.
std::vector<Line> lines() {
    return {
        {"latin with ligatures",
         "Office ligatures: efficient fluffy affinity flow, final offer",
         {}},
        {"greek", "Ελληνικά: Καλημέρα κόσμε, τι κάνεις;", {}},
        {"cyrillic", "Русский текст: Съешь же ещё этих мягких французских булок", {}},
        {"hebrew inside latin",
         "Left \u05E9\u05DC\u05D5\u05DD \u05E2\u05D5\u05DC\u05DD then right",
         {{Reader::poppler, reordersRightToLeft}, {Reader::ghostscript, reordersRightToLeft}}},
        {"arabic with lam-alef",
         "\u0645\u0631\u062D\u0628\u0627 \u0628\u0643\u0645 \u0641\u064A \u0647\u0630\u0627 "
         "\u0627\u0644\u0645\u0643\u0627\u0646 \u0644\u0627 \u0633\u0644\u0627\u0645",
         {{Reader::ghostscript, reordersRightToLeft}}},
        {"cjk", "日本語の文章です。今日は良い天気ですね。文字化けしない", {}},
        {"devanagari", "नमस्ते दुनिया क्षत्रिय हिन्दी पढ़ाई कि", {}},
        {"thai", "ไม่มีช่องว่าง น้ำใจ ที่นี่ พี่น้อง", {}},
        {"combining marks",
         "Cafe\u0301 nai\u0308ve a\u1DC9 e\u030A\u0301 x\u0327\u030C Zoe\u0308",
         {}},
        {"character no font has", "Private [\uE000] unassigned [\u0378] end", {}},
        {"emoji sequences",
         "Emoji \U0001F600 \U0001F44D\U0001F3FD \U0001F468\u200D\U0001F469\u200D\U0001F467 "
         "\U0001F1FA\U0001F1F8 "
         "1\uFE0F\u20E3 \u2764\uFE0F end Hi\U0001F600there \U0001F600\U0001F600",
         {{Reader::ghostscript, misreadsSurrogates}}},
        {"above the basic plane",
         "Rare \U00020B9Fる and no font [\U0010FFFD] end",
         {{Reader::ghostscript, misreadsSurrogates}}},
    };
}

TEST(ExhibitText, EveryReaderGivesBackWhatTheMessagesSay) {
    RenderTest::ExportFixture f;
    const std::vector<Line> table = lines();
    for (std::size_t i = 0; i < table.size(); ++i)
        f.selection.messages.push_back(
            RenderTest::message(static_cast<int>(i), table[i].text, i % 2 == 0));
    // A watermarked page: its slanted letters must not land among the messages' words.
    f.options.watermark = "CONFIDENTIAL";
    auto result = f.render();
    ASSERT_TRUE(result.has_value()) << description(result.error());
    const std::string pdf = f.folder + "/exhibit.pdf";

    for (Reader reader : readers) {
        SCOPED_TRACE(nameOf(reader));
        const std::string text = readBack(reader, pdf);
        ASSERT_FALSE(text.empty());
        for (const Line& line : table) {
            const std::string expected = folded(line.text);
            const auto unread = line.unread.find(reader);
            if (unread == line.unread.end()) {
                EXPECT_NE(text.find(expected), std::string::npos)
                    << line.name << ": " << expected << "\n"
                    << text;
                continue;
            }
            // Told apart honestly: the reader still does not read it, nor a cairo PDF of it.
            EXPECT_EQ(text.find(expected), std::string::npos)
                << line.name << " now reads: drop the exception";
            const std::string before = readBack(reader, cairoPdfOf(f.folder, line.name, line.text));
            EXPECT_EQ(before.find(expected), std::string::npos)
                << line.name << ": " << unread->second;
        }
        // The watermark's word is found whole, once on each page and once where the verification
        // page names the settings, and nowhere in pieces.
        std::size_t count = 0;
        for (std::size_t at = 0; (at = text.find("CONFIDENTIAL", at)) != std::string::npos; ++at)
            ++count;
        EXPECT_EQ(static_cast<std::int64_t>(count), result->pageCount + 1) << text;
    }
}

// A U+0000 ended the text it stood in: Pango keeps only what comes before it, so a message, a
// sender's line, the cover's cells, the header and a Bates label were cut there in the PDF while
// the workbook and the text copy show them whole. Rows of chat.db and ChatStorage.sqlite hold such
// texts.
TEST(ExhibitText, ANulCutsNoTextShort) {
    using namespace std::string_literals;
    RenderTest::ExportFixture f;
    f.selection.conversation.title = "Trip\0 planning"s;
    f.selection.conversation.participants[0].displayName = "Anna\0 Berg"s;
    f.selection.messages = {
        RenderTest::message(0, "nul\0 inside after-nul"s),
        RenderTest::message(1, "ab\0\0cdSECRETWORDxyz tail"s),
        RenderTest::message(2, "sent by the owner\0 in full"s, true),
    };
    f.selection.messages[0].sender.displayName = "Anna\0 Berg"s;
    // SECRETWORD's units in the text as stored, NULs counted.
    f.redactions.emplace_back("m1", std::vector<Utf16Range>{{6, 16}}, true, false);
    f.options.includeCoverPage = true;
    f.options.caseName = "Case\0 2024-17"s;
    f.options.exhibitLabel = "Exhibit\0 7"s;
    f.options.preparedBy = "Clerk\0 Smith"s;
    f.options.batesPrefix = "ABC\0"s;
    auto result = f.render();
    ASSERT_TRUE(result.has_value()) << description(result.error());
    const std::string pdf = f.folder + "/exhibit.pdf";
    EXPECT_EQ(result->batesRange->first, "ABC000001");

    const std::vector<std::string> whole = {
        // The sender's line keeps the handle, service and time after the name.
        "Anna Berg (+15551234567) \u00B7 SMS \u00B7 Sat 9 Mar 2024, 16:00:00 UTC nul inside "
        "after-nul",
        "abcd [Redacted] xyz tail",
        "sent by the owner in full",
        "Anna Berg (+15551234567)",
        "Trip planning",
        "Case 2024-17",
        "Exhibit 7",
        "Clerk Smith",
    };
    for (Reader reader : readers) {
        SCOPED_TRACE(nameOf(reader));
        const std::string text = readBack(reader, pdf);
        for (const std::string& expected : whole)
            EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
        for (std::int64_t page = 1; page <= result->pageCount; ++page)
            EXPECT_NE(text.find(fmt::format("ABC{:06}", page)), std::string::npos) << page;
        EXPECT_EQ(text.find("SECRET"), std::string::npos);
    }
    // The document information holds whole texts too.
    const std::string info = "\n" + run("pdfinfo '" + pdf + "'").output;
    EXPECT_EQ(info.find('\0'), std::string::npos);
    auto field = [&](const std::string& name) {
        const std::size_t at = info.find("\n" + name + ":");
        if (at == std::string::npos)
            return std::string();
        const std::size_t begin = info.find_first_not_of(' ', at + name.size() + 2);
        return info.substr(begin, info.find('\n', begin) - begin);
    };
    EXPECT_EQ(field("Title"), "Exhibit 7: Trip planning") << info;
    EXPECT_EQ(field("Keywords"), "Case 2024-17") << info;
    EXPECT_EQ(field("Author"), "Clerk Smith") << info;
    EXPECT_EQ(field("Subject").rfind("Messages: Trip planning, ", 0), 0u) << info;
}

// Pango works out a font's metrics once, and a guard shared by all threads made a thread doing so
// beside another one skip the width it gives a character no font has: such a character was then
// a box of no width in every text that thread laid out, and identical messages came out of the
// exhibit in different widths. Every new thread here lays the text out on fonts of its own at
// once with the others.
TEST(ExhibitText, ACharacterNoFontHasIsAsWideOnEveryThread) {
    const Font& body = Fonts::make().body;
    // Texts of their own (the lines of a text broken before are kept), alike but for trailing
    // spaces, which a line's width leaves out.
    auto widthOf = [&](std::string text, int index) {
        text.append(static_cast<std::size_t>(index), ' ');
        const std::vector<LaidLine> lines = breakLines(
            std::make_shared<AttributedText>(text, body, Palette::text), BreakMode::word, 500);
        return lines.size() == 1 ? lines.front().width : -1.0;
    };
    const double plain = widthOf("NOFONT [] end", 0);
    for (int round = 0; round < 4; ++round) {
        std::vector<double> widths(8);
        std::vector<std::thread> threads;
        for (int t = 0; t < 8; ++t)
            threads.emplace_back([&, t] {
                widths[static_cast<std::size_t>(t)] =
                    widthOf("NOFONT [\uE000] end", round * 8 + t + 1);
            });
        for (std::thread& thread : threads)
            thread.join();
        for (double width : widths) {
            EXPECT_EQ(width, widths.front()) << "round " << round;
            EXPECT_GT(width, plain + 3) << "the box has a width";
        }
    }
}

} // namespace ExhibitTextTest
} // namespace
} // namespace vellumark
