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

// A bidirectional override in the document information turned the text around in a viewer's
// title bar, while the pages showed it as a visible marker: every field now shows the marker the
// pages show. Other bidirectional controls are left as they are there too.
TEST(DocumentInformation, ShowsBidiOverridesAsTheirMarkers) {
    RenderTest::ExportFixture f;
    f.selection.conversation.title = "Bidi \u202Etxet desrever\u202C title";
    f.selection.messages = {RenderTest::message(0, "a message")};
    f.options.exhibitLabel = "Exhibit \u202D7\u202C";
    f.options.preparedBy = "Clerk \u202EhtimS\u202C";
    f.options.caseName = "Case \u202E71-4202\u202C \u202Bcourt\u202C";
    auto result = f.render();
    ASSERT_TRUE(result.has_value()) << description(result.error());
    const std::string pdf = f.folder + "/exhibit.pdf";

    const std::string info = "\n" + run("pdfinfo '" + pdf + "'").output;
    struct Case {
        const char* name;
        std::string value;
    };
    for (const Case& c : {
             Case{"Title", "Exhibit [U+202D]7\u202C: Bidi [U+202E]txet desrever\u202C title"},
             Case{"Author", "Clerk [U+202E]htimS\u202C"},
             Case{"Keywords", "Case [U+202E]71-4202\u202C \u202Bcourt\u202C"},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(field(info, c.name), c.value) << info;
    }
    EXPECT_EQ(field(info, "Subject").rfind("Messages: Bidi [U+202E]txet desrever\u202C title, ", 0),
              0u)
        << info;
    EXPECT_EQ(info.find("\u202E"), std::string::npos) << info;
    EXPECT_EQ(info.find("\u202D"), std::string::npos) << info;

    // The pages show the same markers.
    const std::string text = run("pdftotext '" + pdf + "' -").output;
    EXPECT_NE(text.find("Bidi [U+202E]txet desrever"), std::string::npos) << text;
}

} // namespace DocumentInformationTest
} // namespace
} // namespace vellumark
