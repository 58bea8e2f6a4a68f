// The window's decisions without widgets: sidebar rows, conversation rows and empty states,
// the timeline's texts, black-out, the access screen's lines and the date-range helpers.
#include <QDate>
#include <fstream>

#include <gtest/gtest.h>
#include <unicode/locid.h>

#include "core/library/whatsapp_library.h"
#include "core/whatsapp/whatsapp_export_file.h"
#include "core/whatsapp/whatsapp_export_source.h"

#include "app/ui/access_view.h"
#include "app/ui/conversation_list_presenter.h"
#include "app/ui/date_range_panel.h"
#include "app/ui/sidebar_presenter.h"
#include "app/ui/time_zone_picker.h"
#include "app/ui/timeline_presenter.h"
#include "app/ui/whatsapp_sheet_presenter.h"
#include "tests/support/scratch_dir.h"
#include "ui_fixture.h"

namespace vellumark::Fixtures {
namespace {

// Feeds hand-built values to the presenters and compares the plain structs and strings they
// return, often as a table of cases looped under SCOPED_TRACE so that a failure names its case.
// Where rows depend on picks and redactions, a model is opened through UiFixture; the grouping
// test at the end writes a real chat file and changes ICU's default locale, which the whole
// process shares. This helper supplies source entries to the sidebar and empty-state tests: id,
// name and subtitle are fixed, while kind, lock, failure reason and warnings vary.
SourceEntry source(SourceEntry::Kind kind, bool locked, std::optional<std::string> reason,
                   std::vector<std::string> warnings) {
    return SourceEntry{"s1",   std::move(kind),   "Anna's iPhone",    "",
                       locked, std::move(reason), std::move(warnings)};
}

// A failure reason beats both the lock and the warnings. Below it the orders part: on a locked
// source with warnings, the warnings win the mark and the second line, while the hint still speaks
// of the password. Mark and hint are therefore chosen separately, and a new state needs its place
// in each order.
TEST(SidebarPresenter, RowMarksTooltipsAndHintsFollowTheirOwnPrecedence) {
    using Mark = SidebarPresenter::RowMark;
    const auto backup = SourceEntry::Kind::iPhoneBackup("/b", true);
    struct Case {
        const char* name;
        SourceEntry entry;
        std::optional<std::string> secondLine;
        Mark mark;
        std::string tooltip;
        std::string value;
        std::string hint;
    } cases[] = {
        {"unreadable with warnings", source(backup, true, "bad keybag", {"W1."}),
         "Could not be read", Mark::warning, "This backup could not be read. bad keybag",
         "Could not be read. bad keybag. sub",
         "This backup could not be read: bad keybag. Select it to see what to do"},
        {"locked with warnings", source(backup, true, std::nullopt, {"W1.", "W2."}), "W1. W2.",
         Mark::warning, "sub\nW1.\nW2.", "Warning: W1. W2.. sub", "Asks for the backup password"},
        {"locked", source(backup, true, std::nullopt, {}), std::nullopt, Mark::lock, "sub", "sub",
         "Asks for the backup password"},
        {"warnings only", source(backup, false, std::nullopt, {"W1."}), "W1.", Mark::warning,
         "sub\nW1.", "Warning: W1.. sub",
         "Shows only the messages from this source. Some of its recent messages could not be read"},
        {"plain", source(backup, false, std::nullopt, {}), std::nullopt, Mark::none, "sub", "sub",
         "Shows only the messages from this source"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The subtitle is passed in beside the entry. It opens the tooltip except on an unreadable
        // source, where the failure text replaces it, and it closes the accessibility value in
        // each case, after any failure or warnings.
        const auto row = SidebarPresenter::row(c.entry, "sub");
        EXPECT_EQ(row.secondLine, c.secondLine);
        EXPECT_EQ(row.mark, c.mark);
        EXPECT_EQ(row.tooltip, c.tooltip);
        EXPECT_EQ(row.accessibilityValue, c.value);
        EXPECT_EQ(row.accessibilityHint, c.hint);
    }
}

// A row has a menu only when its state offers something to do: a locked backup can be unlocked and
// an imported chat removed, while the Mac's messages and an unlocked backup get an empty menu.
TEST(SidebarPresenter, ContextMenusAndFailureWordingByKind) {
    using Item = SidebarPresenter::RowMenuItem;
    const auto mac = source(SourceEntry::Kind::macMessages("/chat.db"), false, std::nullopt, {});
    const auto whatsapp =
        source(SourceEntry::Kind::whatsAppExport("/chat.zip"), false, std::nullopt, {});
    const auto locked = source(SourceEntry::Kind::iPhoneBackup("/b", true), true, std::nullopt, {});
    // Same kind and path as the locked entry, so the lock flag alone explains why one has a menu
    // and the other has none.
    const auto unlocked =
        source(SourceEntry::Kind::iPhoneBackup("/b", true), false, std::nullopt, {});
    EXPECT_TRUE(SidebarPresenter::row(mac, "").menu.empty());
    EXPECT_TRUE(SidebarPresenter::row(unlocked, "").menu.empty());
    EXPECT_EQ(SidebarPresenter::row(locked, "").menu, std::vector<Item>{Item::unlock});
    EXPECT_EQ(SidebarPresenter::row(whatsapp, "").menu, std::vector<Item>{Item::removeWhatsApp});

    // None of these entries carries a failure reason, so the titles and advice asked for here come
    // from the source's kind alone.
    EXPECT_EQ(sourceFailureTitle(mac), "The messages on this Mac could not be read");
    EXPECT_EQ(sourceFailureTitle(whatsapp), "This WhatsApp file could not be read");
    EXPECT_EQ(sourceFailureAdvice(whatsapp),
              "Export the chat from WhatsApp again and import the new file.");
    EXPECT_EQ(sourceFailureAdvice(unlocked),
              "The backup may be damaged or incomplete. Make a new backup of the iPhone in Finder, "
              "then choose Refresh.");
}

// The library's error gives way as soon as one source has a failure reason of its own, even when
// another source is fine.
TEST(SidebarPresenter, LibraryErrorShowsOnlyWhileNoSourceExplainsItself) {
    const auto error = LibraryError::of(LibraryError::Kind::noAccess);
    const auto fine = source(SourceEntry::Kind::macMessages("/db"), false, std::nullopt, {});
    const auto broken = source(SourceEntry::Kind::macMessages("/db"), false, "locked database", {});
    EXPECT_EQ(SidebarPresenter::errorLine(error, {fine}), description(error));
    EXPECT_EQ(SidebarPresenter::errorLine(error, {fine, broken}), std::nullopt);
    EXPECT_EQ(SidebarPresenter::errorLine(std::nullopt, {fine}), std::nullopt);
    // The empty source list rules out the other cause of silence: a cancelled refresh gives no
    // line although no source explains anything.
    EXPECT_EQ(SidebarPresenter::errorLine(LibraryError::of(LibraryError::Kind::cancelled), {}),
              std::nullopt);
}

// In a one-to-one chat the line is the handle, unless the title is already that handle; a known
// name is not offered instead, so title "+1 555" with "Ann" gives nothing. A group lists display
// names, or handles where there is no name, and leaves the owner out. When nobody is left the
// result is nullopt, not an empty string.
TEST(ConversationListPresenter, ParticipantsLineNamesOthersAndSkipsTheTitle) {
    struct Case {
        const char* name;
        bool group;
        std::string title;
        std::vector<Participant> people;
        std::optional<std::string> line;
    } cases[] = {
        {"one-to-one titled by handle", false, "+1 555", {{"+1 555", "Ann", false}}, std::nullopt},
        {"one-to-one titled by name shows the handle",
         false,
         "Ann",
         {{"+1 555", "Ann", false}},
         "+1 555"},
        {"group uses display names, handles without",
         true,
         "Team",
         {{"a@x", "Ann", false}, {"b@x", std::nullopt, false}, {"me@x", "Me", true}},
         "Ann, b@x"},
        {"only the owner", true, "Solo", {{"me@x", std::nullopt, true}}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Conversation conversation;
        conversation.title = c.title;
        conversation.isGroup = c.group;
        conversation.participants = c.people;
        EXPECT_EQ(ConversationListPresenter::participantsLine(conversation), c.line);
    }
}

// The title is split into names only when it equals the list its participants would make, with the
// owner left out. "Smith, Jones" holds the same separator, but its only participant is "+1 555",
// so it is wrapped once as a single name. The expected strings contain the invisible marks, so a
// missing or doubled mark fails the comparison.
TEST(ConversationListPresenter, EachNameKeepsItsOwnDirection) {
    // FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE around each name, never around the list:
    // "محمد علي, bob@example.com" must not be drawn as "bob@example.com ,محمد علي".
    const std::string rtl = "\u0645\u062D\u0645\u062F \u0639\u0644\u064A";
    // Wraps a single name. A list is written as in(a) + ", " + in(b), which leaves the comma
    // outside both isolates, where it follows the line's direction and not a name's.
    auto in = [](const std::string& name) {
        return "\u2068" + name + "\u2069";
    };
    struct Case {
        const char* name;
        bool group;
        std::string title;
        std::vector<Participant> people;
        std::string shownTitle;
        std::optional<std::string> shownParticipants;
    } cases[] = {
        {"group titled by its names",
         true,
         rtl + ", bob@example.com",
         {{"+20 100", rtl, false}, {"bob@example.com", std::nullopt, false}, {"me@x", "Me", true}},
         in(rtl) + ", " + in("bob@example.com"),
         std::nullopt},
        {"named group lists its members",
         true,
         "Family",
         {{"+20 100", rtl, false}, {"bob@example.com", std::nullopt, false}},
         in("Family"),
         in(rtl) + ", " + in("bob@example.com")},
        {"one-to-one in a right-to-left name",
         false,
         rtl,
         {{"+20 100", rtl, false}},
         in(rtl),
         in("+20 100")},
        {"a title that only looks like a list is one name",
         false,
         "Smith, Jones",
         {{"+1 555", std::nullopt, false}},
         in("Smith, Jones"),
         in("+1 555")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LibraryConversation item;
        item.id = "c";
        item.conversation.title = c.title;
        item.conversation.isGroup = c.group;
        item.conversation.participants = c.people;
        const auto row = ConversationListPresenter::row(item, {});
        EXPECT_EQ(row.shownTitle, c.shownTitle);
        EXPECT_EQ(row.shownParticipants, c.shownParticipants);
        // The title can also be asked for without building a row, and both ways must give the same
        // marks.
        EXPECT_EQ(ConversationListPresenter::shownTitle(item.conversation), c.shownTitle);
    }
}

// The inputs are filled by position; as the cases show, the three flags mean that the list is
// empty, that loading is under way and that a first refresh has finished. The first four cases
// carry a locked source that must lose to an earlier condition, so moving the source checks up
// would fail them. The search text is not trimmed here: two spaces already count as a search.
TEST(ConversationListPresenter, EmptyStateFirstMatchWins) {
    using Kind = ConversationListPresenter::EmptyKind;
    auto locked = source(SourceEntry::Kind::iPhoneBackup("/b", true), true, std::nullopt, {});
    // Not locked, but with a failure reason, so the unreadable state has to come from the reason
    // alone.
    auto unreadable = source(SourceEntry::Kind::whatsAppExport("/c.zip"), false, "truncated", {});
    struct Case {
        const char* name;
        ConversationListPresenter::EmptyInputs inputs;
        Kind kind;
    } cases[] = {
        {"rows listed", {false, true, false, "x", locked}, Kind::none},
        {"before the first refresh", {true, false, false, "x", locked}, Kind::reading},
        {"while loading", {true, true, true, "x", locked}, Kind::reading},
        {"search of spaces still misses", {true, false, true, "  ", locked}, Kind::searchMiss},
        {"locked source", {true, false, true, "", locked}, Kind::locked},
        {"unreadable source", {true, false, true, "", unreadable}, Kind::unreadable},
        {"all messages, nothing", {true, false, true, "", std::nullopt}, Kind::noConversations},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ConversationListPresenter::emptyState(c.inputs).kind, c.kind);
    }
    // The kinds are settled above; these checks cover the wording. The locked title is built from
    // the source's name.
    const auto lockedState = ConversationListPresenter::emptyState({true, false, true, "", locked});
    EXPECT_EQ(lockedState.title, "Anna's iPhone Is Locked");
    EXPECT_EQ(lockedState.buttons, std::vector<std::string>{"Unlock\u2026"});
    // Here the title goes by the source's kind, not its name, and the description is the reason, a
    // blank line, then the same advice the sidebar gives for a WhatsApp file.
    const auto unreadableState =
        ConversationListPresenter::emptyState({true, false, true, "", unreadable});
    EXPECT_EQ(unreadableState.title, "This WhatsApp file could not be read");
    EXPECT_EQ(unreadableState.description,
              "truncated\n\nExport the chat from WhatsApp again and import the new file.");
    EXPECT_EQ(unreadableState.buttons,
              (std::vector<std::string>{"Refresh", "How to Make a Backup"}));
}

// One item is changed between two calls, so each row must be worked out from the values it has at
// that moment. A count of 1 takes the singular and 1234 gets a thousands separator. The second
// source name has a comma of its own, which the " + " joiner keeps from looking like a third
// source.
TEST(ConversationListPresenter, RowCountsAndJoinedSourceNames) {
    LibraryConversation item = makeConversation("c", {"a", "b"});
    item.conversation.messageCount = 1;
    auto row = ConversationListPresenter::row(item, {"Mac", "iPhone, encrypted backup"});
    EXPECT_EQ(row.countText, "1 message");
    EXPECT_EQ(row.sourceNames, "Mac + iPhone, encrypted backup");
    item.conversation.messageCount = 1234;
    // Without a last date the row has no date text at all, which differs from an empty one; the
    // source names, given an empty list, do become an empty string.
    item.conversation.lastDate.reset();
    row = ConversationListPresenter::row(item, {});
    EXPECT_EQ(row.countText, "1,234 messages");
    EXPECT_EQ(row.sourceNames, "");
    EXPECT_EQ(row.dateText, std::nullopt);
}

TEST(TimelinePresenter, BlackoutKeepsLineBreaksAndCountsCharactersNotBytes) {
    struct Case {
        std::string text;
        std::string shown;
    } cases[] = {
        {"ab c", "\u2588\u2588 \u2588"},
        {"line\r\nnext", "\u2588\u2588\u2588\u2588\r\n\u2588\u2588\u2588\u2588"},
        {"e\u0301t\u00e9", "\u2588\u2588\u2588"},        // a combining accent is one character
        {"\U0001F469\u200D\U0001F4BB!", "\u2588\u2588"}, // one emoji sequence, then "!"
        {"a\tb\u2028c", "\u2588 \u2588\u2028\u2588"},
        {"", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TimelinePresenter::blackout(c.text), c.shown);
    }
}

// The digits have to be gone from the accessibility label as well as from the drawn parts, because
// a screen reader would otherwise speak what the screen hides.
TEST(TimelinePresenter, RedactedTextNeverCarriesTheHiddenCharacters) {
    Message::Init init;
    init.id = "m1";
    init.text = "call me at 5551234 now";
    const Message message(std::move(init));

    const auto plain = TimelinePresenter::redactableText(message.text, std::nullopt);
    EXPECT_FALSE(plain.whole);
    EXPECT_EQ(plain.accessibilityLabel, message.text);

    // With the text flag on, an empty list of ranges means the whole text, not nothing. The label
    // then drops the surrounding words too.
    const auto whole =
        TimelinePresenter::redactableText(message.text, Redaction(message, {}, true, false));
    EXPECT_TRUE(whole.whole);
    EXPECT_EQ(whole.accessibilityLabel, "Text redacted");
    ASSERT_EQ(whole.parts.size(), 1u);
    EXPECT_EQ(whole.parts[0].text.find("5551234"), std::string::npos);

    // The range is half open and counts from zero: "call me at " fills 0 to 10, the seven digits
    // fill 11 to 17, and 18 is the space after them. The drawn text shows seven blocks, one for
    // each digit, while the label says "[redacted]" without giving the length away.
    const auto part = TimelinePresenter::redactableText(
        message.text, Redaction(message, {{11, 18}}, true, false));
    EXPECT_FALSE(part.whole);
    // The parts are joined before comparing, so the test fixes the resulting text but not where it
    // is cut.
    std::string joined;
    for (const auto& p : part.parts)
        joined += p.text;
    EXPECT_EQ(joined, "call me at \u2588\u2588\u2588\u2588\u2588\u2588\u2588 now");
    EXPECT_EQ(part.accessibilityLabel, "call me at [redacted] now");

    // The ranges are empty here too, but the text flag is off and the attachment flag on, so the
    // text must stay as it was.
    const auto attachmentsOnly =
        TimelinePresenter::redactableText(message.text, Redaction(message, {}, false, true));
    EXPECT_EQ(attachmentsOnly.accessibilityLabel, message.text);
}

TEST(TimelinePresenter, SentencesOfTheBarsAndOverlay) {
    using Kind = TimelinePresenter::OverlayKind;
    // Going by the cases, the arguments are loading, messages present, an error and a date range
    // in force. Loading over messages already shown gives no overlay, an error is described even
    // when messages are there, and the date range only changes the sentence for an empty timeline.
    EXPECT_EQ(TimelinePresenter::loadOverlay(true, false, std::nullopt, false).kind, Kind::loading);
    EXPECT_EQ(TimelinePresenter::loadOverlay(true, true, std::nullopt, false).kind, Kind::none);
    EXPECT_EQ(TimelinePresenter::loadOverlay(false, true, "broken", false).description, "broken");
    EXPECT_EQ(TimelinePresenter::loadOverlay(false, false, std::nullopt, true).description,
              "There are no messages in this date range.");
    EXPECT_EQ(TimelinePresenter::loadOverlay(false, false, std::nullopt, false).description,
              "This conversation has no messages.");

    // No dropped picks gives nullopt, so there is no sentence to show. From 1 to 2 the verb and
    // the pronoun change along with the noun.
    EXPECT_EQ(TimelinePresenter::droppedPicksText(0), std::nullopt);
    EXPECT_EQ(
        TimelinePresenter::droppedPicksText(1),
        "1 picked message left the excerpt because it is outside the date range or source shown.");
    EXPECT_EQ(TimelinePresenter::droppedPicksText(2),
              "2 picked messages left the excerpt because they are outside the date range or "
              "source shown.");
    // The excerpt bar writes plain digits; the pick bar groups them.
    EXPECT_EQ(TimelinePresenter::excerptBarText(1, 5, 1234, 5000),
              "Excerpt active: 1 picked message with 5 messages of context. Export includes 1234 "
              "of 5000 messages.");
    // With nothing picked the excerpt does not limit the export, so the bar has to say that all
    // messages go out.
    EXPECT_EQ(TimelinePresenter::pickBarText(0, 0, 1234),
              "Tick the messages you want. No messages picked yet, so Export includes all 1,234 "
              "messages.");
    EXPECT_EQ(TimelinePresenter::pickBarText(1, 11, 1234),
              "1 picked \u00b7 11 messages in the excerpt");
    // The first 21 characters are exactly "You picked 1 message." with its full stop, which proves
    // the singular; the rest of the text is left open.
    EXPECT_EQ(TimelinePresenter::keepPicksMessage(1, 5).substr(0, 21), "You picked 1 message.");
}

// A handle that merely repeats "me", in capitals or not, adds nothing and is dropped, as is an
// empty one; a real handle follows in brackets.
TEST(TimelinePresenter, SenderServiceAndRowState) {
    auto make = [](bool fromMe, std::string handle) {
        Message::Init init;
        init.id = "m";
        init.isFromMe = fromMe;
        init.sender.handle = std::move(handle);
        return Message(std::move(init));
    };
    EXPECT_EQ(TimelinePresenter::senderLabel(make(true, "")), "Me");
    EXPECT_EQ(TimelinePresenter::senderLabel(make(true, "ME")), "Me");
    EXPECT_EQ(TimelinePresenter::senderLabel(make(true, "+1 555")), "Me (+1 555)");
    EXPECT_EQ(TimelinePresenter::serviceName(Service::sms), "SMS");

    TimelinePresenter::RowValues values;
    values.isPicked = true;
    EXPECT_EQ(TimelinePresenter::stateDescription(values), "Picked");
    values = {};
    values.isContext = true;
    EXPECT_EQ(TimelinePresenter::stateDescription(values), "Included as context");
    // Default values count as included, so an ordinary row has no state to describe. Clearing
    // isIncluded below is what gives it one.
    values = {};
    EXPECT_EQ(TimelinePresenter::stateDescription(values), std::nullopt);
    values.isIncluded = false;
    EXPECT_EQ(TimelinePresenter::stateDescription(values), "Not in the excerpt, not exported");
    // Second 0 is midnight in UTC, but London kept its clocks an hour ahead through that winter.
    // The expected 01:00 and GMT+1 in January therefore need the zone's history, not just its
    // present rules.
    EXPECT_EQ(TimelinePresenter::timeText(Date::fromUnixSeconds(0), "Europe/London"),
              "Thu 1 Jan 1970, 01:00:00 GMT+1");
}

TEST(TimelinePresenter, RowValuesFollowPicksExcerptAndRedactions) {
    UiFixture f;
    f.open("c", makeMessages(20));
    const auto& messages = f.model->messages();
    // Before anything is picked there is no excerpt, so a row counts as included without being
    // context.
    auto values = TimelinePresenter::rowValues(*f.model, messages[0]);
    EXPECT_TRUE(values.isIncluded);
    EXPECT_FALSE(values.isContext);

    f.model->setContext(2);
    // With a context of 2, picking index 10 makes an excerpt of 8 to 12. Index 12 is thus the last
    // context row and 13 the first one left out, which catches a window that is off by one.
    f.model->togglePick(messages[10].evidenceID());
    EXPECT_TRUE(TimelinePresenter::rowValues(*f.model, messages[10]).isPicked);
    EXPECT_TRUE(TimelinePresenter::rowValues(*f.model, messages[12]).isContext);
    EXPECT_FALSE(TimelinePresenter::rowValues(*f.model, messages[13]).isIncluded);

    f.model->redactText({messages[3]});
    ASSERT_TRUE(TimelinePresenter::rowValues(*f.model, messages[3]).redaction.has_value());
    f.model->redactWordEverywhere("message");
    // The fixture is settled before the hidden words are read, whereas the redaction of a single
    // message above is read back at once. Message 4 has no redaction of its own, so its hidden
    // word can only come from the word redaction.
    f.settle();
    EXPECT_EQ(TimelinePresenter::rowValues(*f.model, messages[4]).hiddenWords,
              std::vector<std::string>{"message"});

    // The count stays at all 20 messages although the excerpt holds five; picking does not change
    // what the status bar counts.
    const auto status = TimelinePresenter::statusBar(*f.model);
    EXPECT_EQ(status.count, "20 messages");
    EXPECT_TRUE(status.redactions.has_value());
}

// Earlier versions can repeat what the current text hides, so the same words are hidden in them. A
// hidden word matches whatever its case: "anna" covers "Anna". A range is carried over by the
// words it covers, not by its position: {5, 9} is "Anna" in the current text, and "call Bob" stays
// whole although "Bob" also starts at 5. Redacting the whole text replaces the list with one
// sentence.
TEST(TimelinePresenter, EditHelpListsEarlierTextsWithTheHiddenWordsBlackedOut) {
    Message::Init init;
    init.id = "m";
    init.text = "call Anna at noon";
    init.isEdited = true;
    init.previousVersions = {{std::nullopt, "call Anna at 9"}, {std::nullopt, "call Bob"}};
    const Message edited(std::move(init));
    // The same current text without earlier versions: a hidden word alone must not produce any
    // help.
    const Message plain = makeMessage(1, "call Anna at noon");
    struct Case {
        const char* name;
        const Message* message;
        std::optional<Redaction> redaction;
        std::vector<std::string> hiddenWords;
        std::string help;
    } cases[] = {
        {"no earlier versions", &plain, std::nullopt, {"Anna"}, ""},
        {"nothing hidden", &edited, std::nullopt, {}, "Earlier: call Anna at 9\nEarlier: call Bob"},
        {"a hidden word",
         &edited,
         std::nullopt,
         {"anna"},
         "Earlier: call [Redacted] at 9\nEarlier: call Bob"},
        {"a range of the text",
         &edited,
         Redaction("guid:m", {{5, 9}}, true, false),
         {},
         "Earlier: call [Redacted] at 9\nEarlier: call Bob"},
        {"the whole text",
         &edited,
         Redaction("guid:m", {}, true, false),
         {},
         "Earlier versions are hidden because this message is redacted."},
    };
    for (const auto& c : cases) {
        TimelinePresenter::RowValues values;
        // The values hold a pointer to the message, not a copy, so both messages are locals that
        // outlive the loop.
        values.message = c.message;
        values.redaction = c.redaction;
        values.hiddenWords = c.hiddenWords;
        EXPECT_EQ(TimelinePresenter::editHelp(values), c.help) << c.name;
    }
}

// The name is what follows the last slash, with underscores turned into spaces, so an id of three
// parts drops its middle one as well. An id with nothing after its last slash, such as "//", comes
// back whole instead of as an empty name.
TEST(DateRangePresenter, ZoneCityNames) {
    const std::pair<std::string, std::string> cases[] = {
        {"America/New_York", "New York"},
        {"Europe/London", "London"},
        {"UTC", "UTC"},
        {"America/Argentina/Buenos_Aires", "Buenos Aires"},
        {"", ""},
        {"//", "//"},
    };
    for (const auto& [id, city] : cases)
        EXPECT_EQ(DateRangePresenter::zoneCityName(id), city) << id;
}

// Each zone tests a different way to lose the day. Noon in Kiritimati, at UTC+14, is 22:00 UTC on
// 9 March, so reading the day in UTC would be one short. In Los Angeles the clocks go forward on
// this very date. For the unknown id, both directions have to fall back alike or the day would
// shift.
TEST(DateRangePresenter, DaysRoundTripThroughNoonInTheZone) {
    for (const char* zone : {"UTC", "Pacific/Kiritimati", "America/Los_Angeles", "Not/AZone"}) {
        SCOPED_TRACE(zone);
        const QDate day(2024, 3, 10);
        EXPECT_EQ(DateRangePresenter::dayInZone(DateRangePresenter::noonInZone(day, zone), zone),
                  day);
    }
}

// The error line is dropped only when both parts match: noAccess while the status is
// needsFullDiskAccess. The same error under another status, or another error under the same
// status, is still shown.
TEST(AccessPresenter, ErrorLineAndRefusedFolders) {
    const auto noAccess = LibraryError::of(LibraryError::Kind::noAccess);
    const auto other = LibraryError::backupUnreadable("x");
    EXPECT_EQ(AccessPresenter::errorLine(AccessStatus::needsFullDiskAccess, noAccess),
              std::nullopt);
    EXPECT_EQ(AccessPresenter::errorLine(AccessStatus::nothingFound, noAccess),
              description(noAccess));
    EXPECT_EQ(AccessPresenter::errorLine(AccessStatus::needsFullDiskAccess, other),
              description(other));

    const auto folders = AccessPresenter::messageFolders("/home/ann");
    // The callback answers whether a folder can be read, and false puts it on the refused list. It
    // decides from the path's text, so the result does not depend on the disk of the machine
    // running the test.
    const auto refused =
        AccessPresenter::refusedFolders(folders, [](const std::filesystem::path& p) {
            return p.string().find("MobileSync") == std::string::npos;
        });
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0], "/home/ann/Library/Application Support/MobileSync/Backup");
    // Only the presence of the refused path is checked, which leaves the wording around it free to
    // change.
    EXPECT_NE(AccessPresenter::accessExplanation(refused).find(refused[0].string()),
              std::string::npos);
}

} // namespace
} // namespace vellumark::Fixtures

namespace vellumark::Fixtures {
namespace {

TEST(TimeZonePresenter, OffsetsLabelsSearchAndSections) {
    // Offsets are asked for at an instant because they change with the season. This one is in the
    // northern winter, which gives New York -05:00 and Berlin +01:00; a summer date would move
    // both by an hour.
    const double january = 1'704'067'200; // 1 January 2024, 00:00 UTC
    const std::pair<std::string, std::string> offsets[] = {
        {"Asia/Kolkata", "UTC+05:30"},
        {"America/St_Johns", "UTC-03:30"},
        {"GMT", "UTC+00:00"},
        {"America/New_York", "UTC-05:00"},
    };
    // St. John's guards the sign: its offset is -210 minutes, which must be split into 3 hours and
    // 30 minutes behind UTC, not rounded down to -04.
    for (const auto& [id, text] : offsets)
        EXPECT_EQ(TimeZonePresenter::utcOffsetText(id, january), text) << id;
    // The second argument is the computer's own zone. A label gets the "This computer" prefix only
    // when its id equals that zone.
    EXPECT_EQ(TimeZonePresenter::zoneLabel("America/New_York", "Europe/Berlin", january),
              "New York (UTC-05:00)");
    EXPECT_EQ(TimeZonePresenter::zoneLabel("Europe/Berlin", "Europe/Berlin", january),
              "This computer: Berlin (UTC+01:00)");

    // A query is trimmed and ignores case, a space in it matches the underscore of an id, and part
    // of the offset text finds a zone as well as its city does.
    const std::pair<const char*, const char*> finds[] = {
        {"tokyo", "Asia/Tokyo"},
        {"  buenos aires ", "America/Argentina/Buenos_Aires"},
        {"+05:30", "Asia/Kolkata"},
    };
    for (const auto& [query, id] : finds)
        EXPECT_TRUE(TimeZonePresenter::matches(id, query, january)) << query;
    EXPECT_FALSE(TimeZonePresenter::matches("Asia/Tokyo", "berlin", january));
    // Spaces alone count as no query and match, unlike in the conversation search, where they are
    // already a search.
    EXPECT_TRUE(TimeZonePresenter::matches("Asia/Tokyo", "   ", january));

    // Without a query the zones passed in are not needed: the empty list still gives the
    // computer's zone in a section of its own, then the common ones. Berlin is left out of the
    // second section so that it is not listed twice.
    const auto sections = TimeZonePresenter::list("", "Europe/Berlin", {}, january);
    ASSERT_EQ(sections.size(), 2u);
    EXPECT_EQ(sections[0].rows, std::vector<TimeZonePresenter::Row>{{"Europe/Berlin"}});
    EXPECT_EQ(sections[1].rows.size(), 24u); // the common zones without the computer's own
    // A search answers with one section in place of the two, and that section is there even when
    // nothing matches, so an empty result shows in its rows and not in the number of sections.
    const auto search =
        TimeZonePresenter::list("zzz", "Europe/Berlin", TimeZonePresenter::knownZones(), january);
    ASSERT_EQ(search.size(), 1u);
    EXPECT_TRUE(search[0].rows.empty());
}

} // namespace
} // namespace vellumark::Fixtures

namespace vellumark::Fixtures {
namespace {

// Counts of messages and lines are grouped wherever a chat is described: the import sheet's
// summary, the analysis notes under it and the source row of the imported chat, in the C locale
// (whose ICU stand-in groups nothing) as in English.
TEST(CountsOfAChat, AreGroupedInTheSheetTheNotesAndTheSourceRow) {
    // The chat is opened by path, so it has to exist as a file. The directory must last through
    // the loop below, which opens the file again for each locale.
    ScratchDir scratch;
    const std::filesystem::path chat = scratch.path() / "WhatsApp Chat with Robin.txt";
    {
        // The stream lives in a block of its own so that it is flushed and closed before the file
        // is read.
        std::ofstream out(chat);
        // These lines have no date in front and no message before them to continue, so they belong
        // to none and make up the 1,200 of the note.
        for (int i = 0; i < 1200; ++i)
            out << "A line the phone wrote before the chat, number " << i << "\n";
        // Messages are a minute apart from 10:00 and start over at 10:00 after 600 of them. For i
        // = 725, 725 / 60 % 10 is 2 and 725 % 60 is 5, giving "12:05" from Robin, as i is odd.
        // Minutes below ten get their zero by hand. Day 25 cannot be a month, which settles the
        // order of the date.
        for (int i = 0; i < 1200; ++i)
            out << "25/01/2024, " << (10 + i / 60 % 10) << ":" << (i % 60 < 10 ? "0" : "") << i % 60
                << " - " << (i % 2 ? "Robin" : "Sam") << ": message " << i << "\n";
    }
    // Kept so that it can be put back after the loop; the tests that run later in this process
    // would otherwise format in the last locale set here.
    const icu::Locale before = icu::Locale::getDefault();
    for (const char* locale : {"en_US_POSIX", "en_US"}) {
        SCOPED_TRACE(locale);
        UErrorCode status = U_ZERO_ERROR;
        // Set before the file is opened, because the notes come back as finished text with their
        // counts already formatted.
        icu::Locale::setDefault(icu::Locale(locale), status);
        auto opened = WhatsApp::WhatsAppExportFile::open(chat);
        ASSERT_TRUE(opened.has_value());
        const auto& preview = (*opened)->preview;
        // A copy, so the raised count reaches only the summary; the notes and the source below
        // still come from the file as it was read. It tests a six-digit count without writing that
        // many lines.
        WhatsApp::WhatsAppImportPreview big = preview;
        big.analysis.headerCount = 100000;
        EXPECT_TRUE(WhatsAppSheetPresenter::fileSummary(big).starts_with("100,000 messages"))
            << WhatsAppSheetPresenter::fileSummary(big);
        const auto& notes = preview.analysis.notes;
        // Looks for the exact sentence anywhere among the notes, so other notes and their order do
        // not matter.
        EXPECT_NE(std::find(notes.begin(), notes.end(),
                            "1,200 line(s) before the first message were not part of a message."),
                  notes.end());
        // The subtitle is checked on a source built from the opened file, so its 1,200 is the
        // number of messages written above and not the raised count of the copy.
        auto source = WhatsApp::WhatsAppExportSource::build(**opened, {}, std::nullopt, "wa-robin");
        ASSERT_TRUE(source.has_value());
        EXPECT_EQ(WhatsAppLibrary::exportEntry(**opened, **source).subtitle,
                  "WhatsApp export \u00B7 1,200 messages \u00B7 .txt");
    }
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale::setDefault(before, status);
}

} // namespace
} // namespace vellumark::Fixtures
