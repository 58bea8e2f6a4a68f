// The exhibit's pages as its reader turns them: a section that fills its last page to within the
// space under its last row is followed straight by the next section, never by a blank page.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/render/document_builder.h"

#include "image_fixtures.h"
#include "render_test_support.h"

namespace vellumark {
namespace {

using RenderTest::message;
using RenderTest::run;
using Fixture = RenderTest::ExportFixture;

// Where the messages section's last row that draws anything ends, its rows placed one under the
// other from the top of the first page, and the space under it (the section's last row).
struct SectionEnd {
    double end = 0;
    double gap = 0;
};
std::optional<SectionEnd> messagesEnd(const Fixture& f) {
    RenderInput input{f.selection, f.sources, f.options, f.redactions, f.attachments, f.renderer};
    const PageGeometry geometry = exhibitGeometry(f.renderer.pageSize);
    DocumentBuilder builder(std::move(input), geometry);
    std::vector<Row> rows;
    const bool built = builder.messagesSection(nullptr, [&](std::vector<Row>&& more) {
        for (Row& row : more)
            rows.push_back(std::move(row));
        return true;
    });
    if (!built || rows.empty() || !rows.back().isSpacer)
        return std::nullopt;
    SectionEnd section{geometry.contentTop, rows.back().height};
    for (std::size_t k = 0; k + 1 < rows.size(); ++k)
        section.end += rows[k].height;
    return section;
}

// Whether the messages section lies on its first page so low that the space under its last block
// no longer fits there.
bool fillsItsPageToWithinTheGapUnder(const Fixture& f) {
    const double room = exhibitGeometry(f.renderer.pageSize).bottomLimit() + 0.01;
    auto section = messagesEnd(f);
    return section && section->end <= room && section->end + section->gap > room;
}

// Text-only messages: `before` of one line each, then one of `lines` lines.
void textMessages(Fixture& f, int before, int lines) {
    f.selection.messages.clear();
    for (int i = 0; i < before; ++i)
        f.selection.messages.push_back(message(i, "Short one " + std::to_string(i), i % 2 == 1));
    std::string text;
    for (int k = 1; k <= lines; ++k)
        text += (k > 1 ? "\n" : "") + fmt::format("Line {} of the last message", k);
    f.selection.messages.push_back(message(before, text));
}

// Shapes the text-only messages until they fill the first page to within the gap under them.
bool fillWithText(Fixture& f) {
    for (int before = 0; before < 4; ++before)
        for (int lines = 1; lines < 50; ++lines) {
            textMessages(f, before, lines);
            if (fillsItsPageToWithinTheGapUnder(f))
                return true;
        }
    return false;
}

// One message of a few lines and a tall picture, the picture as tall as the page leaves room
// for, as a photo that ends a page does.
bool fillWithAPicture(Fixture& f) {
    constexpr int lines = 20;
    constexpr int width = 120;
    auto shape = [&](int height) {
        RenderTest::writeJpeg(f.folder + "/tall.jpg", width, height);
        textMessages(f, 0, lines);
        f.attach(0, "att-tall", "image/jpeg", f.folder + "/tall.jpg");
    };
    // The picture is drawn at its own size, a point a pixel: measured with a short one, it grows
    // by the room left under the block.
    constexpr int shortHeight = 40;
    shape(shortHeight);
    auto section = messagesEnd(f);
    if (!section)
        return false;
    const double room = exhibitGeometry(f.renderer.pageSize).bottomLimit() - section->end;
    shape(shortHeight + static_cast<int>(room));
    return fillsItsPageToWithinTheGapUnder(f);
}

// The page's own text, without its running header and footer.
std::string bodyOfPage(const std::string& pdf, std::int64_t page, std::int64_t total,
                       const std::string& label) {
    std::string text = RenderTest::folded(
        run(fmt::format("pdftotext -f {0} -l {0} '{1}' - 2>/dev/null", page, pdf)).output);
    for (const std::string& furniture :
         {std::string("Anna Berg"), fmt::format("Page {} of {}", page, total), label}) {
        if (auto at = text.find(furniture); at != std::string::npos)
            text.erase(at, furniture.size());
    }
    return RenderTest::folded(text);
}

TEST(ExhibitPages, ASectionThatFillsItsPageIsFollowedByTheNextSectionsPage) {
    struct Case {
        const char* name;
        std::function<bool(Fixture&)> fill;
        bool calls = false;
        bool cover = false;
    };
    const std::vector<Case> cases = {
        {"a tall picture ends the block", fillWithAPicture},
        {"a text-only block", fillWithText},
        {"a text-only block, then the calls table", fillWithText, true},
        {"a text-only block after the cover page", fillWithText, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        f.options.batesPrefix = "VM";
        f.options.batesStart = 1;
        f.options.includeCoverPage = c.cover;
        if (c.calls) {
            Call call;
            call.date = RenderTest::start.addingSeconds(600);
            call.direction = CallDirection::incoming;
            call.duration = 65;
            call.participant = f.selection.conversation.participants[0];
            call.service = "FaceTime";
            f.selection.calls = {call};
        }
        ASSERT_TRUE(c.fill(f)) << "no fixture fills the page to within the gap under its block";
        auto result = f.render();
        ASSERT_TRUE(result.has_value()) << description(result.error());
        const std::string pdf = f.folder + "/exhibit.pdf";
        const std::int64_t total = result->pageCount;

        std::string info = run("pdfinfo '" + pdf + "'").output;
        EXPECT_NE(info.find(fmt::format(" {}\nEncrypted", total)), std::string::npos) << info;
        // Cover, the one page of messages, the calls, then the verification page at once.
        const std::int64_t messagesPage = c.cover ? 2 : 1;
        EXPECT_EQ(result->messagePages.at(f.selection.messages.back().id), messagesPage);
        std::int64_t verificationPage = messagesPage + (c.calls ? 2 : 1);
        std::optional<std::int64_t> callsSeen;
        std::optional<std::int64_t> verificationSeen;
        for (std::int64_t page = 1; page <= total; ++page) {
            const std::string label = fmt::format("VM{:06}", page);
            const std::string body = bodyOfPage(pdf, page, total, label);
            EXPECT_FALSE(body.empty()) << "page " << page << " of " << total << " is blank";
            if (!callsSeen && body.find("Calls (1)") != std::string::npos)
                callsSeen = page;
            if (!verificationSeen && body.find("This page lists the software") != std::string::npos)
                verificationSeen = page;
        }
        if (c.calls) {
            EXPECT_EQ(callsSeen, messagesPage + 1);
        }
        EXPECT_EQ(verificationSeen, verificationPage);

        // The Bates range and the page total agree with the pages there are.
        ASSERT_TRUE(result->batesRange.has_value());
        EXPECT_EQ(result->batesRange->first, "VM000001");
        EXPECT_EQ(result->batesRange->last, fmt::format("VM{:06}", total));
        std::string text = RenderTest::readBack(RenderTest::Reader::poppler, pdf);
        EXPECT_NE(
            text.find(fmt::format("Pages {0} Bates numbers VM000001 to VM{0:06} Cover page {1}",
                                  total, c.cover ? "Included" : "Not included")),
            std::string::npos)
            << text;
        EXPECT_NE(text.find(fmt::format("Page {0} of {0}", total)), std::string::npos);
    }
}

} // namespace
} // namespace vellumark
