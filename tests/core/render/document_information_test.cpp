// The exhibit's document information as a PDF reader gives it back: the texts a viewer shows in
// its title bar and properties.
#include <string>

#include <gtest/gtest.h>

#include "render_test_support.h"

namespace vellumark {
namespace {
namespace DocumentInformationTest {

using RenderTest::run;

// The value pdfinfo prints for `name`, or "(none)" when it prints no such line.
std::string field(const std::string& info, const std::string& name) {
    const std::size_t at = info.find("\n" + name + ":");
    if (at == std::string::npos)
        return "(none)";
    const std::size_t begin = info.find_first_not_of(' ', at + name.size() + 2);
    return info.substr(begin, info.find('\n', begin) - begin);
}

// The exhibit of one message in a conversation of this title, with the other texts of the
// document information, and what pdfinfo reads from it.
struct Exhibit {
    std::string pdf;
    std::string info;
};

Exhibit exhibitWith(std::string title, std::string label, std::string preparedBy,
                    std::string caseName) {
    RenderTest::ExportFixture f;
    f.selection.conversation.title = std::move(title);
    f.selection.messages = {RenderTest::message(0, "a message")};
    f.options.exhibitLabel = std::move(label);
    f.options.preparedBy = std::move(preparedBy);
    f.options.caseName = std::move(caseName);
    auto result = f.render();
    EXPECT_TRUE(result.has_value()) << description(result.error());
    const std::string pdf = f.folder + "/exhibit.pdf";
    return Exhibit{pdf, "\n" + run("pdfinfo '" + pdf + "'").output};
}

// The texts a viewer shows: the title, author and keywords whole, the subject up to its dates.
struct Fields {
    std::string title;
    std::string author;
    std::string keywords;
    std::string subjectStart;
};

void expectFields(const std::string& info, const Fields& expected) {
    EXPECT_EQ(field(info, "Title"), expected.title) << info;
    EXPECT_EQ(field(info, "Author"), expected.author) << info;
    EXPECT_EQ(field(info, "Keywords"), expected.keywords) << info;
    const std::string subject = field(info, "Subject");
    EXPECT_EQ(subject.rfind(expected.subjectStart, 0), 0u) << info;
    EXPECT_NE(subject.find(" to ", expected.subjectStart.size()), std::string::npos) << info;
}

// A bidirectional override in the document information turned the text around in a viewer's
// title bar, while the pages showed it as a visible marker: every field now shows the marker the
// pages show. Other bidirectional controls are left as they are there too.
TEST(DocumentInformation, ShowsBidiOverridesAsTheirMarkers) {
    const auto [pdf, info] =
        exhibitWith("Bidi \u202Etxet desrever\u202C title", "Exhibit \u202D7\u202C",
                    "Clerk \u202EhtimS\u202C", "Case \u202E71-4202\u202C \u202Bcourt\u202C");
    expectFields(info,
                 Fields{"Exhibit [U+202D]7\u202C: Bidi [U+202E]txet desrever\u202C title",
                        "Clerk [U+202E]htimS\u202C", "Case [U+202E]71-4202\u202C \u202Bcourt\u202C",
                        "Messages: Bidi [U+202E]txet desrever\u202C title, "});
    EXPECT_EQ(info.find("\u202E"), std::string::npos) << info;
    EXPECT_EQ(info.find("\u202D"), std::string::npos) << info;

    // The pages show the same markers.
    const std::string text = run("pdftotext '" + pdf + "' -").output;
    EXPECT_NE(text.find("Bidi [U+202E]txet desrever"), std::string::npos) << text;
}

// A title that opened an isolate and never closed it carried the isolate on into the rest of the
// subject: a viewer turned the date range around with the title. Each text of the user's now
// closes what it opens where it ends, in every field, its override markers kept.
TEST(DocumentInformation, EachTextClosesTheDirectionControlsItOpens) {
    const std::string info =
        exhibitWith("\u2067\u05DE\u05E9\u05E4\u05D7\u05D4", "Exhibit \u2068B",
                    "\u202B\u05D3\u05E0\u05D4 \u2066Clerk", "Case \u202E71-4202 \u202Acourt")
            .info;
    const std::string title = "\u2067\u05DE\u05E9\u05E4\u05D7\u05D4\u2069";
    expectFields(info,
                 Fields{"Exhibit \u2068B\u2069: " + title,
                        "\u202B\u05D3\u05E0\u05D4 \u2066Clerk\u2069\u202C",
                        "Case [U+202E]71-4202 \u202Acourt\u202C", "Messages: " + title + ", "});
}

} // namespace DocumentInformationTest
} // namespace
} // namespace vellumark
