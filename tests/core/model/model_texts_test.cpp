// The fixed English sentences of the model: group events (each name isolated, so the sentence
// reads in order whatever the names' script), participant labels, the taken-back label and
// reading notes.
#include <algorithm>
#include <vector>

#include <gtest/gtest.h>
#include <unicode/ubidi.h>
#include <unicode/unistr.h>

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

TEST(ModelTexts, EventSentences) {
    struct Case {
        Kind kind;
        std::optional<Participant> actor;
        std::optional<Participant> target;
        std::optional<std::string> newTitle;
        std::optional<std::string> systemText;
        std::string expected;
    };
    std::vector<Case> cases{
        {Kind::memberAdded,
         anna,
         bob,
         {},
         {},
         "\u2068Anna\u2069 added \u2068bob@example.com\u2069"},
        {Kind::memberAdded, anna, std::nullopt, {}, {}, "\u2068Anna\u2069 added someone"},
        {Kind::memberAdded, std::nullopt, me, {}, {}, "Me was added to the conversation"},
        {Kind::memberAdded,
         nameless,
         bob,
         {},
         {},
         "\u2068bob@example.com\u2069 was added to the conversation"},
        {Kind::memberAdded,
         emptyName,
         bob,
         {},
         {},
         "\u2068\u2069 added \u2068bob@example.com\u2069"},
        {Kind::memberRemoved, me, anna, {}, {}, "Me removed \u2068Anna\u2069"},
        {Kind::memberRemoved,
         std::nullopt,
         nameless,
         {},
         {},
         "someone was removed from the conversation"},
        {Kind::memberLeft, anna, bob, {}, {}, "\u2068Anna\u2069 left the conversation"},
        {Kind::memberLeft,
         std::nullopt,
         bob,
         {},
         {},
         "\u2068bob@example.com\u2069 left the conversation"},
        {Kind::memberLeft, std::nullopt, std::nullopt, {}, {}, "someone left the conversation"},
        {Kind::photoChanged,
         bob,
         std::nullopt,
         {},
         {},
         "\u2068bob@example.com\u2069 changed the group photo"},
        {Kind::photoChanged, std::nullopt, anna, {}, {}, "The group photo was changed"},
        {Kind::renamed,
         anna,
         std::nullopt,
         "Trip",
         {},
         "\u2068Anna\u2069 named the conversation \u201C\u2068Trip\u2069\u201D"},
        {Kind::renamed,
         std::nullopt,
         std::nullopt,
         "Trip",
         {},
         "The conversation was named \u201C\u2068Trip\u2069\u201D"},
        {Kind::renamed,
         anna,
         std::nullopt,
         "",
         {},
         "\u2068Anna\u2069 removed the conversation name"},
        {Kind::renamed,
         std::nullopt,
         std::nullopt,
         std::nullopt,
         {},
         "The conversation name was removed"},
        {Kind::system, anna, bob, "ignored", "Messages are end-to-end encrypted.",
         "Messages are end-to-end encrypted."},
        {Kind::system, anna, std::nullopt, {}, std::nullopt, ""},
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
    }
}

// The sentence as a left-to-right reader sees it: the paragraph's direction chosen by its first
// strong character (as the window and the exhibit's readers choose it), the text put in visual
// order and the isolate controls left out. Returns whether the paragraph reads left to right.
bool readsLeftToRight(const std::string& sentence, std::string& visual) {
    icu::UnicodeString text = icu::UnicodeString::fromUTF8(sentence);
    UErrorCode status = U_ZERO_ERROR;
    UBiDi* bidi = ubidi_openSized(text.length(), 0, &status);
    ubidi_setPara(bidi, text.getBuffer(), text.length(), UBIDI_DEFAULT_LTR, nullptr, &status);
    const bool leftToRight = ubidi_getParaLevel(bidi) == UBIDI_LTR;
    std::vector<UChar> out(static_cast<std::size_t>(text.length()) + 1);
    const int32_t length = ubidi_writeReordered(bidi, out.data(), static_cast<int32_t>(out.size()),
                                                UBIDI_REMOVE_BIDI_CONTROLS, &status);
    ubidi_close(bidi);
    EXPECT_TRUE(U_SUCCESS(status)) << u_errorName(status);
    visual.clear();
    icu::UnicodeString(out.data(), std::max(length, 0)).toUTF8String(visual);
    return leftToRight;
}

TEST(ModelTexts, EventSentencesReadInOrderWithNamesInEitherDirection) {
    // An Arabic name, a Hebrew handle and an Arabic title; in visual order their letters run
    // backwards.
    const Participant arabic{"+966500000001", "\u0645\u062D\u0645\u062F \u0639\u0644\u064A", false};
    const std::string arabicShown = "\u064A\u0644\u0639 \u062F\u0645\u062D\u0645";
    const Participant hebrewHandle{"\u05D3\u05E0\u05D4 2", std::nullopt, false};
    const std::string hebrewShown = "2 \u05D4\u05E0\u05D3";
    const Participant stone{"+15553333333", "Bob Stone", false};
    const std::string trip = "\u0631\u062D\u0644\u0629 2024";
    const std::string tripShown = "2024 \u0629\u0644\u062D\u0631";
    const std::string a = "\u2068\u0645\u062D\u0645\u062F \u0639\u0644\u064A\u2069";
    const std::string h = "\u2068\u05D3\u05E0\u05D4 2\u2069";
    const std::string b = "\u2068Bob Stone\u2069";
    struct Case {
        Kind kind;
        std::optional<Participant> actor;
        std::optional<Participant> target;
        std::optional<std::string> newTitle;
        std::string expected;
        std::string shown;
    };
    std::vector<Case> cases{
        {Kind::memberAdded, arabic, stone, {}, a + " added " + b, arabicShown + " added Bob Stone"},
        {Kind::memberAdded, stone, arabic, {}, b + " added " + a, "Bob Stone added " + arabicShown},
        {Kind::memberAdded,
         hebrewHandle,
         arabic,
         {},
         h + " added " + a,
         hebrewShown + " added " + arabicShown},
        {Kind::memberAdded,
         std::nullopt,
         arabic,
         {},
         a + " was added to the conversation",
         arabicShown + " was added to the conversation"},
        {Kind::memberRemoved,
         arabic,
         stone,
         {},
         a + " removed " + b,
         arabicShown + " removed Bob Stone"},
        {Kind::memberRemoved,
         stone,
         hebrewHandle,
         {},
         b + " removed " + h,
         "Bob Stone removed " + hebrewShown},
        {Kind::memberRemoved,
         std::nullopt,
         hebrewHandle,
         {},
         h + " was removed from the conversation",
         hebrewShown + " was removed from the conversation"},
        {Kind::memberLeft,
         arabic,
         stone,
         {},
         a + " left the conversation",
         arabicShown + " left the conversation"},
        {Kind::memberLeft,
         std::nullopt,
         stone,
         {},
         b + " left the conversation",
         "Bob Stone left the conversation"},
        {Kind::photoChanged,
         hebrewHandle,
         std::nullopt,
         {},
         h + " changed the group photo",
         hebrewShown + " changed the group photo"},
        {Kind::photoChanged,
         stone,
         std::nullopt,
         {},
         b + " changed the group photo",
         "Bob Stone changed the group photo"},
        {Kind::renamed, arabic, std::nullopt, trip,
         a + " named the conversation \u201C\u2068" + trip + "\u2069\u201D",
         arabicShown + " named the conversation \u201C" + tripShown + "\u201D"},
        {Kind::renamed, stone, std::nullopt, "Trip",
         b + " named the conversation \u201C\u2068Trip\u2069\u201D",
         "Bob Stone named the conversation \u201CTrip\u201D"},
        {Kind::renamed, std::nullopt, std::nullopt, trip,
         "The conversation was named \u201C\u2068" + trip + "\u2069\u201D",
         "The conversation was named \u201C" + tripShown + "\u201D"},
        {Kind::renamed, arabic, std::nullopt, std::nullopt, a + " removed the conversation name",
         arabicShown + " removed the conversation name"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        ConversationEvent event{.id = "e",
                                .kind = c.kind,
                                .actor = c.actor,
                                .target = c.target,
                                .newTitle = c.newTitle};
        const std::string text = event.displayText();
        EXPECT_EQ(text, c.expected);
        std::string visual;
        EXPECT_TRUE(readsLeftToRight(text, visual));
        EXPECT_EQ(visual, c.shown);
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
