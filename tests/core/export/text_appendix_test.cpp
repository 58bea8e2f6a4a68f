// The plain-text copy: cleaning, one-line and indented forms, markers, and the build of small
// selections that show each rule.
#include <gtest/gtest.h>

#include "core/export/text_appendix.h"

#include "tests/support/visual_order.h"

namespace vellumark {
namespace {

// Each row is fed raw to both functions, so indented has to clean its input itself and cannot rely
// on a caller having done so. The rows fix the line-break rule: CR LF is one break, while a lone
// CR, U+2028 and U+0085 are one break each, so "x\r\r\ny" gives two breaks and an empty line
// between x and y. Tabs survive, the other control characters in the rows vanish, and a broken
// UTF-8 sequence becomes U+FFFD without swallowing the "(" after it.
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
        // Overrides read otherwise than their characters; isolates and marks stay as they are.
        {"pay \u202Edlo\u202C now", "pay [U+202E]dlo\u202C now", "  pay [U+202E]dlo\u202C now\n"},
        {"\u202Dx\r\u202E", "[U+202D]x\n[U+202E]", "  [U+202D]x\n  [U+202E]\n"},
        {"\u2066a\u2069\u200F", "\u2066a\u2069\u200F", "  \u2066a\u2069\u200F\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(TextAppendix::clean(c.input), c.clean);
        // Two spaces go before each line and a newline ends each one, the last included. Empty
        // lines count too: "ends\n" has an empty second line and gives "  ends\n  \n", and input
        // that cleans to nothing still gives "  \n", so an entry's body is never missing
        // altogether.
        EXPECT_EQ(TextAppendix::indented(c.input), c.indented);
    }
    // A break becomes one space, not one per character: CR LF between "me" and X leaves a single
    // space, as the tab does. This keeps a name from splitting a heading line.
    EXPECT_EQ(TextAppendix::singleLine("Na\tme\r\nX"), "Na me X");
    EXPECT_EQ(TextAppendix::omittedMarker(1), "\n[... 1 message omitted from this excerpt ...]\n");
    EXPECT_EQ(TextAppendix::omittedMarker(2), "\n[... 2 messages omitted from this excerpt ...]\n");
}

// The sender has a handle and no display name, and the service is left unset. Tests that look at
// the sender line set those fields on the returned message.
Message message(std::string id, double seconds, std::string text) {
    Message::Init init;
    init.id = std::move(id);
    init.date = Date::fromUnixSeconds(seconds);
    init.text = std::move(text);
    init.sender = {"+15550100", std::nullopt, false};
    return Message(init);
}

// The kind is only a default that needs no names or text. Tests that check an event's sentence
// replace it.
ConversationEvent event(std::string id, double seconds) {
    ConversationEvent e;
    e.id = std::move(id);
    e.date = Date::fromUnixSeconds(seconds);
    e.kind = ConversationEvent::Kind::photoChanged;
    return e;
}

TEST(TextAppendix, SelectionWithoutMessages) {
    ExportSelection selection;
    // The later event comes first on purpose. 100 seconds prints as 00:01:40 and 50 seconds as
    // 00:00:50, and the checks below want them in that order, so the build keeps the order it is
    // given and does not sort.
    selection.conversation.events = {event("e1", 100), event("e2", 50)};
    ExhibitOptions options;
    ExportDocumentInfo info;
    info.version = {"2.1", "57"};
    info.scope.historyEventCount = 2;
    // Omission counts are keyed by the message they stand before. "#end" is the key for a gap with
    // no message after it, and its marker closes the text.
    info.omittedBefore = {{"#end", 4}};
    std::string text =
        TextAppendix::build(selection, options, {}, {}, {}, info, Date::fromUnixSeconds(0));
    EXPECT_TRUE(text.starts_with("Messages as text: \n"));
    auto heading = text.find("\nGroup history before this excerpt (2 group events dated before the "
                             "first exported message):\n");
    auto first = text.find("00:01:40 UTC] Group event:");
    auto second = text.find("00:00:50 UTC] Group event:");
    // find returns npos, the largest value, when nothing matches, so the heading must be known to
    // exist before its position is compared.
    ASSERT_NE(heading, std::string::npos);
    EXPECT_LT(heading, first);
    EXPECT_LT(first, second);
    EXPECT_TRUE(text.ends_with("\n[... 4 messages omitted from this excerpt ...]\n"));
}

TEST(TextAppendix, MessageEntries) {
    ExportSelection selection;
    Message undecodable = message("m1", 10, "");
    undecodable.bodyUndecodable = true;
    // The copy keeps bodyUndecodable set and the empty text. With recovered text present, the
    // entry is expected to show the unsent note and that text.
    Message unsent = undecodable;
    unsent.id = "m2";
    unsent.isUnsent = true;
    unsent.editRare().recoveredText = "still here";
    unsent.editRare().recoveredTextSources = {SourceKind::iPhoneBackup};
    Message edited = message("m3", 20, "new");
    edited.isEdited = true;
    // A version without a date must still be listed, with "(time not recorded)" in place of a
    // time. The edit note handles a missing edit time the same way.
    edited.editRare().previousVersions = {MessageVersion{std::nullopt, "old"}};
    Message named = message("m4", 30, "same time");
    // The tab and the newline must each turn into a space, giving "Tab and break", or the name
    // would break the entry's first line in two.
    named.sender.displayName = "Tab\tand\nbreak";
    selection.messages = {undecodable, unsent, edited, named};
    selection.conversation.events = {event("e-at", 30)};
    ExhibitOptions options;
    ExportDocumentInfo info;
    // Only m3 is named here and in the page and label maps passed to build, so its line is the one
    // that ends with the page, the label and "Selected". "Unknown" in that line is the unset
    // service.
    info.scope.excerpt = ExportScope::ExcerptInfo({"m3"}, 0, 4, 4);
    std::string text =
        TextAppendix::build(selection, options, {}, {{"m3", 2}}, {{"m3", "B-2"}}, info, Date(0));
    EXPECT_NE(text.find("  [Message text could not be decoded from the source database]\n"),
              std::string::npos);
    EXPECT_NE(text.find("  (Unsent by the sender at (time not recorded); the text below is still "
                        "stored in the iPhone "
                        "backup)\n  still here\n"),
              std::string::npos);
    EXPECT_NE(text.find("+15550100, Unknown, PDF page 2, B-2, Selected\n  (Edited at (time not "
                        "recorded); the latest "
                        "version is shown)\n  new\n  Earlier version (time not recorded): old\n"),
              std::string::npos)
        << text;
    // An event at exactly a message's time follows that message.
    auto entry = text.find("Tab and break (+15550100)");
    auto groupEvent = text.find("Group event:");
    ASSERT_NE(entry, std::string::npos);
    EXPECT_LT(entry, groupEvent);
    // Lines end in a bare line feed throughout the text.
    EXPECT_EQ(text.find('\r'), std::string::npos);
}

TEST(TextAppendix, AStopIsAskedEveryFewHundredMessagesAndEndsTheBuild) {
    ExportSelection selection;
    for (int i = 0; i < 1000; ++i)
        selection.messages.push_back(message("m" + std::to_string(i), i, "text"));
    int asked = 0;
    // A callback that returns false lets the build go on. Asking must have no effect on the
    // result, so this text is compared with one built without a callback.
    std::string whole = TextAppendix::build(selection, ExhibitOptions{}, {}, {}, {},
                                            ExportDocumentInfo{}, Date(0), [&] {
                                                ++asked;
                                                return false;
                                            });
    EXPECT_GE(asked, 3);
    EXPECT_EQ(whole, TextAppendix::build(selection, ExhibitOptions{}, {}, {}, {},
                                         ExportDocumentInfo{}, Date(0)));
    asked = 0;
    std::string stopped = TextAppendix::build(selection, ExhibitOptions{}, {}, {}, {},
                                              ExportDocumentInfo{}, Date(0), [&] {
                                                  ++asked;
                                                  return true;
                                              });
    // The first true ends the build: the callback is not asked again, and the result is empty, not
    // the part written so far. A caller therefore can't mistake a stopped build for a short one.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(stopped, "");
}

TEST(TextAppendix, WritingDirectionOverridesAreShownInEveryText) {
    // Every outside text of the file holds a right-to-left or left-to-right override.
    const std::string rlo = "\u202E";
    const std::string lro = "\u202D";
    ExportSelection selection;
    selection.conversation.title = "Title " + rlo + "eltit";
    Message m = message("m1", 10, "pay " + rlo + "0001" + lro + " now");
    m.sender.displayName = "Name " + rlo;
    m.sender.handle = "+1555" + lro + "0100";
    m.isEdited = true;
    m.editRare().previousVersions = {MessageVersion{std::nullopt, "was " + rlo}};
    m.editRare().reactions = {"Loved " + rlo};
    Attachment::Init attachment;
    attachment.id = "a1";
    attachment.filename = "photo" + rlo + "gpj.exe";
    m.attachments = {Attachment(attachment)};
    selection.messages = {m};
    ConversationEvent renamed = event("e1", 20);
    renamed.kind = ConversationEvent::Kind::renamed;
    renamed.newTitle = "New " + rlo;
    selection.conversation.events = {renamed};
    ExhibitOptions options;
    options.exhibitLabel = "Label " + lro;
    ExportDocumentInfo info;
    info.scope.sourceNotes = {"Note " + rlo};
    // Message and event get the same label, override included, because each writes its own line
    // with a page and label.
    std::string text =
        TextAppendix::build(selection, options, {}, {{"m1", 1}, {"e1", 1}},
                            {{"m1", "B" + rlo + "1"}, {"e1", "B" + rlo + "1"}}, info, Date(0));
    // These two checks cover the whole text, so they catch a field that skips cleaning even where
    // the list below would be satisfied by another line, as with the label that appears twice. The
    // list then proves the characters were replaced by visible marks and not simply dropped.
    EXPECT_EQ(text.find(rlo), std::string::npos) << text;
    EXPECT_EQ(text.find(lro), std::string::npos) << text;
    for (std::string_view shown :
         {"Title [U+202E]eltit", "pay [U+202E]0001[U+202D] now", "Name [U+202E]",
          "+1555[U+202D]0100", "was [U+202E]", "Loved [U+202E]", "photo[U+202E]gpj.exe",
          "New [U+202E]", "Label [U+202D]", "Note [U+202E]", ", B[U+202E]1"}) {
        EXPECT_NE(text.find(shown), std::string::npos) << shown;
    }
}

// An isolate left open runs to the end of its paragraph, so a right-to-left one in a name would
// also turn round the handle, service and page that follow. Comparing stored characters can't show
// this, so the line is put into visual order first and its drawn start and end are compared.
TEST(TextAppendix, ASenderLineReadsInOrderWhateverItsNameOrHandleLeavesOpen) {
    // A name from the address book that opens an isolate and never closes it.
    const std::string sarah = "\u05E9\u05E8\u05D4\u2067\u05DB\u05E5";
    struct Case {
        std::string name;
        std::optional<std::string> displayName;
        std::string handle;
        bool fromMe;
        // How the line ends as a bidirectional reader draws it.
        std::string drawnEnd;
    };
    const Case cases[] = {
        {"open isolate in a Hebrew name", sarah, "+972533333333", false,
         "(+972533333333), iMessage, PDF page 2"},
        {"open embedding in a Hebrew name", "\u202B\u05D3\u05E0\u05D4", "+972533333333", false,
         "(+972533333333), iMessage, PDF page 2"},
        {"open isolate in a Latin name", "Ana\u2067", "+15550100", false,
         "Ana (+15550100), iMessage, PDF page 2"},
        // The handle keeps the direction it opens (its "+" drawn after the digits), the rest
        // of the line does not take it.
        {"open isolate in a handle alone", std::nullopt, "\u2067+972533333333", false,
         "] 972533333333+, iMessage, PDF page 2"},
        {"open isolate in the owner's handle", std::nullopt, "\u2067+15550100", true,
         "Me (15550100+), iMessage, PDF page 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Message m = message("m1", 1000, "hello");
        // The owner is drawn as "Me" with the handle in brackets, while another sender without a
        // name is drawn as the bare handle.
        m.sender = Participant{c.handle, c.displayName, c.fromMe};
        m.isFromMe = c.fromMe;
        m.service = Service::iMessage;
        ExportSelection selection;
        selection.messages = {m};
        std::string text = TextAppendix::build(selection, ExhibitOptions{}, {}, {{"m1", 2}}, {},
                                               ExportDocumentInfo{}, Date(0));
        const auto at = text.find("\n[1970-01-01 00:16:40 UTC] ");
        // Without this stop, a missing entry would leave npos here, and npos + 1 wraps to 0, so
        // the checks below would run on the text's first line.
        ASSERT_NE(at, std::string::npos) << text;
        // The match begins at the newline before the entry, so the line starts one past it and
        // runs up to, but not including, the next newline.
        const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
        // Found by the name and by the handle as they are written.
        if (c.displayName) {
            // The name must be found in one piece: characters that close its direction may stand
            // around it but not inside it, or searching the file for the name would fail.
            EXPECT_NE(line.find(*c.displayName), std::string::npos) << line;
        }
        EXPECT_NE(line.find(c.handle), std::string::npos) << line;
        const Fixtures::VisualLine drawn = Fixtures::visualOrder(line);
        EXPECT_TRUE(drawn.leftToRight);
        EXPECT_TRUE(drawn.text.ends_with(c.drawnEnd)) << drawn.text;
        EXPECT_TRUE(drawn.text.starts_with("[1970-01-01 00:16:40 UTC] ")) << drawn.text;
    }
}

// A group event naming someone whose name leaves an isolate open reads in order: the sentence's
// words after the name, and the page after the sentence, are not carried into the name's
// direction.
TEST(TextAppendix, AGroupEventLineReadsInOrderWhateverANameLeavesOpen) {
    const std::string sarah = "\u05E9\u05E8\u05D4\u2067\u05DB\u05E5";
    const Participant named{"+972533333333", sarah, false};
    const Participant anna{"+15551111111", "Anna", false};
    using Kind = ConversationEvent::Kind;
    struct Case {
        std::string name;
        ConversationEvent event;
        std::string drawnEnd;
    };
    // Only the first row can check words after the name, since " added Anna" follows the actor. In
    // the second the name ends the sentence, so the page is the first thing it could pull along.
    const Case cases[] = {
        {"the actor",
         {.id = "e1",
          .date = Date::fromUnixSeconds(1000),
          .kind = Kind::memberAdded,
          .actor = named,
          .target = anna},
         " added Anna, PDF page 2"},
        {"the target",
         {.id = "e1",
          .date = Date::fromUnixSeconds(1000),
          .kind = Kind::memberRemoved,
          .actor = anna,
          .target = named},
         ", PDF page 2"},
        {"the source's own sentence",
         {.id = "e1",
          .date = Date::fromUnixSeconds(1000),
          .kind = Kind::system,
          .systemText = sarah + " joined using this group's invite link"},
         // Where the name ends in it is not known: what it leaves open is closed at the
         // sentence's end, before the page.
         ", PDF page 2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExportSelection selection;
        selection.conversation.events = {c.event};
        selection.messages = {message("m1", 2000, "hello")};
        std::string text =
            TextAppendix::build(selection, ExhibitOptions{}, {}, {{"e1", 2}, {"m1", 2}}, {},
                                ExportDocumentInfo{}, Date(0));
        const auto at = text.find("\n[1970-01-01 00:16:40 UTC] Group event: ");
        ASSERT_NE(at, std::string::npos) << text;
        const std::string line = text.substr(at + 1, text.find('\n', at + 1) - at - 1);
        EXPECT_NE(line.find(sarah), std::string::npos) << "found as it is written";
        const Fixtures::VisualLine drawn = Fixtures::visualOrder(line);
        EXPECT_TRUE(drawn.leftToRight);
        // The start is checked as well as the end, because text drawn right to left could also
        // move ahead of the time or the "Group event:" words.
        EXPECT_TRUE(drawn.text.starts_with("[1970-01-01 00:16:40 UTC] Group event: "))
            << drawn.text;
        EXPECT_TRUE(drawn.text.ends_with(c.drawnEnd)) << drawn.text;
    }
}

} // namespace
} // namespace vellumark
