// The exhibit built from a conversation made in code, checked by PDF readers, and the builder's
// texts and rows.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>
#include <regex>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sys/resource.h>

#include "core/base/utf16.h"
#include "core/render/document_builder.h"
#include "core/render/pdf_xref.h"

#include "image_fixtures.h"
#include "render_test_support.h"

namespace vellumark {
namespace {

using RenderTest::run;

using RenderTest::message;
using RenderTest::start;
using Fixture = RenderTest::ExportFixture;

// Runs one large conversation through the whole export, then asks outside readers (qpdf, pdfinfo,
// pdftotext, pdffonts, pdfimages) what the file holds, so the program's own code is not its only
// judge. These tools must be on the path. The counts, page maps and Bates labels in the render
// result are then held against the same file.
TEST(DocumentBuilder, ExhibitOfAConversationPassesThePdfReaders) {
    Fixture f;
    RenderTest::writeJpeg(f.folder + "/photo.jpg", 800, 600, 6);
    RenderTest::writeTransparentPng(f.folder + "/clear.png", 40, 40);
    auto names = RenderTest::sampleMessages();
    // The sample texts repeat by remainder. The third argument makes a message the owner's own,
    // here 1, 5, 9 and so on. The indexes edited further down rely on message i sitting at
    // position i with the id "m" plus i.
    for (int i = 0; i < 300; ++i)
        f.selection.messages.push_back(
            message(i, names[static_cast<std::size_t>(i) % names.size()], i % 4 == 1));
    // Attachments: a JPEG, a PNG, one missing, one redacted.
    f.attach(10, "att-jpeg", "image/jpeg", f.folder + "/photo.jpg");
    f.attach(11, "att-png", "image/png", f.folder + "/clear.png");
    // Without a local file the renderer has nothing to draw. The id must come back in
    // missingAttachmentIDs and the page must carry a placeholder.
    f.attach(12, "att-missing", "image/jpeg", std::nullopt);
    // This file exists and could be drawn, so its absence from the image count below can come only
    // from the redaction of m13.
    f.attach(13, "att-secret", "image/jpeg", f.folder + "/photo.jpg");
    // Writing HEIC can fail on a machine without an encoder. The attachment is then left out and
    // the expected image count drops from 3 to 2.
    const bool heic = RenderTest::writeHeic(f.folder + "/photo.heic", 120, 90);
    if (heic)
        f.attach(14, "att-heic", "image/heic", f.folder + "/photo.heic");
    // Redactions: a range, a whole text, attachments, and a term.
    f.selection.messages[20].text = "The password is hunter2 for now";
    // The range is start and end in UTF-16 units, end excluded: "The password is " takes 16 units
    // and "hunter2" 7 more, giving 16 to 23. The two flags after it stand for the text and the
    // attachments.
    f.redactions.emplace_back("m20", std::vector<Utf16Range>{{16, 23}}, true, false);
    f.selection.messages[21].text = "Entirely confidential sentence";
    // With the text flag set and no ranges, the whole text is covered, not nothing.
    f.redactions.emplace_back("m21", std::vector<Utf16Range>{}, true, false);
    f.redactions.emplace_back("m13", std::vector<Utf16Range>{}, false, true);
    f.selection.messages[22].text = "Meet Zebulon at the station";
    // The export hands every message that holds a term a redaction carrying the terms.
    Redaction byTerm("m22", {}, false, false);
    // Both flags stay false here, so the covering of this message rests on its terms alone. The
    // renderer is given the same term just below.
    byTerm.terms = {"Zebulon"};
    f.redactions.push_back(byTerm);
    f.renderer.redactionTerms = RedactionTerms(std::vector<std::string>{"Zebulon"});
    f.renderer.scope.redactionTermCount = 1;
    // A reply, an edited and an unsent message.
    f.selection.messages[30].editRare().replyToGUID = "guid-0";
    f.selection.messages[31].isEdited = true;
    // The stored earlier version carries the time of the edit, which the page shows after "Edited
    // at".
    f.selection.messages[31].editRare().previousVersions = {MessageVersion{start, "first draft"}};
    f.selection.messages[32].isUnsent = true;
    // Calls and a group event.
    Call call;
    call.date = start.addingSeconds(7200.5);
    call.direction = CallDirection::missed;
    call.participant = f.selection.conversation.participants[0];
    call.service = "FaceTime";
    f.selection.calls = {call};
    ConversationEvent event;
    // Events share the messagePages map with messages, so this id must differ from the message
    // ids. It is looked up there after the render.
    event.id = "e0";
    event.date = start.addingSeconds(3600 * 50 + 1);
    event.kind = ConversationEvent::Kind::renamed;
    event.newTitle = "Weekend plans";
    f.selection.conversation.events = {event};

    f.options.includeCoverPage = true;
    f.options.exhibitLabel = "Exhibit 7";
    f.options.caseName = "Case 2024-17";
    f.options.batesPrefix = "VM";
    // The first page takes the start number itself: page 1 is VM000100 and page n is VM followed
    // by 99 + n in six digits.
    f.options.batesStart = 100;
    auto result = f.render();
    ASSERT_TRUE(result.has_value()) << description(result.error());
    const std::string pdf = f.folder + "/exhibit.pdf";

    // Exit status 0 from qpdf means neither errors nor warnings. The second run, which collects
    // the output, happens only on failure, because gtest evaluates the streamed message only then.
    EXPECT_EQ(run("qpdf --check '" + pdf + "' >/dev/null 2>&1").status, 0)
        << run("qpdf --check '" + pdf + "' 2>&1").output;
    std::string info = run("pdfinfo '" + pdf + "'").output;
    // The space before the number and the line that follows it pin the whole figure. Without the
    // space, 12 pages would also match a count of 112.
    EXPECT_NE(info.find(" " + std::to_string(result->pageCount) + "\nEncrypted"),
              std::string::npos);
    std::string text = run("pdftotext '" + pdf + "' -").output;
    // The search for a label starts behind the one before it, so the labels must be present and
    // also follow page order. A plain search from 0 would accept them shuffled.
    std::size_t at = 0;
    for (std::int64_t page = 0; page < result->pageCount; ++page) {
        std::string label = fmt::format("VM{:06}", 100 + page);
        std::size_t found = text.find(label, at);
        // This has to stop the test: npos plus the label's length would wrap round to a small
        // number and the later searches would start from a false place.
        ASSERT_NE(found, std::string::npos) << label;
        at = found + label.size();
    }
    // Message 22 is looked for in two parts, "Meet" and "at the station", because the term between
    // them is covered. "Weekend plans" comes from the rename event, and "[U+202E]" is a direction
    // control spelled out visibly instead of acting on the line.
    for (const char* expected :
         {"Exhibit 7", "Case 2024-17", "Participants", "Verification",
          "Source database fingerprints", "Calls (1)", "Missed",
          "Attachment not available in source", "[Redacted image]", "Reply to", "Edited at",
          "[U+202E]", "Weekend plans", "Meet", "at the station"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected;
    // Extraction ignores what is painted on top, so a box drawn over text still in the file would
    // fail here. The words must be gone from the text layer.
    for (const char* hidden : {"hunter2", "confidential", "Zebulon"})
        EXPECT_EQ(text.find(hidden), std::string::npos) << hidden;
    // The last label is start plus count minus one, 100 + n - 1. With 12 pages the range ends at
    // VM000111.
    EXPECT_NE(text.find(fmt::format("VM000100 to VM{:06}", 99 + result->pageCount)),
              std::string::npos);

    std::string fonts = run("pdffonts '" + pdf + "'").output;
    std::istringstream lines(fonts);
    std::string line;
    while (std::getline(lines, line)) {
        // The first two lines of pdffonts are the column names and a rule of dashes. The remaining
        // lines are one per font, and such a line must have a yes among its embedding columns.
        if (line.rfind("name", 0) != 0 && line.rfind("----", 0) != 0) {
            EXPECT_NE(line.find(" yes "), std::string::npos) << line;
        }
    }
    std::string images = run("pdfimages -list '" + pdf + "'").output;
    // The encoding column says jpeg when a picture is stored as a JPEG stream and not as unpacked
    // pixels.
    EXPECT_NE(images.find("jpeg"), std::string::npos) << images;

    // The redacted attachment must not appear here. Being withheld is different from being missing
    // in the source.
    EXPECT_EQ(result->missingAttachmentIDs, (std::set<std::string>{"att-missing"}));
    // The JPEG and the PNG make two, the HEIC a third where it could be written. The redacted
    // photo is not embedded and so not counted.
    EXPECT_EQ(result->embeddedImageCount, heic ? 3 : 2);
    // Page numbers count from 1 and the cover takes the first, so the messages begin on page 2.
    // That page's label is 100 + 1, the VM000101 expected below.
    EXPECT_EQ(result->messagePages.at("m0"), 2);
    EXPECT_TRUE(result->messagePages.contains("e0"));
    EXPECT_EQ(result->messageBates.at("m0"), "VM000101");

    // The parsed JSON gives a title, a list of kids and a page position counted from 1 for an
    // outline entry. The months hang below "Messages" as its kids.
    auto outline =
        nlohmann::json::parse(run("qpdf --json --json-key=outlines '" + pdf + "'").output);
    std::vector<std::string> titles;
    for (const auto& entry : outline["outlines"])
        titles.push_back(entry["title"]);
    EXPECT_EQ(titles, (std::vector<std::string>{"Cover", "Messages", "Calls", "Verification"}));
    EXPECT_EQ(outline["outlines"][1]["kids"][0]["title"], "March 2024");
    // Each entry leads to the page its section starts on.
    auto pageText = [&](std::int64_t page) {
        // The first and last page are the same number, so pdftotext returns just that page.
        return run(fmt::format("pdftotext -f {0} -l {0} '{1}' -", page, pdf)).output;
    };
    // These pairs are matched to the outline by position, so their order must be that of the
    // titles checked above.
    const std::vector<std::pair<std::string, std::string>> starts = {
        {"Cover", "Exhibit 7"},
        {"Messages", "Messages (300)"},
        {"Calls", "Calls (1)"},
        {"Verification", "Verification"}};
    for (std::size_t i = 0; i < starts.size(); ++i) {
        std::int64_t page = outline["outlines"][i]["destpageposfrom1"];
        EXPECT_NE(pageText(page).find(starts[i].second), std::string::npos)
            << starts[i].first << " on page " << page;
        // Finding the heading on the target page is not enough, as a section may run over several
        // pages. The page before must lack it, which proves the entry leads to the start. The
        // cover has no page before it.
        if (i > 0) {
            EXPECT_EQ(pageText(page - 1).find(starts[i].second), std::string::npos)
                << starts[i].first << " starts earlier";
        }
    }
    // The first month begins with the first message, so its entry leads to the same page as
    // "Messages".
    EXPECT_EQ(outline["outlines"][1]["kids"][0]["destpageposfrom1"], 2);
}

// The export tells each failure apart, so the engine must not fold them into one case.
TEST(DocumentBuilder, EngineFailuresKeepTheirOwnCase) {
    using Kind = ExhibitRenderError::Kind;
    struct Case {
        // The name goes into the trace of a failure. The setup runs after the messages are in
        // place and may change the fixture freely. The error number is 0 where the failure is the
        // renderer's own and not one reported by the system.
        const char* name;
        std::function<void(Fixture&)> setup;
        rlim_t fileSizeLimit; // 0: none
        Kind kind;
        int errorNumber;
    };
    const Case cases[] = {
        {"Bates numbers past 64 bits",
         [](Fixture& f) {
             f.options.batesPrefix = "X";
             // From one below the maximum just two numbers fit, max - 1 and max. The number for a
             // third page would pass 64 bits.
             f.options.batesStart = std::numeric_limits<std::int64_t>::max() - 1;
         },
         0, Kind::batesNumbersOverflow, 0},
        {"Bates start below 0",
         [](Fixture& f) {
             f.options.batesPrefix = "X";
             // A negative start must be told apart from an overflow, although both concern the
             // Bates numbers.
             f.options.batesStart = -1;
         },
         0, Kind::batesStartNegative, 0},
        {"destination folder missing", [](Fixture& f) { f.folder += "/missing"; }, 0,
         Kind::cannotCreatePDFContext, ENOENT},
        // A file-size limit fails the writes the way a full disk does, and its errno is kept.
        {"file cannot be written", [](Fixture&) {}, 2048, Kind::fileNotWritten, EFBIG},
    };
    // Writing past the file-size limit raises SIGXFSZ, which ends the process by default. With the
    // signal ignored, the write fails with EFBIG and the renderer can report it.
    const RenderTest::IgnoredSignal fileTooLarge(SIGXFSZ);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        for (int i = 0; i < 40; ++i)
            f.selection.messages.push_back(message(i, "message " + std::to_string(i), false));
        c.setup(f);
        // The lambda is called at once so that the limit object is destroyed on return. The limit
        // covers the render and not the checks after it.
        auto result = [&] {
            std::optional<RenderTest::FileSizeLimit> limit;
            if (c.fileSizeLimit != 0)
                limit.emplace(c.fileSizeLimit);
            return f.render();
        }();
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, c.kind);
        EXPECT_EQ(result.error().errorNumber, c.errorNumber);
        // The error names the file that was asked for, also when its folder does not exist.
        EXPECT_EQ(result.error().pdf, std::filesystem::path(f.folder + "/exhibit.pdf"));
        // A failed export must leave nothing behind, neither a partial nor a temporary file. The
        // folder is tested first because is_empty throws for a missing one, as in the
        // missing-folder case.
        if (std::filesystem::exists(f.folder)) {
            EXPECT_TRUE(std::filesystem::is_empty(f.folder));
        }
    }
}

// Each page's own text, read back by pdftotext one page at a time.
std::vector<std::string> pageTexts(const std::string& pdf, std::int64_t pages) {
    // Pages count from 1 and the vector from 0, so the text of page p lies at p - 1. The layout
    // option keeps words that stand on one line together, which suits searching for footers.
    std::vector<std::string> texts;
    for (std::int64_t page = 1; page <= pages; ++page)
        texts.push_back(
            run(fmt::format("pdftotext -f {0} -l {0} -layout '{1}' -", page, pdf)).output);
    return texts;
}

// Broken UTF-8 in any text the exhibit draws used to fail that page's drawing silently: what
// came after it on the page (later messages, footer, Bates label, watermark) was missing while
// the export succeeded. Now every such text is repaired and every page is whole.
TEST(DocumentBuilder, BrokenUtf8AnywhereStillGivesWholePages) {
    struct Case {
        const char* name;
        std::function<void(Fixture&)> setup;
        // The prefix is a field of its own because the expected labels are derived from it. Cases
        // that break some other text keep the plain one.
        std::string prefix = "INV";
    };
    const std::vector<Case> cases = {
        {"message",
         [](Fixture& f) {
             // The byte C3 opens a two-byte sequence, but the bracket after it cannot continue
             // one.
             f.selection.messages[1].text = "broken \xC3( text";
         }},
        {"sender name",
         [](Fixture& f) {
             // These are two bytes of a three-byte sequence. The space is needed in the literal as
             // well: without it the hex escape would take in the "Be" of the name.
             f.selection.messages[1].sender.displayName = "Anna \xE2\x82 Berg";
         }},
        {"conversation title",
         [](Fixture& f) {
             // The byte FF occurs nowhere in valid UTF-8.
             f.selection.conversation.title = "Trip \xFF plans";
         }},
        {"exhibit label",
         [](Fixture& f) {
             // Here the sequence is cut off by the end of the string, so a decoder that looks one
             // byte ahead has nothing to look at.
             f.options.exhibitLabel = "Exhibit \xC3";
         }},
        {"case name",
         [](Fixture& f) {
             // This is the first half of a four-byte sequence.
             f.options.caseName = "Case \xF0\x9F 12";
         }},
        {"watermark",
         [](Fixture& f) {
             f.options.watermark = "DRAFT \xC3";
         }},
        {"prepared by",
         [](Fixture& f) {
             // C0 AF is an overlong form of the slash, which UTF-8 forbids although its bytes have
             // the shape of a valid pair.
             f.options.preparedBy = "Clerk \xC0\xAF";
         }},
        {"attachment name",
         [](Fixture& f) {
             // This attachment is a PDF without a local file, so its name is what the page can
             // show of it.
             Attachment a;
             a.id = "att-broken";
             a.filename = "scan \xC3.pdf";
             a.mimeType = "application/pdf";
             f.selection.messages[1].attachments.push_back(a);
         }},
        {"Bates prefix", [](Fixture&) {}, "INV\xC3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        for (int i = 0; i < 60; ++i)
            f.selection.messages.push_back(
                message(i, "message number " + std::to_string(i), i % 5 == 0));
        f.options.includeCoverPage = true;
        f.options.batesPrefix = c.prefix;
        c.setup(f);
        auto result = f.render();
        ASSERT_TRUE(result.has_value()) << description(result.error());
        std::vector<std::string> pages = pageTexts(f.folder + "/exhibit.pdf", result->pageCount);
        // The broken byte becomes one replacement character, and the label is then expected as
        // that prefix followed by the number.
        const std::string shownPrefix = c.prefix == "INV" ? "INV" : "INV\uFFFD";
        for (std::int64_t page = 1; page <= result->pageCount; ++page) {
            const std::string& text = pages[static_cast<std::size_t>(page - 1)];
            EXPECT_NE(text.find(fmt::format("Page {} of {}", page, result->pageCount)),
                      std::string::npos)
                << page;
            // The start number is left alone, so the label's number equals the page number: page 3
            // carries INV000003.
            EXPECT_NE(text.find(fmt::format("{}{:06}", shownPrefix, page)), std::string::npos)
                << page;
        }
        // The messages after the broken text are all there.
        std::string all;
        // The page a message lands on depends on the layout, so the pages are joined before the
        // search.
        for (const std::string& text : pages)
            all += text;
        EXPECT_NE(all.find("message number 2"), std::string::npos);
        EXPECT_NE(all.find("message number 59"), std::string::npos);
    }
}

// A PNG with transparency was flattened on white and drawn so, white corners on the grey bubble:
// its coverage goes into the PDF as the picture's soft mask, so the bubble shows through.
TEST(DocumentBuilder, APngsTransparencyLetsTheBubbleShowThrough) {
    Fixture f;
    // Red, but for its top left quarter, which is transparent.
    constexpr int width = 160, height = 120;
    // There are four bytes to a pixel, 160 * 120 * 4 = 76800 in all. The cast comes first so that
    // the product is computed in size_t.
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // The rows follow each other without padding: pixel (3, 2) begins at (2 * 160 + 3) * 4
            // = 1292.
            std::uint8_t* pixel = &rgba[(static_cast<std::size_t>(y) * width + x) * 4];
            pixel[0] = 220;
            pixel[1] = pixel[2] = 20;
            // The transparent pixels keep their red colour bytes. A renderer that dropped the
            // coverage would paint that corner red, and the colour check below would notice.
            pixel[3] = x < width / 2 && y < height / 2 ? 0 : 255;
        }
    ASSERT_TRUE(RenderTest::writeRgbaPng(f.folder + "/corner.png", width, height, rgba));
    // The message has number 1 but position 0, and attach is given the position. It is an incoming
    // message, hence the incoming bubble's colour below.
    f.selection.messages = {message(1, "The plan, cut out")};
    f.attach(0, "att-corner", "image/png", f.folder + "/corner.png");
    auto result = f.render();
    ASSERT_TRUE(result.has_value()) << description(result.error());
    EXPECT_EQ(result->embeddedImageCount, 1);
    const std::string pdf = f.folder + "/exhibit.pdf";
    std::ifstream in(pdf, std::ios::binary);
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The name can be searched for in the raw bytes because a PDF never packs a stream object,
    // such as an image with its dictionary, into a compressed object stream.
    EXPECT_NE(bytes.find("/SMask"), std::string::npos);
    EXPECT_EQ(run("qpdf --check '" + pdf + "' >/dev/null 2>&1").status, 0);

    // The picture's red part, found on the page; its top left quarter shows the bubble.
    const RenderTest::Raster page = RenderTest::rasterise(pdf, 1);
    ASSERT_GT(page.width, 0);
    // The bounds start inside out, so a page without any red leaves right - left negative and the
    // size check below fails.
    int left = page.width, right = -1, top = page.height, bottom = -1;
    for (int row = 0; row < page.height; ++row)
        for (int column = 0; column < page.width; ++column) {
            // Rows are counted here from the top, while the raster is read with y going up from
            // the bottom. The half steps aim at the middle of a pixel.
            auto [r, g, b] = page.at(column + 0.5, page.height - row - 0.5);
            // The source colour is 220, 20, 20. The wide margins allow for rounding and smoothing
            // while still shutting out white paper and grey.
            if (r > 170 && g < 90 && b < 90) {
                // The box found is that of the whole picture although a quarter is transparent:
                // the lower left still reaches the left edge and the upper right still reaches the
                // top.
                left = std::min(left, column);
                right = std::max(right, column);
                top = std::min(top, row);
                bottom = std::max(bottom, row);
            }
        }
    ASSERT_GT(right - left, 20) << "the picture is drawn";
    ASSERT_GT(bottom - top, 20);
    auto shown = [&](double column, double row) {
        return page.at(column, page.height - row);
    };
    // One channel stands for all three, which holds as long as the incoming bubble is a neutral
    // grey. Given a tinted colour, the loop below would need a value per channel.
    const int grey = static_cast<int>(std::lround(Palette::incomingBubble.red * 255));
    // This is the middle of the transparent quarter, as far from its edges as possible. A box from
    // 100 to 260 across gives 140.
    const double quarterX = left + (right - left) / 4.0, quarterY = top + (bottom - top) / 4.0;
    for (int channel : shown(quarterX, quarterY))
        EXPECT_NEAR(channel, grey, 6) << "the bubble under the transparent corner";
    EXPECT_GT(shown(left + 3 * (right - left) / 4.0, quarterY)[0], 170)
        << "the opaque part stays red";
    // Red above 170 is true of white paper too. The low green is what shows that this point is
    // really red.
    EXPECT_LT(shown(left + 3 * (right - left) / 4.0, quarterY)[1], 90);
}

// A sender name holding a tab or a line break was drawn over two lines in the message header and
// in the quote of a reply; quotes broke where the quoted text broke.
TEST(DocumentBuilder, NamesAndQuotesAreDrawnOnOneLine) {
    Fixture f;
    // The quote must turn the \r\n pair into one space, not two, and the tab into another.
    f.selection.messages = {message(0, "first line\r\nsecond\tline"), message(1, "the reply")};
    // The same broken name goes to both messages because it is drawn in the header of either one
    // and again in the quote.
    for (Message& m : f.selection.messages)
        m.sender.displayName = "Anna\tBerg\nSmith";
    f.selection.messages[1].editRare().replyToGUID = "guid-0";
    auto result = f.render();
    ASSERT_TRUE(result.has_value()) << description(result.error());
    std::string text = run("pdftotext '" + f.folder + "/exhibit.pdf' -").output;
    // Two message headers and the quote.
    std::size_t names = 0;
    // A name split over two lines would not match this string, so the count checks the drawing as
    // well as the text. Starting again at at + 1 keeps the loop moving.
    for (std::size_t at = text.find("Anna Berg Smith (+15551234567)"); at != std::string::npos;
         at = text.find("Anna Berg Smith (+15551234567)", at + 1))
        ++names;
    EXPECT_EQ(names, 3u) << text;
    EXPECT_NE(text.find("Reply to Anna Berg Smith (+15551234567)"), std::string::npos) << text;
    EXPECT_NE(text.find("\u201Cfirst line second line\u201D"), std::string::npos) << text;
    // The message itself keeps its lines.
    EXPECT_NE(text.find("first line\nsecond"), std::string::npos) << text;
}

// An exhibit of many pages with what drawing treats apart: a cover, a long text broken in
// windows, texts of several paragraphs, images, a redaction inside a text of several lines, a
// call, a watermark and Bates labels.
void fillManyPages(Fixture& f) {
    RenderTest::writeJpeg(f.folder + "/photo.jpg", 800, 600, 6);
    auto names = RenderTest::sampleMessages();
    std::string longText;
    // The sample and the separator are picked by the length so far, so the text comes out the same
    // on every run. A separator is added each round, which ends the loop even if a sample were
    // empty.
    while (longText.size() < 12000)
        longText += names[longText.size() % names.size()] + (longText.size() % 3 == 0 ? "\n" : " ");
    for (int i = 0; i < 120; ++i) {
        std::string text = names[static_cast<std::size_t>(i * 7) % names.size()];
        // The right side is built before anything is appended, so the text stands once before the
        // line break and once after it, with another sample in between.
        if (i % 9 == 0)
            text += " " + names[static_cast<std::size_t>(i) % names.size()] + "\n" + text;
        f.selection.messages.push_back(message(i, i == 70 ? longText : text, i % 3 == 1));
    }
    // Three messages far apart use the same picture file, so the images fall among different
    // stretches of text.
    for (int i : {5, 60, 100}) {
        Attachment a;
        a.id = "att-" + std::to_string(i);
        a.filename = "photo.jpg";
        a.mimeType = "image/jpeg";
        a.localURL = std::filesystem::path(f.folder + "/photo.jpg");
        f.selection.messages[static_cast<std::size_t>(i)].attachments.push_back(a);
    }
    f.selection.messages[40].text = "The password is hunter2 for now";
    f.redactions.emplace_back("m40", std::vector<Utf16Range>{{16, 23}}, true, false);
    f.selection.messages[41].text =
        "A longer message whose secret words sit where the bubble breaks its lines, "
        "so the box over them is drawn on two lines of one text laid out once";
    // Both ends lie inside a word: unit 60 is the "a" of "breaks", and the range stops after the
    // "d" of "drawn". The box must therefore be placed by characters and not by words.
    f.redactions.emplace_back("m41", std::vector<Utf16Range>{{60, 100}}, true, false);
    Call call;
    call.date = start.addingSeconds(7200.5);
    call.direction = CallDirection::missed;
    call.participant = f.selection.conversation.participants[0];
    call.service = "FaceTime";
    f.selection.calls = {call};
    f.options.includeCoverPage = true;
    f.options.exhibitLabel = "Exhibit 7";
    f.options.caseName = "Case 2024-17";
    f.options.watermark = "COPY";
    f.options.batesPrefix = "VM";
}

// The finished file's cross-reference table is mended in place where an object in use sits at
// offset 0; the exhibit the renderer writes itself never needs it, so the mend finds nothing and
// leaves every byte as it was.
TEST(DocumentBuilder, TheExhibitNeedsNoCrossReferenceMend) {
    Fixture f;
    fillManyPages(f);
    auto result = f.render();
    ASSERT_TRUE(result.has_value()) << description(result.error());
    const std::string path = f.folder + "/exhibit.pdf";
    // The file is opened anew on each call, so the second call sees what the mend left on disk.
    auto bytes = [&] {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string written = bytes();
    // Two failed reads would both give an empty string and compare as equal. The size check rules
    // that out.
    ASSERT_GT(written.size(), 10000u);
    auto mended = PdfXref::fix(path);
    ASSERT_TRUE(mended.has_value());
    EXPECT_EQ(*mended, 0);
    // The strings are compared inside EXPECT_TRUE because EXPECT_EQ would print both whole files
    // on a failure.
    EXPECT_TRUE(bytes() == written);
}

// Builds the message section twice with one builder. The first pass measures and records on the
// tape, the second replays it, and both must give the same rows. Were they to differ, page breaks
// chosen from the first pass would not fit what the second one draws.
TEST(DocumentBuilder, ParallelMeasuringRecordsWhatTheDrawingPassReplays) {
    Fixture f;
    auto names = RenderTest::sampleMessages();
    for (int i = 0; i < 257; ++i)
        f.selection.messages.push_back(
            message(i, names[static_cast<std::size_t>(i) % names.size()], i % 2 == 0));
    ExhibitPDFRenderer settings;
    settings.exportDate = f.renderer.exportDate;
    RenderInput input{f.selection, f.sources, f.options, {}, {}, settings};
    DocumentBuilder builder(input, exhibitGeometry(ExhibitPageSize::usLetter));
    builder.tape().reset(LayoutTape::Mode::record);
    std::vector<Row> measured;
    // Rows arrive in batches handed over by rvalue reference, so they are moved out. Their order
    // is kept, since the two passes are compared by index.
    ASSERT_TRUE(builder.messagesSection(nullptr, [&](std::vector<Row>&& rows) {
        for (Row& row : rows)
            measured.push_back(std::move(row));
        return true;
    }));
    // The length is taken while the tape still holds the recording, to be compared with what the
    // second pass reads.
    const std::size_t packed = builder.tape().packed().size();
    builder.tape().reset(LayoutTape::Mode::replay);
    std::vector<Row> drawn;
    ASSERT_TRUE(builder.messagesSection(nullptr, [&](std::vector<Row>&& rows) {
        for (Row& row : rows)
            drawn.push_back(std::move(row));
        return true;
    }));
    // The tape leaves replay mode when a pass asks for something other than what was recorded, so
    // an unchanged mode means the two agreed.
    EXPECT_EQ(builder.tape().mode, LayoutTape::Mode::replay) << "the passes diverged";
    // Equal counts mean the recording was used up. A drawing pass that stopped early would leave a
    // rest although its mode was right.
    EXPECT_EQ(builder.tape().replayed(), static_cast<std::int64_t>(packed));
    ASSERT_EQ(drawn.size(), measured.size());
    // The heights are compared exactly, without a tolerance, because the second pass is meant to
    // reuse the measured values and not to compute them again.
    for (std::size_t i = 0; i < drawn.size(); ++i)
        ASSERT_EQ(drawn[i].height, measured[i].height) << "row " << i;
}

// Day headings are decided from the local day a time falls on; the day's text must change exactly
// when that day does, also where a zone's offset changes at or near midnight.
TEST(DocumentBuilder, LocalDaysChangeExactlyWhenTheDayTextDoes) {
    struct Case {
        const char* zone;
        std::int64_t from; // Unix seconds
    };
    const Case cases[] = {
        {"America/Sao_Paulo", 1541214000},     // clocks went from midnight to 01:00 on 4 Nov 2018
        {"America/Sao_Paulo", 1550368800},     // and back from midnight to 23:00 on 17 Feb 2019
        {"Europe/London", 1711846800 - 86400}, // 31 Mar 2024, 01:00 to 02:00
        {"Australia/Lord_Howe", 1712415600},   // half an hour back on 7 Apr 2024
        {"Pacific/Apia", 1325073600},          // 30 Dec 2011 was skipped
        {"America/St_Johns", 1699164000},      // a zone half an hour off the hour
        {"Asia/Kolkata", 1700000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.zone);
        auto zone = exportTimeZone(c.zone);
        // The formatter is the reference: whatever day text it prints decides what the quicker day
        // comparison must answer.
        WholeSecondDateFormatter day = makeExportDateFormatter(ExportDatePatterns::day, *zone);
        Date previous = Date::fromUnixSeconds(static_cast<double>(c.from));
        // Steps of 17 minutes for three days, with times just before a whole second.
        for (int k = 1; k < 3 * 24 * 60 / 17; ++k) {
            // As 17 shares no factor with 60, the steps drift through the minutes of the hour.
            // Every fourth one is moved back a millisecond, into the second before.
            Date date = Date::fromUnixSeconds(static_cast<double>(c.from + k * 17 * 60) -
                                              (k % 4 == 0 ? 0.001 : 0));
            LocalDay a = localDay(*zone, previous);
            LocalDay b = localDay(*zone, date);
            ASSERT_TRUE(a.known && b.known);
            // In the first case step 84 lies just before 23:48 on 3 November and step 85 at 01:05
            // on the 4th, because midnight was skipped. Text and day must both change there, and
            // at no step may one change without the other.
            EXPECT_EQ(sameDay(a, b), day.stringFromDate(previous) == day.stringFromDate(date))
                << day.stringFromDate(previous) << " / " << day.stringFromDate(date) << " at step "
                << k;
            previous = date;
        }
    }
    auto zone = exportTimeZone("Europe/London");
    LocalDay nowhere = localDay(*zone, Date(std::numeric_limits<double>::quiet_NaN()));
    EXPECT_FALSE(nowhere.known);
    // An unknown day does not even equal itself, as with NaN, so code that compares days must not
    // take two unknown ones for the same.
    EXPECT_FALSE(sameDay(nowhere, nowhere));
    // The second a time lies in decides its day, as in the formatters.
    const Date midnight = Date::fromUnixSeconds(1704067200); // 1 Jan 2024 in London
    // Half a millisecond before midnight still belongs to the second 23:59:59. Rounding to the
    // nearest second would wrongly move it into the new day.
    EXPECT_FALSE(
        sameDay(localDay(*zone, midnight), localDay(*zone, midnight.addingSeconds(-0.0005))));
    EXPECT_TRUE(
        sameDay(localDay(*zone, midnight), localDay(*zone, midnight.addingSeconds(0.9995))));
}

// The section built on workers shows one heading per day, in order, across a midnight where the
// clocks moved, and the drawing pass shows the same.
TEST(DocumentBuilder, DayHeadingsOfAParallelSectionFollowTheZonesDays) {
    Fixture f;
    f.options.timeZone = "America/Sao_Paulo";
    const std::int64_t from = 1541214000; // 3 Nov 2018, 00:00 local; the next midnight was skipped
    for (int i = 0; i < 300; ++i) {
        Message m = message(i, "hello " + std::to_string(i), i % 2 == 0);
        // Steps of 23 minutes over 300 messages reach 299 * 23 = 6877 minutes, nearly 4.8 days. A
        // third of the times carry a fraction of 0.9, which must not push them into the next
        // second.
        m.date =
            Date::fromUnixSeconds(static_cast<double>(from + i * 23 * 60) + (i % 3 == 0 ? 0.9 : 0));
        f.selection.messages.push_back(std::move(m));
    }
    auto zone = exportTimeZone(f.options.timeZone);
    WholeSecondDateFormatter day = makeExportDateFormatter(ExportDatePatterns::day, *zone);
    std::vector<std::string> expected;
    // The times rise, so dropping repeats of the last text leaves one entry per day in order. This
    // list comes from the formatter and does not involve the builder.
    for (const Message& m : f.selection.messages)
        if (std::string text = day.stringFromDate(m.date);
            expected.empty() || expected.back() != text)
            expected.push_back(text);
    // The span touches 3 to 7 November. A shorter list would mean the input no longer crosses
    // enough midnights to prove anything.
    ASSERT_GE(expected.size(), 5u);

    ExhibitPDFRenderer settings;
    settings.exportDate = f.renderer.exportDate;
    RenderInput input{f.selection, f.sources, f.options, {}, {}, settings};
    DocumentBuilder builder(input, exhibitGeometry(ExhibitPageSize::usLetter));
    // The whole text has to match, as in "Saturday 3 November 2018". The messages say "hello" and
    // a number, so they are not taken for headings.
    const std::regex heading(
        "(Monday|Tuesday|Wednesday|Thursday|Friday|Saturday|Sunday) \\d+ [A-Za-z]+ \\d{4}");
    auto headings = [&] {
        std::vector<std::string> shown;
        // The lambda returns a value, and gtest allows its ASSERT forms only in functions
        // returning void, so EXPECT is used. The tape's mode must be set before each call.
        EXPECT_TRUE(builder.messagesSection(nullptr, [&](std::vector<Row>&& rows) {
            for (const Row& row : rows)
                for (const DrawOp& op : row.ops)
                    if (const auto* text = std::get_if<TextOp>(&op);
                        text && std::regex_match(text->text->string(), heading))
                        shown.push_back(text->text->string());
            return true;
        }));
        return shown;
    };
    // The recording has to come first, since the replay reads what it left. Both passes are held
    // against the same expected list.
    builder.tape().reset(LayoutTape::Mode::record);
    EXPECT_EQ(headings(), expected);
    builder.tape().reset(LayoutTape::Mode::replay);
    EXPECT_EQ(headings(), expected);
    EXPECT_EQ(builder.tape().mode, LayoutTape::Mode::replay) << "the passes diverged";
}

// Checks small pieces without writing a PDF: the months for the outline, participant labels,
// durations, sizes and an empty table cell.
TEST(DocumentBuilder, TextsOfTheDocument) {
    Fixture f;
    f.selection.messages = {message(0, "a"), message(1, "b"), message(2, "c"), message(3, "d")};
    f.selection.messages[2].date = start.addingSeconds(86400 * 40); // April
    f.selection.messages[3].date = start.addingSeconds(86400 * 2);  // March again
    ExhibitPDFRenderer settings;
    settings.exportDate = f.renderer.exportDate;
    RenderInput input{f.selection, f.sources, f.options, {}, {}, settings};
    DocumentBuilder builder(input, exhibitGeometry(ExhibitPageSize::usLetter));
    // A month starts wherever it differs from that of the message before, not where it first
    // appears. The return to March at index 3 therefore gets an entry of its own, and the keys are
    // 0, 2 and 3.
    auto months = builder.monthStarts();
    std::vector<std::int64_t> keys;
    for (const auto& [index, title] : months)
        keys.push_back(index);
    EXPECT_EQ(keys, (std::vector<std::int64_t>{0, 2, 3}));

    // The handle with its blanks is not shown. The label gives "Me" with the owner's number, held
    // between U+2066 and U+2069 so that it reads left to right.
    EXPECT_EQ(builder.participantLabel(Participant{"  ME ", std::nullopt, true}, false),
              "Me (\u2066+15550000000\u2069)");
    // The name is isolated with U+2068, which takes its direction from its own first strong
    // letter. A name written right to left then cannot reorder the number beside it.
    EXPECT_EQ(builder.participantLabel(Participant{"+1555", "Anna", false}, false),
              "\u2068Anna\u2069 (\u2066+1555\u2069)");

    struct Duration {
        double seconds;
        const char* text;
    };
    // Seconds are rounded before being split: 59.5 becomes 60 and so 1:00, while 3599.4 falls to
    // 3599 and stays below an hour. Negative values count as 0, and NaN gives a word instead of a
    // number.
    for (Duration d : std::vector<Duration>{{59.5, "1:00"},
                                            {3599.4, "59:59"},
                                            {3600, "1:00:00"},
                                            {-5, "0:00"},
                                            {std::nan(""), "unknown"},
                                            {245, "4:05"},
                                            {3723, "1:02:03"}})
        EXPECT_EQ(durationText(d.seconds), d.text) << d.seconds;
    struct Bytes {
        std::optional<std::int64_t> count;
        const char* text;
    };
    // The units are decimal, so 1000 bytes are already 1.0 KB and 1536000 are 1.5 MB. Below 1000
    // the count stays whole, without a decimal place.
    for (Bytes b : std::vector<Bytes>{{999, "999 bytes"},
                                      {1000, "1.0 KB"},
                                      {1536000, "1.5 MB"},
                                      {2500000000, "2.5 GB"},
                                      {std::nullopt, "size unknown"}})
        EXPECT_EQ(byteCountText(b.count), b.text);

    // A cell without text still takes up the height of a row and yields one drawing operation, so
    // an empty value does not make its row vanish.
    Row empty = builder.tableRow(
        {DocumentBuilder::Cell{AttributedText(), 54, 100, BreakMode::word}}, std::nullopt, false);
    EXPECT_EQ(empty.height, 14);
    EXPECT_EQ(empty.ops.size(), 1u);
}

TEST(DocumentBuilder, VerificationPageTrimsTheBatesPrefixLikeTheFooters) {
    Fixture f;
    f.selection.messages = {message(0, "only")};
    f.options.batesPrefix = " \tABC\t ";
    f.options.batesStart = 1;
    ExhibitPDFRenderer settings;
    settings.exportDate = f.renderer.exportDate;
    RenderInput input{f.selection, f.sources, f.options, {}, {}, settings};
    DocumentBuilder builder(input, exhibitGeometry(ExhibitPageSize::usLetter));
    // The argument is the page count: starting at 1, twelve pages end at 1 + 12 - 1 = 12.
    Section section = builder.verificationSection(12);
    bool found = false;
    for (const Row& row : section.rows)
        for (const DrawOp& op : row.ops)
            if (const auto* text = std::get_if<TextOp>(&op))
                found = found || text->text->string() == "ABC000001 to ABC000012";
    EXPECT_TRUE(found);
}

// A member source the export could not read is named on the cover and in the verification
// page's source table, beside the sources read.
TEST(DocumentBuilder, ASourceNotReadIsListedOnTheCoverAndTheVerificationPage) {
    Fixture f;
    f.selection.messages = {message(0, "only")};
    ExhibitPDFRenderer settings;
    settings.exportDate = f.renderer.exportDate;
    SourceInfo backup;
    backup.kind = SourceKind::iPhoneBackup;
    backup.label = "iPhone backup";
    backup.path = "/Users/owner/Backup/00008101-1";
    backup.deviceName = "Plain iPhone";
    // The source that failed travels with its reason, and both the cover and the verification page
    // are expected to print that reason.
    settings.sourcesNotRead = {SourceNotRead{backup, "sms.db could not be read"}};
    RenderInput input{f.selection, f.sources, f.options, {}, {}, settings};
    DocumentBuilder builder(input, exhibitGeometry(ExhibitPageSize::usLetter));
    // The texts are joined with line breaks so that a search cannot match across two separate
    // pieces.
    auto texts = [](const std::vector<Row>& rows) {
        std::string all;
        for (const Row& row : rows)
            for (const DrawOp& op : row.ops)
                if (const auto* text = std::get_if<TextOp>(&op))
                    all += text->text->string() + "\n";
        return all;
    };
    std::string cover = texts(builder.coverSection().rows);
    EXPECT_NE(cover.find("Sources not read"), std::string::npos) << cover;
    EXPECT_NE(cover.find("Plain iPhone"), std::string::npos) << cover;
    EXPECT_NE(cover.find("sms.db could not be read"), std::string::npos) << cover;
    std::string verification = texts(builder.verificationSection(3).rows);
    // The unread source continues the numbering of the sources that were read, so it comes second
    // here.
    EXPECT_NE(verification.find("2. iPhone backup"), std::string::npos) << verification;
    EXPECT_NE(verification.find("Not read: sms.db could not be read"), std::string::npos)
        << verification;
    EXPECT_NE(verification.find("00008101-1"), std::string::npos) << verification;
}

// A group's participants cell taller than a page used to run off the cover page; it is cut
// between lines and every participant reaches the PDF.
TEST(DocumentBuilder, ACellTallerThanAPageContinuesOnTheNextPage) {
    Fixture f;
    // The numbers are padded to seven digits, such as +49300000080, so no number is the beginning
    // of another and each search below finds just one participant.
    for (int i = 0; i < 160; ++i)
        f.selection.conversation.participants.push_back(
            Participant{fmt::format("+4930{:07}", i), "Member " + std::to_string(i), false});
    f.selection.messages = {message(0, "hello group")};
    f.options.includeCoverPage = true;
    auto result = f.render();
    ASSERT_TRUE(result.has_value());
    const std::string pdf = f.folder + "/exhibit.pdf";
    EXPECT_EQ(run("qpdf --check '" + pdf + "' >/dev/null 2>&1").status, 0);
    std::string text = run("pdftotext '" + pdf + "' -").output;
    // The first, a middle and the last participant are sought: a cell cut off at the page end
    // would lose the later ones.
    for (int i : {0, 80, 159})
        EXPECT_NE(text.find(fmt::format("+4930{:07}", i)), std::string::npos) << i;
    // Nothing is drawn into the footer band: the last participant sits above the footer rule.
    std::string bbox = run("pdftotext -bbox -f 1 -l 3 '" + pdf + "' -").output;
    // The pattern picks words that begin with a bracket and +4930, the numbers printed after the
    // names, and captures their lower edge.
    std::regex word(R"(yMax="([0-9.]+)\">\(\+4930)");
    int placed = 0;
    // The bounding boxes measure y downwards from the top of the page. A letter page is 792 high
    // and 62 are kept at the bottom, so a word must end above 730, with 1 allowed for rounding.
    for (auto it = std::sregex_iterator(bbox.begin(), bbox.end(), word);
         it != std::sregex_iterator(); ++it, ++placed)
        EXPECT_LT(std::stod((*it)[1]), 792 - 62 + 1) << (*it)[0];
    // Without this count the loop would pass when the pattern matched nothing. Fewer than 160 are
    // accepted because just the first three pages are read.
    EXPECT_GT(placed, 100);
}

// Calls messageBlock on single messages and reads the geometry and text straight from the rows, so
// the bubble rules can be checked as numbers without a PDF.
TEST(DocumentBuilder, MessageBlocksFollowTheBubbleRules) {
    Fixture f;
    RenderTest::writeJpeg(f.folder + "/big.jpg", 4000, 3000);
    std::vector<Message> messages = {message(0, "a"), message(1, "b", true), message(2, "quoted"),
                                     message(3, "x"), message(4, "")};
    Attachment photo;
    photo.id = "p";
    photo.filename = "big.jpg";
    photo.mimeType = "image/jpeg";
    photo.localURL = std::filesystem::path(f.folder + "/big.jpg");
    messages[3].attachments = {photo};
    // An unsent message normally has no text left. This one keeps some, which must be shown
    // together with a sentence saying that the source still stores it.
    messages[4].isUnsent = true;
    messages[4].service = Service::whatsApp;
    messages[4].text = "still here";
    // One letter is added per round, so the length is exactly 141, one above what a quote may
    // show.
    std::string longQuote;
    while (longQuote.size() < 141)
        longQuote += "q";
    messages[2].text = longQuote;
    // The reply points to a message that comes after it in the list, so the lookup must not depend
    // on the quoted message having been laid out already.
    messages[0].editRare().replyToGUID = "guid-2";
    f.selection.messages = messages;
    ExhibitPDFRenderer settings;
    settings.exportDate = f.renderer.exportDate;
    RenderInput input{f.selection, f.sources, f.options, {}, {}, settings};
    DocumentBuilder builder(input, exhibitGeometry(ExhibitPageSize::usLetter));

    // The first row that has a bubble is taken. If none has, a default bubble comes back and the
    // comparisons below fail instead of reading an empty optional.
    auto bubbleOf = [](const std::vector<Row>& rows) {
        for (const Row& row : rows)
            if (row.bubble)
                return *row.bubble;
        return Bubble{};
    };
    // Just the stretches covered by laid out lines are collected, which is what gets drawn, and
    // not the full string behind them. They are joined without a separator, so a quote wrapped
    // over several lines can still be found as one run.
    auto texts = [](const std::vector<Row>& rows) {
        std::string all;
        for (const Row& row : rows)
            for (const DrawOp& op : row.ops)
                if (const auto* text = std::get_if<TextOp>(&op))
                    for (const LineSpec& line : text->lines)
                        all += std::string(Utf16::substring(text->text->string(),
                                                            Utf16Span{line.location, line.length}));
        return all;
    };
    // C = 504, B = 363, T = 347: a bubble of one short line is 24 + 16 wide, own ones at the right.
    Bubble own = bubbleOf(builder.messageBlock(1, f.selection.messages[1]));
    EXPECT_EQ(own.width, 40);
    // The bubble's right edge meets the right end of the content: 54 + 504 = 558, less the width
    // of 40, gives x = 518.
    EXPECT_EQ(own.x, 54 + 504 - 40);
    EXPECT_EQ(own.color, Palette::outgoingBubble);
    Bubble other = bubbleOf(builder.messageBlock(3, f.selection.messages[3]));
    // An incoming bubble begins at the left margin whatever its width, here with a photo inside.
    EXPECT_EQ(other.x, 54);

    // 4000 x 3000 shown at 227 x 170.
    std::vector<Row> withImage = builder.messageBlock(3, f.selection.messages[3]);
    bool sized = false;
    for (const Row& row : withImage)
        for (const DrawOp& op : row.ops)
            if (const auto* image = std::get_if<ImageOp>(&op))
                sized = image->rect.width == 227 && image->rect.height == 170;
    EXPECT_TRUE(sized);

    // A quote of 141 units is cut and ends with the ellipsis inside the quotation marks.
    std::string reply = texts(builder.messageBlock(0, f.selection.messages[0]));
    EXPECT_NE(reply.find(std::string(140, 'q') + "\u2026\u201D"), std::string::npos) << reply;

    // No time of deletion is set on this message, so the sentence must say so and not print an
    // invented or empty date.
    std::string unsent = texts(builder.messageBlock(4, f.selection.messages[4]));
    EXPECT_NE(unsent.find("Deleted by the sender at (time not recorded). The text below is still "
                          "stored in the source:"),
              std::string::npos)
        << unsent;
    EXPECT_NE(unsent.find("still here"), std::string::npos);
}

} // namespace
} // namespace vellumark
