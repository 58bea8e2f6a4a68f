// The whole exhibit: passes, page total, Bates numbers, outline, and the file as PDF readers see
// it.
#include <cerrno>
#include <filesystem>
#include <functional>
#include <limits>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/render/exhibit_renderer.h"

#include "image_fixtures.h"
#include "render_test_support.h"

namespace vellumark {
namespace {

using RenderTest::run;

// One set of fonts serves the message helper and the redaction tests below. As a namespace-scope
// constant it is built once, before the tests run, and is only read after that.
const Fonts fonts = Fonts::make();

// Makes one message's text in the body font and text colour. The attributed text is handed over
// behind a shared pointer, so the content and the code that lays it out can refer to the same
// object.
TextRef body(std::string_view s) {
    return std::make_shared<AttributedText>(attributedText(s, fonts.body, Palette::text));
}

// A label is the trimmed prefix followed by start plus index, padded to at least six digits. Start
// 1 with index 11 gives 000012, while 1000000 already has seven digits and stays as it is. No
// label comes back when nothing is left of the prefix or when the sum would overflow.
TEST(Bates, OneTrimAndSixDigitLabels) {
    struct Case {
        std::optional<std::string> prefix;
        std::int64_t start;
        std::int64_t index;
        std::optional<std::string> label;
    };
    // Trimming takes spaces and tabs off the ends but keeps a newline, and NULs go wherever they
    // stand: " A\0B \0" becomes "AB", and 1 + 2 gives AB000003. The texts with a NUL are built
    // with an explicit length, because a plain literal would end at the first NUL.
    const std::vector<Case> cases = {
        {" ABC ", 1, 0, "ABC000001"},
        {"\tABC", 1, 11, "ABC000012"},
        {"ABC", 1000000, 0, "ABC1000000"},
        {"ABC", 0, 0, "ABC000000"},
        {"ABC\n", 1, 0, "ABC\n000001"},
        // A NUL would end the label where it is drawn, number and all.
        {std::string("ABC\0", 4), 1, 0, "ABC000001"},
        {std::string(" A\0B \0", 6), 1, 2, "AB000003"},
        {std::string("\0 \t", 3), 1, 0, std::nullopt},
        {"  \t ", 1, 0, std::nullopt},
        {std::nullopt, 1, 0, std::nullopt},
        {"ABC", std::numeric_limits<std::int64_t>::max(), 1, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Bates::label(c.index, Bates::trimmedPrefix(c.prefix), c.start), c.label)
            << c.prefix.value_or("(none)") << " " << c.start;
    // The last number of a range is start + count - 1. Ten numbers from max - 9 end exactly at max
    // and fit; from max - 8 they would end one past it. A negative start is refused even for a
    // single page.
    EXPECT_TRUE(Bates::rangeFits(std::numeric_limits<std::int64_t>::max() - 9, 10));
    EXPECT_FALSE(Bates::rangeFits(std::numeric_limits<std::int64_t>::max() - 8, 10));
    EXPECT_FALSE(Bates::rangeFits(-1, 1));
}

// What one rendering leaves behind: the folder, so that a test can look for leftovers, and the
// outcome with the progress reported on the way.
struct Rendered {
    std::string folder;
    std::string path;
    // Holds an error until renderTo stores the real outcome, so a Rendered can exist before the
    // rendering has run.
    Expected<RenderResult, RenderError> result = Unexpected(RenderError{});
    std::vector<double> progress;
};

// Renders into a scratch folder of its own, so whatever lies there afterwards was put there by the
// rendering. The settings are taken by value because a progress callback is installed in them that
// refers to the local result. It replaces one the caller has set, so a test that needs its own
// callback calls renderExhibit directly.
Rendered renderTo(RenderTest::TestContent& content, RenderRun settings) {
    Rendered out;
    out.folder = RenderTest::scratchFolder();
    out.path = out.folder + "/exhibit.pdf";
    settings.progress = [&](double f) {
        out.progress.push_back(f);
    };
    out.result = renderExhibit(content, settings, out.path);
    return out;
}

// The layout mode keeps text by its place on the page, which keeps the words of a footer together
// for the searches. The final dash sends the text to standard output.
std::string pdfText(const std::string& path) {
    return run("pdftotext -layout '" + path + "' - 2>/dev/null").output;
}

// Puts the cover, messages, pictures, calls and verification into one exhibit, then reads the file
// back with several separate tools, so that the result is not judged by the renderer's own account
// alone.
TEST(ExhibitRenderer, WritesAnExhibitThatPdfReadersAccept) {
    RenderTest::TestContent content;
    // The source photo lies in a different folder from the exhibit, because the output folder is
    // checked at the end to hold the PDF and nothing else.
    std::string folder = RenderTest::scratchFolder();
    RenderTest::writeJpeg(folder + "/photo.jpg", 600, 400, 6);
    for (int round = 0; round < 12; ++round)
        for (const std::string& text : RenderTest::sampleMessages())
            content.messages.push_back(body(text));
    // A redacted word inside a message.
    AttributedText redacted = attributedText("The code is ", fonts.body, Palette::text);
    // The run receives the placeholder and not the word it stands for, so the placeholder is all
    // there is to reach the text layer.
    redacted.append(redactedRun(fonts.body, "[Redacted]"));
    redacted.append(attributedText(" for now.", fonts.body, Palette::text));
    content.messages.push_back(std::make_shared<AttributedText>(redacted));
    // An image and a missing image.
    Row images;
    images.height = 160;
    // The first picture exists and the second was never written. The missing one must be reported
    // by its attachment id without failing the export, and it must not count as embedded.
    images.ops.emplace_back(ImageOp{folder + "/photo.jpg", Rect{60, 0, 100, 150}, "att-photo"});
    images.ops.emplace_back(ImageOp{folder + "/gone.jpg", Rect{200, 0, 100, 150}, "att-gone"});
    content.extraMessageRows.push_back(images);
    content.calls = true;
    // The third month starts at a position far beyond the content, so it never gets a page. The
    // outline expected below has only the first two.
    content.months = {{0, "March 2024"}, {40, "April 2024"}, {100000, "Never placed"}};

    RenderRun settings;
    settings.options.includeCoverPage = true;
    // The spaces around the prefix must not reach the labels: with start 7 the first page is
    // VM000007.
    settings.options.batesPrefix = " VM ";
    settings.options.batesStart = 7;
    settings.options.exhibitLabel = "Exhibit 12";
    settings.options.caseName = "Case 2024-17";
    settings.options.watermark = "  CONFIDENTIAL \n";
    Rendered rendered = renderTo(content, settings);
    ASSERT_TRUE(rendered.result.has_value()) << description(rendered.result.error());
    const RenderResult& result = *rendered.result;

    // qpdf exits with 0 only when it finds neither errors nor warnings, so a file that is merely
    // repairable fails here too.
    EXPECT_EQ(run("qpdf --check '" + rendered.path + "' >/dev/null 2>&1").status, 0);
    std::string info = run("pdfinfo '" + rendered.path + "'").output;
    // pdfinfo prints the page count on the line just before "Encrypted". Matching the two together
    // ties the number to the page count and not to some other figure in the output.
    EXPECT_NE(info.find(" " + std::to_string(result.pageCount) + "\nEncrypted"), std::string::npos)
        << info;
    // This text comes from the content object: the options name Exhibit 12, so they cannot be its
    // source.
    EXPECT_NE(info.find(" Exhibit A: Test conversation\n"), std::string::npos);

    // Every page carries its Bates label and "Page n of T", in order.
    std::string text = pdfText(rendered.path);
    std::size_t at = 0;
    // The page index counts from 0 and the printed page number from 1: index 0 carries VM000007
    // and "Page 1".
    for (std::int64_t page = 0; page < result.pageCount; ++page) {
        std::string label = "VM" + fmt::format("{:06}", 7 + page);
        std::size_t found = text.find(label, at);
        // The test has to stop here when a label is missing, since the next search position is
        // computed from this one.
        ASSERT_NE(found, std::string::npos) << label;
        // Searching on from the end of this label makes a label that comes out of order count as
        // missing.
        at = found + label.size();
        EXPECT_NE(text.find("Page " + std::to_string(page + 1) + " of " +
                            std::to_string(result.pageCount)),
                  std::string::npos);
    }
    EXPECT_NE(text.find("Cover page text"), std::string::npos);
    EXPECT_NE(text.find("Verification: " + std::to_string(result.pageCount) + " pages"),
              std::string::npos);
    EXPECT_NE(text.find("[U+202E]"), std::string::npos);
    // The last label is start + count - 1, which is 7 + pageCount - 1, hence the 6 in the expected
    // value.
    EXPECT_EQ(result.batesRange,
              (BatesRange{"VM000007", fmt::format("VM{:06}", 6 + result.pageCount)}));
    EXPECT_EQ(result.messagePages.at("m0"), 2) << "the cover takes page 1";
    // Page 2 has index 1, and 7 + 1 gives 8: the cover uses up a Bates number as well as a page.
    EXPECT_EQ(result.messageBates.at("m0"), "VM000008");
    EXPECT_EQ(result.missingAttachmentIDs, (std::set<std::string>{"att-gone"}));
    EXPECT_EQ(result.embeddedImageCount, 1);

    std::string pdffonts = run("pdffonts '" + rendered.path + "'").output;
    std::istringstream lines(pdffonts);
    std::string line;
    int fontRows = 0;
    while (std::getline(lines, line)) {
        // The two heading lines are skipped, so that fontRows counts fonts alone.
        if (line.rfind("name", 0) == 0 || line.rfind("----", 0) == 0)
            continue;
        ++fontRows;
        EXPECT_NE(line.find(" yes "), std::string::npos) << "font not embedded: " << line;
    }
    // Without a lower bound, empty output from pdffonts would pass the loop above with nothing
    // checked.
    EXPECT_GT(fontRows, 3);
    // The encoding column says jpeg when the picture's data is stored as a JPEG stream and not as
    // unpacked pixels.
    EXPECT_NE(run("pdfimages -list '" + rendered.path + "'").output.find("jpeg"),
              std::string::npos);

    // The outline: Cover, Messages with its placed months, Calls, Verification.
    auto json = nlohmann::json::parse(
        run("qpdf --json --json-key=outlines '" + rendered.path + "'").output);
    std::vector<std::string> titles;
    for (const auto& entry : json["outlines"]) {
        titles.push_back(entry["title"]);
        // A month is marked with ">" so that the flat list still shows which entries are nested. A
        // month placed at the top level would differ from the expected titles.
        for (const auto& child : entry["kids"])
            titles.push_back(">" + child["title"].get<std::string>());
    }
    EXPECT_EQ(titles, (std::vector<std::string>{"Cover", "Messages", ">March 2024", ">April 2024",
                                                "Calls", "Verification"}));

    // Progress climbs to 1 and passes 0.35 once the total is settled.
    ASSERT_FALSE(rendered.progress.empty());
    EXPECT_DOUBLE_EQ(rendered.progress.back(), 1.0);
    EXPECT_TRUE(std::is_sorted(rendered.progress.begin(), rendered.progress.end()));
    // std::find compares exactly, so 0.35 has to be reported as a value of its own; a jump from
    // below it to above it would not do.
    EXPECT_NE(std::find(rendered.progress.begin(), rendered.progress.end(), 0.35),
              rendered.progress.end());

    // Nothing but the exhibit is left in the folder.
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(rendered.folder)) {
        EXPECT_EQ(entry.path().filename(), "exhibit.pdf");
        ++files;
    }
    EXPECT_EQ(files, 1u);
}

// Finds the placeholder's box in the text layer, draws the page as a picture and measures how dark
// that box is. This ties the selectable text to what is seen at the same place.
TEST(ExhibitRenderer, RedactedTextIsABlackBoxWithoutTheWord) {
    RenderTest::TestContent content;
    AttributedText redacted = attributedText("Meet ", fonts.heading, Palette::text);
    redacted.append(redactedRun(fonts.heading, "[Redacted]"));
    redacted.append(attributedText(" tomorrow", fonts.heading, Palette::text));
    content.messages.push_back(std::make_shared<AttributedText>(redacted));
    Rendered rendered = renderTo(content, RenderRun{});
    ASSERT_TRUE(rendered.result.has_value());
    std::string text = pdfText(rendered.path);
    EXPECT_NE(text.find("Meet"), std::string::npos);
    EXPECT_EQ(text.find("Anna"), std::string::npos);

    // The middle of the redacted run, found from its line position, renders black.
    ASSERT_EQ(
        run("pdftoppm -r 72 -f 1 -l 1 -png '" + rendered.path + "' '" + rendered.folder + "/page'")
            .status,
        0);
    std::string bbox = run("pdftotext -bbox -f 1 -l 1 '" + rendered.path + "' -").output;
    // The angle brackets match the placeholder only as a complete word element. The search then
    // goes backwards to the nearest opening tag, which holds that word's own coordinates.
    std::size_t word = bbox.find(">[Redacted]<");
    ASSERT_NE(word, std::string::npos) << bbox;
    std::size_t tag = bbox.rfind("<word", word);
    double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
    ASSERT_EQ(std::sscanf(bbox.c_str() + tag,
                          "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &xMin, &yMin,
                          &xMax, &yMax),
              4);
    // Mostly black: the white letters on the box take the rest.
    int x0 = static_cast<int>(xMin) + 1, x1 = static_cast<int>(xMax) - 1;
    // pdftotext gives the box in points from the top left, and at 72 dots per inch a pixel is one
    // point, so the coordinates serve directly as pixel positions. One pixel is taken off at each
    // side to leave out edges that are only partly covered: a box from 80.6 to 140.3 is measured
    // from 81 up to, but not including, 139.
    int y0 = static_cast<int>(yMin) + 1, y1 = static_cast<int>(yMax) - 1;
    // The script reads the PNG with Python's standard library alone: it joins the IDAT chunks,
    // inflates them and undoes the row filters, each of which may depend on the row before. A
    // pixel counts as dark when its brightest colour channel is below 60, and the share is printed
    // as a whole percentage.
    std::string pixel =
        run("python3 -c \"import zlib,struct,sys\n"
            "d=open('" +
            rendered.folder +
            "/page-1.png','rb').read()\n"
            "w,h=struct.unpack('>II',d[16:24]);ct=d[25]\n"
            "i=8;raw=b''\n"
            "while i<len(d):\n"
            " n=struct.unpack('>I',d[i:i+4])[0];t=d[i+4:i+8]\n"
            " if t==b'IDAT': raw+=d[i+8:i+8+n]\n"
            " i+=12+n\n"
            "raw=zlib.decompress(raw);bpp=3 if ct==2 else 4;s=w*bpp\n"
            "rows=[];prev=bytearray(s)\n"
            "for r in range(h):\n"
            " f=raw[r*(s+1)];line=bytearray(raw[r*(s+1)+1:(r+1)*(s+1)])\n"
            " for k in range(s):\n"
            "  a=line[k-bpp] if k>=bpp else 0;b=prev[k];c=prev[k-bpp] if k>=bpp else 0\n"
            "  if f==1: line[k]=(line[k]+a)&255\n"
            "  elif f==2: line[k]=(line[k]+b)&255\n"
            "  elif f==3: line[k]=(line[k]+(a+b)//2)&255\n"
            "  elif f==4:\n"
            "   p=a+b-c;pa=abs(p-a);pb=abs(p-b);pc=abs(p-c)\n"
            "   line[k]=(line[k]+(a if pa<=pb and pa<=pc else b if pb<=pc else c))&255\n"
            " rows.append(line);prev=line\n"
            "dark=total=0\n"
            "for yy in range(" +
            std::to_string(y0) + "," + std::to_string(y1) +
            "):\n"
            " for xx in range(" +
            std::to_string(x0) + "," + std::to_string(x1) +
            "):\n"
            "  total+=1;dark+=max(rows[yy][xx*bpp:xx*bpp+3])<60\n"
            "print(int(100*dark/total))\"")
            .output;
    // If the script prints no number, std::stoi throws and the test fails, so a broken measurement
    // cannot pass for a dark box.
    EXPECT_GT(std::stoi(pixel), 55) << "percent of dark pixels in the redacted word's box";
}

// One short message makes page 1 and the verification page 2. With no prefix set there are no
// Bates labels at all, so the range is absent and the label map is empty. The excerpt flag shows
// only in the title of the messages entry.
TEST(ExhibitRenderer, WithoutCoverOrCallsTheOutlineIsMessagesThenVerification) {
    RenderTest::TestContent content;
    content.messages.push_back(body("only message"));
    content.excerpt = true;
    Rendered rendered = renderTo(content, RenderRun{});
    ASSERT_TRUE(rendered.result.has_value());
    EXPECT_EQ(rendered.result->pageCount, 2);
    EXPECT_EQ(rendered.result->messagePages.at("m0"), 1);
    EXPECT_FALSE(rendered.result->batesRange.has_value());
    EXPECT_TRUE(rendered.result->messageBates.empty());
    auto json = nlohmann::json::parse(
        run("qpdf --json --json-key=outlines '" + rendered.path + "'").output);
    std::vector<std::string> titles;
    for (const auto& entry : json["outlines"])
        titles.push_back(entry["title"]);
    EXPECT_EQ(titles, (std::vector<std::string>{"Messages (excerpt)", "Verification"}));
}

// A verification section whose length flips with the total used to leave footers and page count
// in disagreement; such an exhibit is refused and no file is written.
TEST(ExhibitRenderer, RefusesAPageTotalThatNeverSettles) {
    RenderTest::TestContent content;
    content.messages.push_back(body("one message"));
    // The messages take one page. A total of 2 asks for two verification pages and so makes 3,
    // while 3 asks for one and makes 2 again: the passes can only alternate.
    content.verification = [](std::int64_t total) {
        Section section;
        // Even totals need two pages, odd totals one: no total describes itself.
        int pages = total % 2 == 0 ? 2 : 1;
        for (int i = 0; i < pages; ++i) {
            Row row;
            // Two rows of 600 points cannot share a page of either paper size, so the number of
            // rows is the number of pages.
            row.height = 600;
            section.rows.push_back(row);
        }
        return section;
    };
    Rendered rendered = renderTo(content, RenderRun{});
    ASSERT_FALSE(rendered.result.has_value());
    EXPECT_EQ(rendered.result.error().kind, RenderError::Kind::pageCountUnsettled);
    EXPECT_TRUE(std::filesystem::is_empty(rendered.folder));
}

TEST(ExhibitRenderer, SettlesATotalThatGrowsTheVerificationPage) {
    RenderTest::TestContent content;
    content.messages.push_back(body("one message"));
    // A total of 1 leads to 2, 2 asks for two verification pages and leads to 3, and 3 asks for
    // two again. Only 3 describes itself, and the passes have to go on until they reach it.
    content.verification = [](std::int64_t total) {
        Section section;
        // A page more once the total reaches two.
        for (int i = 0; i < (total >= 2 ? 2 : 1); ++i) {
            Row row;
            row.height = 600;
            section.rows.push_back(row);
        }
        return section;
    };
    Rendered rendered = renderTo(content, RenderRun{});
    ASSERT_TRUE(rendered.result.has_value());
    EXPECT_EQ(rendered.result->pageCount, 3);
    EXPECT_NE(pdfText(rendered.path).find("Page 3 of 3"), std::string::npos);
}

// Colour emoji were embedded as pictures of the text's size (about 14 pixels for a 10-point
// glyph) and printed blurred: each is now drawn from the emoji font's largest bitmap, at least
// four pixels to the point.
TEST(ExhibitRenderer, ColourEmojiAreEmbeddedSharp) {
    RenderTest::TestContent content;
    // The thumb with its skin tone is one picture, and so is the family of three people joined by
    // U+200D. With the first face repeated at the end, that makes five pictures drawn and four
    // different ones.
    content.messages.push_back(
        body("Emoji \U0001F600\U0001F44D\U0001F3FD\U0001F680 and a family "
             "\U0001F468\u200D\U0001F469\u200D\U0001F467, twice \U0001F600"));
    Rendered rendered = renderTo(content, RenderRun{});
    ASSERT_TRUE(rendered.result.has_value()) << description(rendered.result.error());
    std::istringstream rows(run("pdfimages -list '" + rendered.path + "'").output);
    std::string row;
    int drawn = 0;
    std::set<std::string> pictures;
    while (std::getline(rows, row)) {
        std::istringstream fields(row);
        std::string page, number, type, width, height, color, components, bits, encoding,
            interpolate, object, generation, ppi;
        fields >> page >> number >> type >> width >> height >> color >> components >> bits >>
            encoding >> interpolate >> object >> generation >> ppi;
        // This passes over the heading lines and the rows for transparency masks, which would
        // otherwise be counted as further emoji.
        if (type != "image")
            continue;
        ++drawn;
        // The object number names the stored picture, so a picture drawn twice adds one entry to
        // the set and two to the count.
        pictures.insert(object);
        // A point is 1/72 inch, so four pixels to the point are 288 pixels per inch.
        EXPECT_GE(std::stoi(ppi), 4 * 72) << row;
    }
    // Each emoji is stored once, however often it is drawn.
    EXPECT_EQ(drawn, 5);
    EXPECT_EQ(pictures.size(), 4u);
    // The words around them are still in the text layer.
    EXPECT_NE(pdfText(rendered.path).find("and a family"), std::string::npos);
}

// A text cut with "…" used to keep all of itself in the PDF's text layer (Pango's ellipsis glyph
// stands for every character it replaces), so search and copy found words nobody could see.
TEST(ExhibitRenderer, TextCutWithAnEllipsisHoldsOnlyWhatIsDrawn) {
    // The start must stay readable and the marker word must lie beyond the cut; the 160 letters
    // between them push it there.
    const std::string longText =
        "Visible beginning " + std::string(160, 'x') + " and a hiddentail at the end of it all";
    struct Case {
        const char* name;
        std::function<void(RenderTest::TestContent&, RenderRun&)> setup;
    };
    // Each case puts the long text in one place only, so a failure names the place that kept its
    // tail. The watermark gets the text twice.
    const std::vector<Case> cases = {
        {"header title",
         [&](RenderTest::TestContent& c, RenderRun&) {
             c.title = longText;
         }},
        {"exhibit label",
         [&](RenderTest::TestContent&, RenderRun& r) {
             r.options.exhibitLabel = longText;
         }},
        {"case name",
         [&](RenderTest::TestContent&, RenderRun& r) {
             r.options.caseName = longText;
         }},
        {"watermark",
         [&](RenderTest::TestContent&, RenderRun& r) {
             r.options.watermark = longText + longText;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderTest::TestContent content;
        content.messages.push_back(body("one message"));
        RenderRun settings;
        c.setup(content, settings);
        Rendered rendered = renderTo(content, settings);
        ASSERT_TRUE(rendered.result.has_value()) << description(rendered.result.error());
        // In content order: the layout mode scatters the watermark's slanted words.
        std::string text = run("pdftotext -raw '" + rendered.path + "' -").output;
        // All three checks are needed: the start shows that the text was drawn, the ellipsis that
        // it was cut, and the absent tail that the cut also holds for search and copy.
        EXPECT_NE(text.find("Visible beginning"), std::string::npos) << text;
        EXPECT_NE(text.find("\u2026"), std::string::npos) << text;
        EXPECT_EQ(text.find("hiddentail"), std::string::npos) << text;
    }
}

// A long Bates prefix used to be cut together with the number, so no footer showed its page's
// number: the prefix is cut, the number never, and the export sheet can ask beforehand.
TEST(ExhibitRenderer, ALongBatesPrefixIsCutNeverItsNumber) {
    // The marker word stands at the end of the prefix, where the cut must take it away, while the
    // opening words must remain on each page.
    const std::string prefix = "SUPERIOR-COURT-CASE-2024-0815-EXHIBIT-HIDDENTAIL-";
    RenderTest::TestContent content;
    for (int i = 0; i < 120; ++i)
        content.messages.push_back(body("message number " + std::to_string(i)));
    RenderRun settings;
    settings.options.batesPrefix = prefix;
    settings.options.batesStart = 41;
    Rendered rendered = renderTo(content, settings);
    ASSERT_TRUE(rendered.result.has_value()) << description(rendered.result.error());
    ASSERT_GT(rendered.result->pageCount, 2);
    for (std::int64_t page = 1; page <= rendered.result->pageCount; ++page) {
        std::string text =
            run(fmt::format("pdftotext -f {0} -l {0} '{1}' -", page, rendered.path)).output;
        // The number starts at 41, so page 1 must show the ellipsis directly followed by 000041.
        // Nothing may stand between the cut prefix and the number.
        EXPECT_NE(text.find(fmt::format("\u2026{:06}", 40 + page)), std::string::npos)
            << page << text;
        EXPECT_NE(text.find("SUPERIOR-COURT"), std::string::npos) << page;
        EXPECT_EQ(text.find("HIDDENTAIL"), std::string::npos) << page;
    }
    // What the workbook cites keeps the whole label.
    EXPECT_EQ(rendered.result->messageBates.at("m0"), prefix + "000041");

    struct Case {
        std::optional<std::string> prefix;
        ExhibitPageSize paper;
        bool cut;
    };
    // The long prefix is tried on both paper sizes. A blank or absent prefix gives no label, so
    // there is nothing to cut and the answer is no.
    const std::vector<Case> cases = {
        {prefix, ExhibitPageSize::usLetter, true},
        {prefix, ExhibitPageSize::a4, true},
        {"VM", ExhibitPageSize::a4, false},
        {"  VM-2024-  ", ExhibitPageSize::usLetter, false},
        {std::string(20, 'W'), ExhibitPageSize::usLetter, true},
        {"   ", ExhibitPageSize::usLetter, false},
        {std::nullopt, ExhibitPageSize::usLetter, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Bates::prefixIsCut(c.prefix, 1, c.paper), c.cut) << c.prefix.value_or("(none)");
}

// Bates numbers that cannot be labelled are refused, each with what is wrong with the start.
TEST(ExhibitRenderer, RefusesBatesNumbersThatCannotBeLabelled) {
    struct Case {
        std::int64_t start;
        RenderError::Kind kind;
    };
    // The exhibit has two pages, so with the largest start the first page could still be numbered
    // but the second would overflow. The smallest value is reported as negative, like -1, and not
    // as a range that does not fit.
    const Case cases[] = {
        {std::numeric_limits<std::int64_t>::max(), RenderError::Kind::batesRangeOutOfRange},
        {-1, RenderError::Kind::batesStartNegative},
        {std::numeric_limits<std::int64_t>::min(), RenderError::Kind::batesStartNegative},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        RenderTest::TestContent content;
        content.messages.push_back(body("one message"));
        RenderRun settings;
        settings.options.batesPrefix = "X";
        settings.options.batesStart = c.start;
        Rendered rendered = renderTo(content, settings);
        ASSERT_FALSE(rendered.result.has_value());
        EXPECT_EQ(rendered.result.error().kind, c.kind);
        EXPECT_TRUE(std::filesystem::is_empty(rendered.folder));
    }
}

// A page whose drawing fails leaves the drawing context in error, and everything after the
// failed operation on that page (text, footer, Bates label) silently undrawn: the export fails
// instead, naming the page, and leaves nothing behind.
TEST(ExhibitRenderer, APageWhoseDrawingFailsFailsTheExport) {
    RenderTest::TestContent content;
    // The photo is a real, readable file, so the failure below comes from the size it is drawn at
    // and not from a missing picture.
    std::string folder = RenderTest::scratchFolder();
    RenderTest::writeJpeg(folder + "/photo.jpg", 60, 40);
    for (int i = 0; i < 80; ++i)
        content.messages.push_back(body("message number " + std::to_string(i)));
    // An image scaled to no width cannot be drawn.
    Row broken;
    broken.height = 40;
    // Fitting 60 pixels into a width of 0 gives a scale of 0, and a matrix with that scale has no
    // inverse. The drawing library's own words for this appear in the message expected below.
    broken.ops.emplace_back(ImageOp{folder + "/photo.jpg", Rect{60, 0, 0, 40}, "att-flat"});
    content.extraMessageRows.push_back(broken);
    RenderRun settings;
    settings.options.batesPrefix = "VM";
    Rendered whole = renderTo(content, settings);
    ASSERT_FALSE(whole.result.has_value());
    const RenderError& error = whole.result.error();
    EXPECT_EQ(error.kind, RenderError::Kind::pageNotDrawn);
    EXPECT_GE(error.page, 2) << "the broken row comes after the messages";
    EXPECT_EQ(description(error),
              "Page " + std::to_string(error.page) +
                  " of the exhibit could not be drawn (invalid matrix (not invertible)), so no PDF "
                  "was written.");
    // The pages before the broken row can be drawn, yet none of them may be left as a shorter
    // exhibit.
    EXPECT_TRUE(std::filesystem::is_empty(whole.folder));
}

TEST(ExhibitRenderer, CancellationAndAnUnwritableFolderLeaveNothing) {
    RenderTest::TestContent content;
    for (int i = 0; i < 200; ++i)
        content.messages.push_back(body("message number " + std::to_string(i)));
    RenderRun settings;
    int checks = 0;
    // The first three checks let the work go on and the fourth stops it, so the rendering is cut
    // off after it has begun and not refused at the start.
    settings.isCancelled = [&] {
        return ++checks > 3;
    };
    Rendered rendered = renderTo(content, settings);
    ASSERT_FALSE(rendered.result.has_value());
    EXPECT_EQ(rendered.result.error().kind, RenderError::Kind::cancelled);
    EXPECT_TRUE(std::filesystem::is_empty(rendered.folder));

    // renderExhibit is called directly because renderTo makes its own folder. Here the folder does
    // not exist, so the failure comes from creating the output file.
    auto refused = renderExhibit(content, RenderRun{}, "/nonexistent-folder/exhibit.pdf");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind, RenderError::Kind::cannotCreatePDFContext);
}

// Pages are drawn, recorded and written in overlapping batches: a cancellation at any point of the
// drawing stops all of them, and neither a partial file nor a finished one is left.
TEST(ExhibitRenderer, CancellingWhileBatchesAreInFlightLeavesNothing) {
    RenderTest::TestContent content;
    for (int i = 0; i < 900; ++i)
        content.messages.push_back(body("message number " + std::to_string(i)));
    // Progress stands at 0.35 once the page total is settled, so these points run from the start
    // of the drawing to just before its end.
    for (double at : {0.36, 0.5, 0.8, 0.99}) {
        SCOPED_TRACE(at);
        std::string folder = RenderTest::scratchFolder();
        bool stop = false;
        RenderRun settings;
        // Once set, stop stays set. The comparison is "at least" because progress moves in steps
        // and need not hit the chosen value exactly.
        settings.progress = [&](double f) {
            stop = stop || f >= at;
        };
        settings.isCancelled = [&] {
            return stop;
        };
        auto result = renderExhibit(content, settings, folder + "/exhibit.pdf");
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind, RenderError::Kind::cancelled);
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
}

// Each rendering failure has its own sentence; only a failed context says the PDF was not created.
TEST(ExhibitRenderer, ErrorsReachTheExportWithTheirOwnSentences) {
    using Kind = ExhibitRenderError::Kind;
    struct Case {
        RenderError error;
        Kind kind;
        std::string sentence;
    };
    // A row gives the internal error, the kind the export sees and the sentence for both. Some
    // kinds change their name on the way, such as fileFailed to fileNotWritten. The system's
    // reason is quoted for a failed write but not for a failed creation, and a page number of 0
    // gives the sentence without a page.
    const Case cases[] = {
        {{RenderError::Kind::cancelled, "a.pdf", 0}, Kind::cancelled, "The export was cancelled."},
        {{RenderError::Kind::cannotCreatePDFContext, "a.pdf", EACCES},
         Kind::cannotCreatePDFContext,
         "The PDF could not be created."},
        {{RenderError::Kind::batesRangeOutOfRange, "a.pdf", 0},
         Kind::batesNumbersOverflow,
         "The Bates numbers of this exhibit would not fit: choose a smaller start number."},
        {{RenderError::Kind::pageCountUnsettled, "a.pdf", 0},
         Kind::pageCountUnsettled,
         "The page count of the exhibit could not be settled, so no PDF was written."},
        {{RenderError::Kind::fileFailed, "a.pdf.partial-1", ENOSPC},
         Kind::fileNotWritten,
         "The PDF could not be written (No space left on device)."},
        {{RenderError::Kind::batesStartNegative, "a.pdf", 0},
         Kind::batesStartNegative,
         "The Bates start number is below 0: choose a start number of 0 or more."},
        {{RenderError::Kind::pageNotDrawn, "a.pdf", 0, 4, "input string not valid UTF-8"},
         Kind::pageNotDrawn,
         "Page 4 of the exhibit could not be drawn (input string not valid UTF-8), so no PDF was "
         "written."},
        {{RenderError::Kind::pageNotDrawn, "a.pdf", 0, 0, "out of memory"},
         Kind::pageNotDrawn,
         "The exhibit could not be drawn (out of memory), so no PDF was written."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sentence);
        ExhibitRenderError mapped = exhibitRenderError(c.error, "out/a.pdf");
        EXPECT_EQ(mapped.kind, c.kind);
        // The path reported is the one passed in, not the one inside the error, which may name a
        // partial file such as a.pdf.partial-1.
        EXPECT_EQ(mapped.pdf, std::filesystem::path("out/a.pdf"));
        EXPECT_EQ(mapped.isCancellation(), c.kind == Kind::cancelled);
        // Both forms of the error must read the same, so the sentence does not depend on which of
        // the two a caller holds.
        EXPECT_EQ(description(mapped), c.sentence);
        EXPECT_EQ(description(c.error), c.sentence);
    }
}

} // namespace
} // namespace vellumark
