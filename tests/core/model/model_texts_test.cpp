// The fixed English sentences of the model: group events (plain text, with the place of each
// name for a view that sets names apart), participant labels, the taken-back label and reading
// notes.
#include <vector>

#include <gtest/gtest.h>

#include "core/base/utf16.h"
#include "core/model/conversation_event.h"
#include "core/model/message.h"

namespace vellumark {
namespace {

using Kind = ConversationEvent::Kind;

const Participant me{"+15550000000", "Owner", true};
const Participant anna{"+15551111111", "Anna", false};
const Participant bob{"bob@example.com", std::nullopt, false};
const Participant nameless{"", std::nullopt, false};
const Participant emptyName{"+15552222222", "", false};
const Participant arabic{"+966500000001", "\u0645\u062D\u0645\u062F \u0639\u0644\u064A", false};
const Participant hebrewHandle{"\u05D3\u05E0\u05D4 2", std::nullopt, false};
const std::string arabicName = "\u0645\u062D\u0645\u062F \u0639\u0644\u064A";
const std::string hebrew = "\u05D3\u05E0\u05D4 2";
// A name from the address book and a group title that open an isolate and never close it.
const std::string sarahName = "\u05E9\u05E8\u05D4\u2067\u05DB\u05E5";
const Participant sarah{"+972533333333", sarahName, false};
const std::string openTitle = "\u05D7\u05D5\u05E4\u05E9\u05D4\u2067\u05E7\u05D9\u05E5";
// A title with a letter outside the Basic Multilingual Plane, so the places count UTF-16 units.
const std::string family = "\u0627\u0644\u0639\u0627\u0626\u0644\u0629 \U0001F600";

// The sentence is exactly the words and the names, with no mark of any kind around a name (only
// the closers of what a name itself leaves open): every
// output (text copy, workbook, PDF) writes it, and a search for "added Ana Lima" must find it.
// The places of the names are what a view needs to set them apart.
TEST(ModelTexts, EventSentences) {
    struct Case {
        Kind kind;
        std::optional<Participant> actor;
        std::optional<Participant> target;
        std::optional<std::string> newTitle;
        std::optional<std::string> systemText;
        std::string expected;
        std::vector<std::string> names;
    };
    std::vector<Case> cases{
        {Kind::memberAdded,
         anna,
         bob,
         {},
         {},
         "Anna added bob@example.com",
         {"Anna", "bob@example.com"}},
        {Kind::memberAdded, anna, std::nullopt, {}, {}, "Anna added someone", {"Anna"}},
        {Kind::memberAdded, std::nullopt, me, {}, {}, "Me was added to the conversation", {}},
        {Kind::memberAdded,
         nameless,
         bob,
         {},
         {},
         "bob@example.com was added to the conversation",
         {"bob@example.com"}},
        {Kind::memberAdded,
         emptyName,
         bob,
         {},
         {},
         " added bob@example.com",
         {"", "bob@example.com"}},
        {Kind::memberAdded,
         arabic,
         hebrewHandle,
         {},
         {},
         arabicName + " added " + hebrew,
         {arabicName, hebrew}},
        {Kind::memberRemoved, me, anna, {}, {}, "Me removed Anna", {"Anna"}},
        {Kind::memberRemoved,
         std::nullopt,
         nameless,
         {},
         {},
         "someone was removed from the conversation",
         {}},
        {Kind::memberRemoved,
         std::nullopt,
         hebrewHandle,
         {},
         {},
         hebrew + " was removed from the conversation",
         {hebrew}},
        {Kind::memberLeft, anna, bob, {}, {}, "Anna left the conversation", {"Anna"}},
        {Kind::memberLeft,
         std::nullopt,
         bob,
         {},
         {},
         "bob@example.com left the conversation",
         {"bob@example.com"}},
        {Kind::memberLeft, std::nullopt, std::nullopt, {}, {}, "someone left the conversation", {}},
        {Kind::photoChanged,
         bob,
         std::nullopt,
         {},
         {},
         "bob@example.com changed the group photo",
         {"bob@example.com"}},
        {Kind::photoChanged, std::nullopt, anna, {}, {}, "The group photo was changed", {}},
        {Kind::renamed,
         anna,
         std::nullopt,
         "Trip",
         {},
         "Anna named the conversation \u201CTrip\u201D",
         {"Anna", "Trip"}},
        {Kind::renamed,
         me,
         std::nullopt,
         family,
         {},
         "Me named the conversation \u201C" + family + "\u201D",
         {family}},
        {Kind::renamed,
         std::nullopt,
         std::nullopt,
         "Trip",
         {},
         "The conversation was named \u201CTrip\u201D",
         {"Trip"}},
        {Kind::renamed, anna, std::nullopt, "", {}, "Anna removed the conversation name", {"Anna"}},
        {Kind::renamed,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {},
         "The conversation name was removed",
         {}},
        {Kind::system,
         anna,
         bob,
         "ignored",
         "Messages are end-to-end encrypted.",
         "Messages are end-to-end encrypted.",
         {}},
        {Kind::system, anna, std::nullopt, {}, std::nullopt, "", {}},
        // A name or title that opens an isolate and leaves it open has it closed where it ends,
        // so the words after it are not carried into its direction; a source's own sentence is
        // closed at its end.
        {Kind::memberAdded,
         sarah,
         anna,
         {},
         {},
         sarahName + "\u2069 added Anna",
         {sarahName + "\u2069", "Anna"}},
        {Kind::renamed,
         me,
         std::nullopt,
         openTitle,
         {},
         "Me named the conversation \u201C" + openTitle + "\u2069\u201D",
         {openTitle + "\u2069"}},
        {Kind::system,
         std::nullopt,
         std::nullopt,
         {},
         "\u202B\u05D3\u05D5\u05D3 joined using this group's invite link",
         "\u202B\u05D3\u05D5\u05D3 joined using this group's invite link\u202C",
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        ConversationEvent event{.id = "e",
                                .kind = c.kind,
                                .actor = c.actor,
                                .target = c.target,
                                .newTitle = c.newTitle,
                                .systemText = c.systemText};
        EXPECT_EQ(event.displayText(), c.expected);
        const ConversationEvent::Sentence sentence = event.displaySentence();
        EXPECT_EQ(sentence.text, c.expected);
        std::vector<std::string> names;
        for (const Utf16Span& place : sentence.names)
            names.emplace_back(Utf16::substring(sentence.text, place));
        EXPECT_EQ(names, c.names);
    }
}

TEST(ModelTexts, ParticipantLabels) {
    struct Case {
        Participant participant;
        std::string expected;
    };
    std::vector<Case> cases{
        {{" +1 555 123 ", std::nullopt, true}, "Me (+1 555 123)"},
        {{"\t+15551234567\u00A0", "Owner", true}, "Me (+15551234567)"},
        {{"", std::nullopt, true}, "Me"},
        {{"   ", std::nullopt, true}, "Me"},
        {{"Me", std::nullopt, true}, "Me"},
        {{" Me ", std::nullopt, true}, "Me"},
        {{"me", std::nullopt, true}, "Me (me)"},
        // Line breaks are not blanks here.
        {{"\nx", std::nullopt, true}, "Me (\nx)"},
        {{"+15551111111", "Anna", false}, "Anna (+15551111111)"},
        {{"+15551111111", "", false}, " (+15551111111)"},
        {{"bob@example.com", std::nullopt, false}, "bob@example.com"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(c.participant.displayLabel(), c.expected);
    }
}

TEST(ModelTexts, UnsentLabelNamesDeletionForWhatsApp) {
    struct Case {
        Service service;
        std::string expected;
    };
    std::vector<Case> cases{{Service::sms, "Unsent by the sender at "},
                            {Service::iMessage, "Unsent by the sender at "},
                            {Service::unknown, "Unsent by the sender at "},
                            {Service::whatsApp, "Deleted by the sender at "}};
    for (const Case& c : cases) {
        SCOPED_TRACE(rawValue(c.service));
        EXPECT_EQ(Message({.id = "1", .service = c.service, .isUnsent = true}).unsentLabel(),
                  c.expected);
    }
}

TEST(ModelTexts, ReadingNotes) {
    struct Case {
        std::string name;
        std::optional<std::string> writtenTime;
        std::optional<std::string> writtenZone;
        std::optional<std::string> readerNote;
        std::vector<std::string> expected;
    };
    const std::string written = "Written in the chat file as 21:04, read as Europe/Berlin.";
    std::vector<Case> cases{
        {"nothing", std::nullopt, std::nullopt, std::nullopt, {}},
        {"other zone", "21:04", "Europe/Berlin", std::nullopt, {written}},
        {"both notes in order",
         "21:04",
         "Europe/Berlin",
         "Time guessed.",
         {written, "Time guessed."}},
        {"same zone", "21:04", "America/New_York", "Time guessed.", {"Time guessed."}},
        {"no zone", "21:04", std::nullopt, "Time guessed.", {"Time guessed."}},
        {"empty time", "", "Europe/Berlin", "Time guessed.", {"Time guessed."}},
        {"empty note", std::nullopt, std::nullopt, "", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Message message({.id = "1"});
        message.writtenTime = c.writtenTime;
        message.writtenZone = c.writtenZone;
        message.editRare().readerNote = c.readerNote;
        EXPECT_EQ(message.readingNotes("America/New_York"), c.expected);
    }
}

} // namespace
} // namespace vellumark
