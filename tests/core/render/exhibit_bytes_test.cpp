// Same input, same exhibit: the file's bytes depend on what it shows, not on how many threads
// drew it or which of them got somewhere first; only its creation date differs (the identifier is
// a digest of the content).
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "core/render/document_builder.h"

#include "image_fixtures.h"
#include "render_test_support.h"

namespace vellumark {
namespace {
namespace ExhibitBytesTest {

std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

// The file with its creation date, which every writing takes anew, masked.
std::string masked(const std::string& bytes) {
    static const std::regex date(R"(/CreationDate \([^)]*\))");
    return std::regex_replace(bytes, date, "/CreationDate ()");
}

// A conversation with everything that takes a number or a name in the file: every script, emoji
// drawn as pictures, characters no font has beside identical Latin lines, a photo, a transparent
// picture, a missing one, redactions, a call, a group event, the cover, Bates numbers and a
// watermark.
RenderTest::ExportFixture corpus() {
    RenderTest::ExportFixture f;
    RenderTest::writeJpeg(f.folder + "/photo.jpg", 800, 600, 6);
    RenderTest::writeTransparentPng(f.folder + "/clear.png", 40, 40);
    const std::vector<std::string> samples = RenderTest::sampleMessages();
    int index = 0;
    for (int round = 0; round < 6; ++round)
        for (const std::string& text : samples) {
            f.selection.messages.push_back(RenderTest::message(index, text, index % 3 == 1));
            ++index;
        }
    for (int i = 0; i < 40; ++i, ++index)
        f.selection.messages.push_back(
            RenderTest::message(index,
                                i % 2 ? "NOFONT: [\uE000] [\U0010FFFD] [\u0378] end"
                                      : "A plain Latin line between them",
                                i % 4 == 1));
    f.attach(3, "att-jpeg", "image/jpeg", f.folder + "/photo.jpg");
    f.attach(30, "att-png", "image/png", f.folder + "/clear.png");
    f.attach(31, "att-missing", "image/jpeg", std::nullopt);
    f.selection.messages[20].text = "The password is hunter2 for now";
    f.redactions.emplace_back("m20", std::vector<Utf16Range>{{16, 23}}, true, false);
    Call call;
    call.date = RenderTest::start.addingSeconds(7200.5);
    call.direction = CallDirection::missed;
    call.participant = f.selection.conversation.participants[0];
    call.service = "FaceTime";
    f.selection.calls = {call};
    ConversationEvent event;
    event.id = "e0";
    event.date = RenderTest::start.addingSeconds(3600 * 50 + 1);
    event.kind = ConversationEvent::Kind::renamed;
    event.newTitle = "Weekend plans";
    f.selection.conversation.events = {event};
    f.options.includeCoverPage = true;
    f.options.exhibitLabel = "Exhibit 7";
    f.options.batesPrefix = "VM";
    f.options.watermark = "DRAFT \U0001F600 COPY";
    return f;
}

std::string renderedOn(RenderTest::ExportFixture& f, unsigned threads, const std::string& name) {
    DocumentBuilder builder(
        RenderInput{f.selection, f.sources, f.options, f.redactions, f.attachments, f.renderer},
        exhibitGeometry(f.renderer.pageSize));
    RenderRun run;
    run.pageSize = f.renderer.pageSize;
    run.options = f.options;
    run.threads = threads;
    const std::string path = f.folder + "/" + name;
    auto result = renderExhibit(builder, run, path);
    EXPECT_TRUE(result.has_value()) << description(result.error());
    return readAll(path);
}

TEST(ExhibitBytes, TheSameInputGivesTheSameFileOnAnyNumberOfThreads) {
    RenderTest::ExportFixture f = corpus();
    const std::string one = renderedOn(f, 1, "one.pdf");
    ASSERT_FALSE(one.empty());
    for (unsigned threads : {2u, 8u, 8u}) {
        SCOPED_TRACE(threads);
        const std::string many = renderedOn(f, threads, "many.pdf");
        EXPECT_TRUE(masked(many) == masked(one)) << "the files differ beyond their date";
    }
}

} // namespace ExhibitBytesTest
} // namespace
} // namespace vellumark
