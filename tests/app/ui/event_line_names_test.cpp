// A group event's line in the timeline: the app's sentence reads actor, verb, target, time in the
// app's left-to-right words whatever script a name is in; a sentence the source gives as it is
// keeps its own direction with the time after it; a redacted word is hidden as every export hides
// it, and no isolate is left open or closed twice around it.
#include <gtest/gtest.h>

#include "core/export_records/export_redaction.h"

#include "app/ui/timeline_presenter.h"
#include "tests/support/visual_order.h"

namespace vellumark {
namespace {

const std::string fsi = "\u2068", pdi = "\u2069";

// The line without its isolates, and whether every isolate it opens is closed once.
std::string withoutIsolates(const std::string& line, bool& balanced) {
    std::string out;
    int depth = 0;
    balanced = true;
    for (std::size_t at = 0; at < line.size();) {
        if (line.compare(at, fsi.size(), fsi) == 0) {
            ++depth;
            at += fsi.size();
        } else if (line.compare(at, pdi.size(), pdi) == 0) {
            balanced = balanced && depth > 0;
            --depth;
            at += pdi.size();
        } else {
            out += line[at++];
        }
    }
    balanced = balanced && depth == 0;
    return out;
}

TEST(EventLine, ReadsInOrderWithNamesAndSentencesInEitherDirection) {
    const std::string arabicName = "\u0645\u062D\u0645\u062F \u0639\u0644\u064A";
    // The same name as drawn: its letters run right to left.
    const std::string arabicShown = "\u064A\u0644\u0639 \u062F\u0645\u062D\u0645";
    const std::string hebrew = "\u05E9\u05DC\u05D5\u05DD \u05DC\u05DB\u05D5\u05DC\u05DD";
    const std::string hebrewShown = "\u05DD\u05DC\u05D5\u05DB\u05DC \u05DD\u05D5\u05DC\u05E9";
    const Participant arabic{"+966500000001", arabicName, false};
    const Participant stone{"+15553333333", "Bob Stone", false};
    const Participant numberOnly{"+966500000002", std::nullopt, false};
    const Date date = Date::fromUnixSeconds(1720253100);
    const std::string time = TimelinePresenter::timeText(date, "UTC");
    const std::string placeholder(ExportRedaction::placeholder);
    using Kind = ConversationEvent::Kind;
    struct Case {
        ConversationEvent event;
        std::vector<std::string> terms;
        std::string expected;
        std::string shown;
    };
    auto added = [&](const Participant& actor, const Participant& target) {
        return ConversationEvent{
            .id = "e", .date = date, .kind = Kind::memberAdded, .actor = actor, .target = target};
    };
    auto system = [&](std::string text) {
        return ConversationEvent{
            .id = "e", .date = date, .kind = Kind::system, .systemText = std::move(text)};
    };
    const std::vector<Case> cases{
        {added(arabic, stone),
         {},
         fsi + arabicName + pdi + " added " + fsi + "Bob Stone" + pdi,
         arabicShown + " added Bob Stone"},
        {added(stone, arabic),
         {},
         fsi + "Bob Stone" + pdi + " added " + fsi + arabicName + pdi,
         "Bob Stone added " + arabicShown},
        // A number beside an Arabic name stays a number of its own, "+" in front.
        {added(arabic, numberOnly),
         {},
         fsi + arabicName + pdi + " added " + fsi + "+966500000002" + pdi,
         arabicShown + " added +966500000002"},
        {ConversationEvent{.id = "e",
                           .date = date,
                           .kind = Kind::renamed,
                           .actor = arabic,
                           .newTitle = "\u0627\u0644\u0639\u0627\u0626\u0644\u0629 2024"},
         {},
         fsi + arabicName + pdi + " named the conversation \u201C" + fsi +
             "\u0627\u0644\u0639\u0627\u0626\u0644\u0629 2024" + pdi + "\u201D",
         arabicShown +
             " named the conversation \u201C2024 \u0629\u0644\u0626\u0627\u0639\u0644\u0627"
             "\u201D"},
        // Hidden inside a name: the placeholder stays inside the name's isolate.
        {added(arabic, stone),
         {"Stone"},
         fsi + arabicName + pdi + " added " + fsi + "Bob " + placeholder + pdi,
         arabicShown + " added Bob " + placeholder},
        {added(arabic, stone),
         {"\u0639\u0644\u064A"},
         fsi + "\u0645\u062D\u0645\u062F " + placeholder + pdi + " added " + fsi + "Bob Stone" +
             pdi,
         placeholder + " \u062F\u0645\u062D\u0645 added Bob Stone"},
        // Hidden across a name's edge: what is left of the name is set apart on its own.
        {added(arabic, stone),
         {"\u0639\u0644\u064A added"},
         fsi + "\u0645\u062D\u0645\u062F" + pdi + " " + placeholder + " " + fsi + "Bob Stone" + pdi,
         "\u062F\u0645\u062D\u0645 " + placeholder + " Bob Stone"},
        {added(arabic, stone),
         {"added Bob"},
         fsi + arabicName + pdi + " " + placeholder + " " + fsi + "Stone" + pdi,
         arabicShown + " " + placeholder + " Stone"},
        {added(arabic, stone),
         {"Bob Stone"},
         fsi + arabicName + pdi + " added " + fsi + placeholder + pdi,
         arabicShown + " added " + placeholder},
        {added(arabic, stone), {arabicName + " added Bob Stone"}, placeholder, placeholder},
        // The source's own sentence keeps its own direction as a whole; the time stays after it.
        {system(arabicName + " added Bob Stone"),
         {},
         fsi + arabicName + " added Bob Stone" + pdi,
         "added Bob Stone " + arabicShown},
        {system(hebrew), {}, fsi + hebrew + pdi, hebrewShown},
        {system("Messages are end-to-end encrypted."),
         {"encrypted"},
         fsi + "Messages are end-to-end " + placeholder + "." + pdi,
         "Messages are end-to-end " + placeholder + "."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shown);
        const std::string line = TimelinePresenter::eventLine(c.event, c.terms, "UTC");
        EXPECT_EQ(line, c.expected + " \u00B7 " + time);
        // Hidden exactly as the exports hide it, with every isolate closed once.
        bool balanced = false;
        EXPECT_EQ(withoutIsolates(line, balanced),
                  ExportScrubber::scrub(RedactionTerms(c.terms), c.event.displayText()) +
                      " \u00B7 " + time);
        EXPECT_TRUE(balanced);
        const Fixtures::VisualLine visual = Fixtures::visualOrder(line);
        EXPECT_TRUE(visual.leftToRight);
        EXPECT_EQ(visual.text, c.shown + " \u00B7 " + time);
    }
}

} // namespace
} // namespace vellumark
