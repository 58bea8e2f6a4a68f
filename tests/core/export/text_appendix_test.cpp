// The plain-text copy: cleaning, one-line and indented forms, markers, and the build of small
// selections that show each rule.
#include <gtest/gtest.h>

#include "core/export/text_appendix.h"

namespace vellumark {
namespace {

TEST(TextAppendix, CleaningAndForms) {
    struct Case {
        std::string input;
        std::string clean;
        std::string indented;
    };
    const Case cases[] = {
        {"a\r\nb\rc\u2028d", "a\nb\nc\nd", "  a\n  b\n  c\n  d\n"},
        {"x\r\r\ny", "x\n\ny", "  x\n  \n  y\n"},
        {"ends\n", "ends\n", "  ends\n  \n"},
        {"\x01\x02", "", "  \n"},
        {"t\tab\u0085z\x7F\u009F", "t\tab\nz", "  t\tab\n  z\n"},
        {"bad\xC3(", "bad\uFFFD(", "  bad\uFFFD(\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(TextAppendix::clean(c.input), c.clean);
        EXPECT_EQ(TextAppendix::indented(c.input), c.indented);
    }
    EXPECT_EQ(TextAppendix::singleLine("Na\tme\r\nX"), "Na me X");
    EXPECT_EQ(TextAppendix::omittedMarker(1), "\n[... 1 message omitted from this excerpt ...]\n");
    EXPECT_EQ(TextAppendix::omittedMarker(2), "\n[... 2 messages omitted from this excerpt ...]\n");
}

Message message(std::string id, double seconds, std::string text) {
    Message::Init init;
    init.id = std::move(id);
    init.date = Date::fromUnixSeconds(seconds);
    init.text = std::move(text);
    init.sender = {"+15550100", std::nullopt, false};
    return Message(init);
}

ConversationEvent event(std::string id, double seconds) {
    ConversationEvent e;
    e.id = std::move(id);
    e.date = Date::fromUnixSeconds(seconds);
    e.kind = ConversationEvent::Kind::photoChanged;
    return e;
}

TEST(TextAppendix, SelectionWithoutMessages) {
    ExportSelection selection;
    selection.conversation.events = {event("e1", 100), event("e2", 50)};
    ExhibitOptions options;
    ExportDocumentInfo info;
    info.version = {"2.1", "57"};
    info.scope.historyEventCount = 2;
    info.omittedBefore = {{"#end", 4}};
    std::string text = TextAppendix::build(selection, options, {}, {}, {}, info, Date::fromUnixSeconds(0));
    EXPECT_TRUE(text.starts_with("Messages as text: \n"));
    auto heading = text.find("\nGroup history before this excerpt (2 group events dated before the first exported message):\n");
    auto first = text.find("00:01:40 UTC] Group event:");
    auto second = text.find("00:00:50 UTC] Group event:");
    ASSERT_NE(heading, std::string::npos);
    EXPECT_LT(heading, first);
    EXPECT_LT(first, second);
    EXPECT_TRUE(text.ends_with("\n[... 4 messages omitted from this excerpt ...]\n"));
}

TEST(TextAppendix, MessageEntries) {
    ExportSelection selection;
    Message undecodable = message("m1", 10, "");
    undecodable.bodyUndecodable = true;
    Message unsent = undecodable;
    unsent.id = "m2";
    unsent.isUnsent = true;
    unsent.recoveredText = "still here";
    unsent.recoveredTextSources = {SourceKind::iPhoneBackup};
    Message edited = message("m3", 20, "new");
    edited.isEdited = true;
    edited.previousVersions = {MessageVersion{std::nullopt, "old"}};
    Message named = message("m4", 30, "same time");
    named.sender.displayName = "Tab\tand\nbreak";
    selection.messages = {undecodable, unsent, edited, named};
    selection.conversation.events = {event("e-at", 30)};
    ExhibitOptions options;
    ExportDocumentInfo info;
    info.scope.excerpt = ExportScope::ExcerptInfo({"m3"}, 0, 4, 4);
    std::string text = TextAppendix::build(selection, options, {}, {{"m3", 2}}, {{"m3", "B-2"}}, info, Date(0));
    EXPECT_NE(text.find("  [Message text could not be decoded from the source database]\n"), std::string::npos);
    EXPECT_NE(text.find("  (Unsent by the sender at (time not recorded); the text below is still stored in the iPhone "
                        "backup)\n  still here\n"),
              std::string::npos);
    EXPECT_NE(text.find("+15550100, Unknown, PDF page 2, B-2, Selected\n  (Edited at (time not recorded); the latest "
                        "version is shown)\n  new\n  Earlier version (time not recorded): old\n"),
              std::string::npos)
        << text;
    // An event at exactly a message's time follows that message.
    auto entry = text.find("Tab and break (+15550100)");
    auto groupEvent = text.find("Group event:");
    ASSERT_NE(entry, std::string::npos);
    EXPECT_LT(entry, groupEvent);
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

} // namespace
} // namespace vellumark
